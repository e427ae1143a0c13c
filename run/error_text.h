// Turning a trapped failure into the message the sysop reads, and the one way a line goes to
// standard error.
#pragma once

#include <string>
#include <string_view>

#include "run/run_state.h"

namespace keldran {

// "Program Error #D2001:0006" and the like: class of the code, build letter, location, code.
std::string errorText(char buildLetter, int errorCode, int locationNumber);

// What follows a trapped failure's message when the run reports it: " Occured", spelled as
// batch files and log readers have always matched it. Defined apart from its users, so that it
// stands whole in the programs, where the package's check of their texts finds it.
extern const char occurredSuffix[];

// Writes one line to standard error: the program's name, ": ", `text` with its control bytes
// made harmless, and a line end. Every line the program writes there goes through this.
void writeErrorLine(const Edition& edition, std::string_view text);

}  // namespace keldran
