// Turning a trapped failure into the message the sysop reads.
#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"
#include "run/run_state.h"

namespace keldran {

// "Program Error #D2001:0006" and the like: class of the code, build letter, location, code.
std::string errorText(char buildLetter, int errorCode, int locationNumber);

// What follows a trapped failure's message when the run reports it.
inline constexpr std::string_view occurredSuffix = " Occured";

// Stores the message of `failure` in `runErrorMessage`, replacing any earlier one.
void recordFailure(RunState& state, const StepFailure& failure);

}  // namespace keldran
