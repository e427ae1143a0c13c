// Turning an error of the host's system interfaces (errno on Linux, GetLastError on Windows)
// into the failure every operation raises: the one mapping from an error number to a DOS error
// code that every file operation of the platform uses, one implementation per host. Only
// platform/ uses it.
#pragma once

#include <string>

namespace keldran {

// `hostPath` is the entry the failing call named; on Linux a missing entry is told apart from a
// missing directory by looking at its parent.
int errorCodeFor(int error, const std::string& hostPath);

// `hostPath` as a message shows it: from the root (the drive), without the "." components that
// the current directory and a DOS path's "." bring in.
std::string shownPath(const std::string& hostPath);

// Raises a StepFailure with the DOS error code that matches `error` (the host's error number) for
// `operation` ("open", "create", ...) on `hostPath`, carrying all three for the failure line.
[[noreturn]] void failWithError(int error, const std::string& hostPath, const char* operation);

}  // namespace keldran
