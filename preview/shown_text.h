// The texts the report and the page show, turned into UTF-8, with every control byte replaced by
// "?" as in the log. There are two kinds, each with its one conversion.
#pragma once

#include <string>
#include <string_view>

namespace keldran {

// The program's and the BBS's own text, in code page 437: lines and values of the control file,
// the DOS paths taken from it and from MAX.PRM and the BBS's files, user names, the screen's
// messages.
std::string shownText(std::string_view cp437);

// A path as the host names it (see hostTextToUtf8).
std::string shownHostPath(std::string_view hostPath);

}  // namespace keldran
