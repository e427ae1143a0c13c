#include "run/step.h"

#include <new>

#include "run/error_text.h"

namespace keldran {

StepEnd runStep(Run& run, Location location, const std::function<StepEnd()>& body) {
  LocationScope here{location};
  // Each step starts from fresh directory listings, so files that appeared before it are seen.
  run.host.listings.forget();
  try {
    return body();
  } catch (const StepFailure& failure) {
    recordFailure(run, failure);
  } catch (const std::bad_alloc&) {
    recordFailure(run, StepFailure{code::outOfMemory, static_cast<int>(location)});
  }
  return StepEnd::failed;
}

void recordFailureLine(Outcome& outcome, const std::function<std::string()>& line) {
  if (outcome.failureLine.empty()) outcome.failureLine = line();
}

std::string failureLineOf(const Edition& edition, const StepFailure& failure) {
  const std::string message =
      errorText(edition.buildLetter, failure.errorCode, failure.locationNumber);
  const std::string onHost = hostFailureText(failure);
  return onHost.empty() ? message : onHost + " (" + message + ")";
}

void recordFailure(Run& run, const StepFailure& failure) {
  run.outcome.failure = failure;
  recordFailureLine(run.outcome, [&] { return failureLineOf(run.host.edition, failure); });
}

std::string failureMessage(const Run& run) {
  const std::optional<StepFailure>& failure = run.outcome.failure;
  if (!failure) return {};
  return errorText(run.host.edition.buildLetter, failure->errorCode, failure->locationNumber);
}

std::string failureReport(const Run& run) {
  return failureMessage(run) + occurredSuffix;
}

}  // namespace keldran
