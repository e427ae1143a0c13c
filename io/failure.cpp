/*
 * Keeps the number of the innermost active location in one variable, which each LocationScope
 * saves, overwrites and puts back when it ends, so scopes must end in the reverse order of their
 * making. fail() and failOnHost() copy the number into the failure as they throw, before unwinding
 * runs the destructors that restore the outer one.
 */
#include "io/failure.h"

#include <utility>

namespace keldran {

namespace {
// The program runs in one thread; the scope chain lives on its stack.
int innermostLocation = 0;
}  // namespace

LocationScope::LocationScope(Location location) : previous_(innermostLocation) {
  innermostLocation = static_cast<int>(location);
}

LocationScope::~LocationScope() {
  innermostLocation = previous_;
}

int LocationScope::current() {
  return innermostLocation;
}

void fail(int errorCode) {
  throw StepFailure{errorCode, innermostLocation};
}

void failOnHost(int errorCode, const char* operation, const std::string& hostPath, int systemError,
                std::string reason) {
  throw StepFailure{errorCode, innermostLocation, operation,
                    hostPath,  systemError,       std::move(reason)};
}

std::string hostFailureText(const StepFailure& failure) {
  if (failure.operation == nullptr) return {};
  std::string text = std::string("cannot ") + failure.operation;
  if (!failure.hostPath.empty()) text += " " + failure.hostPath;
  if (!failure.reason.empty()) text += ": " + failure.reason;
  return text;
}

}  // namespace keldran
