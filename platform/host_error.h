// Turning an error of the host's system interfaces into the failure every operation raises.
// Only platform/ uses it.
#pragma once

#include <string>

namespace keldran {

// Raises a StepFailure with the DOS error code that matches `error` (an errno value) for
// `operation` ("open", "create", ...) on `hostPath`, carrying all three for the failure line.
[[noreturn]] void failWithError(int error, const std::string& hostPath, const char* operation);

}  // namespace keldran
