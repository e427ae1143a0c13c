/*
 * Reports failures by throwing a StepFailure that carries the number of the innermost open
 * LocationScope. The number is read while the exception is built, before unwinding runs the
 * destructors that put the outer numbers back.
 */
#include "platform/failure.h"

namespace keldran {

namespace {
// The program runs in one thread; the scope chain lives on its stack.
int innermostLocation = 0;
}  // namespace

// The outer number is saved before the body overwrites it, so scopes must end in the reverse order
// of their start.
LocationScope::LocationScope(int locationNumber) : previous_(innermostLocation) {
  innermostLocation = locationNumber;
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

void failOnHost(int errorCode, const char* operation, const std::string& hostPath,
                int systemError) {
  throw StepFailure{errorCode, innermostLocation, operation, hostPath, systemError};
}

std::string hostFailureText(const StepFailure& failure) {
  if (failure.operation == nullptr) return {};
  std::string text = std::string("cannot ") + failure.operation;
  if (!failure.hostPath.empty()) text += " " + failure.hostPath;
  if (failure.systemError != 0) text += ": " + systemErrorText(failure.systemError);
  return text;
}

}  // namespace keldran
