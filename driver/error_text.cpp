/*
 * Builds a failure's message from its error code, build letter and location number, and stores it
 * in the run's state.
 */
#include "driver/error_text.h"

namespace keldran {

namespace {

const char* errorClass(int errorCode) {
  switch (errorCode) {
    case 24: case 25: case 57: case 61: case 68: case 70: case 71: case 72:
      return "Drive Access Error #";
    case 53: case 75: case 76:
      return "Path/Filename Error #";
    default:
      return "Program Error #";
  }
}

}  // namespace

std::string errorText(char buildLetter, int errorCode, int locationNumber) {
  // Four zeros guarantee enough characters for the cut: 53 gives "000053", then "0053"; codes
  // above 9999 lose leading digits.
  std::string padded = "0000" + std::to_string(errorCode);
  return errorClass(errorCode) + std::string(1, buildLetter) + std::to_string(locationNumber) +
         ":" + padded.substr(padded.size() - 4);
}

// Replaces any earlier message.
void recordFailure(RunState& state, const StepFailure& failure) {
  state.runErrorMessage =
      errorText(state.host.edition.buildLetter, failure.errorCode, failure.locationNumber);
}

}  // namespace keldran
