/*
 * Runs a step's body, turns a StepFailure or an exhausted memory into a recorded failure, and
 * builds the texts that describe it. recordFailure overwrites the stored failure each time but
 * keeps the first failure line, so the two may describe different failures. failureMessage and
 * failureReport read the stored failure, not the line.
 */
#include "run/step.h"

#include <new>

#include "run/error_text.h"

namespace keldran {

StepEnd runStep(Run& run, Location location, const std::function<StepEnd()>& body) {
  LocationScope here{location};
  // Each step starts from fresh directory listings, so files that appeared before it are seen.
  run.host.listings.forget();
  try {
    // An exception of another type is not caught here and passes on to the caller.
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

std::string failureHostReason(const StepFailure& failure) {
  // Tested first because appending a null pointer to a string is undefined.
  if (failure.operation == nullptr) return {};
  std::string text = std::string("cannot ") + failure.operation;
  if (!failure.reason.empty()) text += ": " + failure.reason;
  return text;
}

void recordFailure(Run& run, const StepFailure& failure) {
  run.outcome.failure = failure;
  // Capturing failure by reference is enough, since the callback runs, if at all, before
  // recordFailureLine returns.
  recordFailureLine(run.outcome, [&] { return failureLineOf(run.host.edition, failure); });
}

void noteReplaced(Run& run, const ReplacementNames& names) {
  run.outcome.filesReplaced.push_back({names.live, names.backup, names.installWork});
}

std::string failureMessage(const Run& run) {
  const std::optional<StepFailure>& failure = run.outcome.failure;
  if (!failure) return {};
  return errorText(run.host.edition.buildLetter, failure->errorCode, failure->locationNumber);
}

std::string failureReport(const Run& run) {
  // With no failure recorded the message is empty and this returns the suffix alone.
  return failureMessage(run) + occurredSuffix;
}

}  // namespace keldran
