// Text of the host (a path as the host names it) as UTF-8, for what the program writes in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace keldran {

// `hostText` as valid UTF-8. On Linux the bytes are taken as UTF-8 and each ill-formed sequence
// (a stray byte, a cut or overlong sequence, a surrogate, a value above U+10FFFF) becomes one
// U+FFFD for each of its longest starts that could have begun a character; on Windows the
// bytes are in the OEM code page, as the program holds every host text there, and are converted.
std::string hostTextToUtf8(std::string_view hostText);

}  // namespace keldran
