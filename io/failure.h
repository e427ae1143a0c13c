// The one kind of failure that every failing operation raises, and the location numbers that say
// where it happened.
//
// Each numbered operation declares its location once, at its top, with a LocationScope (a step's
// location is set by the step runner, run/step.h). Whatever fails below it (a file operation, a
// number conversion) is raised with the number of the innermost scope that is active at that
// moment, so the message names the operation that failed and not the step that reports it.
#pragma once

#include <cstdint>
#include <string>

namespace keldran {

// `operation`, `hostPath` and `systemError` are filled only where a system call failed (or the
// program refused a file on the host's terms, as a read-only file): they say what was tried on
// which host file and why it failed. A failure without a system call (a bad number, a bad date,
// a read past the end) leaves them empty. The preview's file system, which makes no system call
// for a change, gives the operation, the host path and a reason of its own, with systemError 0.
struct StepFailure {
  int errorCode = 0;
  int locationNumber = 0;
  const char* operation = nullptr;  // "open", "create", "write", "rename", ...
  std::string hostPath{};
  int systemError = 0;   // the host's error number: errno, or GetLastError() on Windows
  std::string reason{};  // the host's own text for systemError ("Permission denied"), or why
};

// The numbered operations, by the number their messages show.
enum class Location : int {
  run = 1001,                 // the run's sequence outside its steps (the parameter file read)
  controlFile = 2001,         // the control-file step
  parameterString = 2002,     // a string of the parameter file
  controlValue = 2003,        // a value of the control file
  purgePass = 2004,           // the purge pass
  lastReadFiles = 2005,       // the last-read cleaning
  offlineReaderFiles = 2006,  // the off-line reader cleaning
  callbackFile = 2007,        // the call-back packing
  callerLog = 2008,           // the caller log's trim
  recovery = 2009,            // the completion of an interrupted run
  undo = 2010,                // the undo of a run
  callAge = 3001,             // the age of a packed date
  newRule = 3002,             // a purge rule's defaults
  ruleParameter = 3003,       // a purge rule's parameter
  log = 4003,                 // a line of the log
};

class LocationScope {
 public:
  explicit LocationScope(Location location);
  ~LocationScope();
  LocationScope(const LocationScope&) = delete;
  LocationScope& operator=(const LocationScope&) = delete;

  // The number of the innermost active scope (0 when none is active).
  static int current();

 private:
  int previous_;
};

// Raises a StepFailure with `errorCode` at the innermost active location.
[[noreturn]] void fail(int errorCode);

// The same, with what the host reported: `operation` on `hostPath` failed with `systemError`,
// which the host calls `reason`.
[[noreturn]] void failOnHost(int errorCode, const char* operation, const std::string& hostPath,
                             int systemError, std::string reason);

// "cannot create /srv/max/USER.$$$: Permission denied" for a failure on the host; empty for
// one without a system call.
std::string hostFailureText(const StepFailure& failure);

// Error codes the operations raise (the DOS run-time error numbers that the messages show).
namespace code {
inline constexpr int invalidArgument = 5;
inline constexpr int overflow = 6;
inline constexpr int outOfMemory = 7;
inline constexpr int deviceTimeout = 24;
inline constexpr int deviceFault = 25;
inline constexpr int badFileName = 52;
inline constexpr int fileNotFound = 53;
inline constexpr int badFileMode = 54;
inline constexpr int deviceIoError = 57;
inline constexpr int fileAlreadyExists = 58;
inline constexpr int diskFull = 61;
inline constexpr int inputPastEnd = 62;
inline constexpr int badRecordNumber = 63;
inline constexpr int badFileNameForm = 64;
inline constexpr int tooManyFiles = 67;
inline constexpr int deviceUnavailable = 68;
inline constexpr int permissionDenied = 70;
inline constexpr int diskNotReady = 71;
inline constexpr int diskMediaError = 72;
inline constexpr int renameAcrossDisks = 74;
inline constexpr int pathFileAccessError = 75;
inline constexpr int pathNotFound = 76;
}  // namespace code

}  // namespace keldran
