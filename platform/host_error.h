// The DOS error code that stands for a host error number, the one mapping every file operation
// of the platform uses.
#pragma once

#include <string>

namespace keldran {

// `hostPath` is the entry the failing call named; a missing entry is told apart from a missing
// directory by looking at its parent.
int errorCodeFor(int error, const std::string& hostPath);

// Raises the StepFailure for `error` at the innermost location.
[[noreturn]] void failWithError(int error, const std::string& hostPath);

}  // namespace keldran
