// The name of the temporary file a new file is first written under, the same on every host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldran {

// The name of the temporary file for a new file `name`, made by process `process` at its
// `attempt`: "." + name + ".PID.N.tmp", with the name cut short (never inside a UTF-8 sequence)
// where the whole would be longer than `longest` bytes, so a name the folder takes always has a
// temporary name it takes too. The process and the attempt keep it unique.
std::string temporaryFileName(std::string_view name, unsigned long process, int attempt,
                              size_t longest);

}  // namespace keldran
