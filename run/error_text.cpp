/*
 * Builds the text of a failure from its code, build letter and location, and sends lines to
 * standard error with the program name in front.
 */
#include "run/error_text.h"

#include "io/text.h"
#include "platform/platform.h"

namespace keldran {

namespace {

// The class of a failure is decided by its code alone.
const char* errorClass(int errorCode) {
  // A code that neither list names falls to the program class, so a new drive or path code must be
  // added here.
  switch (errorCode) {
    case code::deviceTimeout:
    case code::deviceFault:
    case code::deviceIoError:
    case code::diskFull:
    case code::deviceUnavailable:
    case code::permissionDenied:
    case code::diskNotReady:
    case code::diskMediaError:
      return "Drive Access Error #";
    case code::fileNotFound:
    case code::pathFileAccessError:
    case code::pathNotFound:
      return "Path/Filename Error #";
    default:
      return "Program Error #";
  }
}

}  // namespace

// A const at namespace scope is local to its file unless declared extern first; the header's
// declaration gives this one external linkage.
const char occurredSuffix[] = " Occured";

std::string errorText(char buildLetter, int errorCode, int locationNumber) {
  return errorClass(errorCode) + std::string(1, buildLetter) + std::to_string(locationNumber) +
         ":" + zeroPadded(static_cast<uint64_t>(errorCode), 4);
}

void writeErrorLine(const Edition& edition, std::string_view text) {
  writeStandardError(std::string(edition.programName) + ": " + printableText(text) + "\n");
}

}  // namespace keldran
