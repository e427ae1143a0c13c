#include "platform/failure.h"

namespace keldran {

namespace {
// The program runs in one thread; the scope chain lives on its stack.
int innermostLocation = 0;
}  // namespace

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

}  // namespace keldran
