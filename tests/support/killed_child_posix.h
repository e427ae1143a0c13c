// A run cut short as a kill cuts it: in a child process that ends at once, without a word or any
// cleanup, right before its n-th changing file operation.
#pragma once

#include <functional>
#include <string>

#include "run/run_state.h"

namespace keldran::testing {

// Calls `body` in a child process with the services of a test host whose file system ends the
// child right before its `n`-th changing operation; `body` runs with `dir` as the current
// directory. False when the child ended before it came to that operation.
// `operation` gets the operation's description.
bool killedBefore(const std::string& dir, int n, const std::function<void(const Host&)>& body,
                  std::string& operation);

// The same, ending the child right before the first changing operation for which `now` (given
// the operation's number, from 1, and its description) is true.
bool killedWhen(const std::string& dir, const std::function<bool(int, const std::string&)>& now,
                const std::function<void(const Host&)>& body, std::string& operation);

}  // namespace keldran::testing
