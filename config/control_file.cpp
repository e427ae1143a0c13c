#include "config/control_file.h"

#include <new>

#include "config/number_text.h"
#include "log/write_log.h"
#include "platform/failure.h"
#include "platform/text.h"
#include "platform/text_reader.h"
#include "run/error_text.h"
#include "run/status.h"

namespace keldran {

namespace {

constexpr const char* controlFileName = "KELDRAN.CTL";
constexpr int16_t defaultCallLimit = 32500;

// The argument names the control file's directory, or the control file itself when its last
// component is KELDRAN.CTL (in any case) and that is a file.
std::string controlFilePath(FileSystem& files, const std::string& argument) {
  if (argument.empty()) return controlFileName;
  size_t nameStart = argument.size();
  while (nameStart > 0 && !isPathSeparator(argument[nameStart - 1])) --nameStart;
  if (nameStart == 0 && argument.size() >= 2 && argument[1] == ':') nameStart = 2;
  if (upperCase(std::string_view(argument).substr(nameStart)) == controlFileName &&
      files.exists(argument)) {
    return argument;
  }
  return withTrailingSeparator(argument) + controlFileName;
}

// Where a stop at line `lineNumber` of the control file is: its host path and the line.
std::string lineOfControlFile(RunState& state, int lineNumber) {
  return state.host.files.hostPath(state.controlFile) + " line " + std::to_string(lineNumber);
}

void writeUsage(RunState& state) {
  Console& console = state.host.console;
  console.lineEnd();
  console.lineEnd();
  console.lineEnd();
  const int row = console.cursorRow();
  console.setColour(colour::brightGreen, colour::black);
  console.moveTo(row, 3);
  console.write("USAGE:");
  console.setColour(colour::brightWhite, colour::black);
  console.moveTo(row, 10);
  console.write("KELDRAN <drive:path>");
  soundBell(state);
  console.setColour(colour::brightCyan, colour::black);
  console.moveTo(row + 1, 3);
  console.write("Where <drive:\\path> is the full path to the KELDRAN.CTL file.");
  console.lineEnd();
}

void setMaxDir(RunState& state, const std::string& value) {
  size_t separator = findSeparatedName(value, "MAX.PRM");
  if (separator != std::string::npos) {
    state.prmPath = value;
    state.maxDir = value.substr(0, separator + 1);
  } else {
    state.maxDir = withTrailingSeparator(value);
    state.prmPath = state.maxDir + "MAX.PRM";
  }
}

// Adds a rule from a PURGE value (of line `lineNumber`); false when the rule has no usable days.
bool addPurgeRule(RunState& state, std::string value, int lineNumber) {
  if (state.purgeRuleCount >= maxPurgeRules) return true;  // later rules are ignored
  PurgeRule& rule = state.purgeRules[static_cast<size_t>(state.purgeRuleCount++)];
  rule.accessLevel = readInt32(ruleParameter(value, 'A')) & 0xFFFF;
  rule.daysLapsed = readInt16(ruleParameter(value, 'D'));
  rule.callLimit = readInt16(ruleParameter(value, 'T'));
  if (checkNewRule(state) == 0) return true;
  const char* message = "Missing DaysLapsed Parameter 'D#' in KELDRAN.CTL";
  state.failureLine = std::string(message) + ": " + lineOfControlFile(state, lineNumber);
  soundBell(state);
  showStatus(state, message);
  writeLog(state, message);
  return false;
}

// Acts on one line of the control file; false when reading must stop with a failure.
bool applyLine(RunState& state, std::string_view line, int lineNumber) {
  line = trimLeadingBlanks(line);
  if (line.size() <= 3 || line.front() == ';') return true;
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return true;
  const std::string keyword = upperCase(line.substr(0, space));
  const std::string value(trimBlanks(line.substr(space + 1)));
  if (keyword == "MAXDIR") {
    setMaxDir(state, cleanValue(value));
  } else if (keyword == "PURGE") {
    return addPurgeRule(state, cleanValue(value), lineNumber);
  } else if (keyword == "SAVEPRGRECORDS") {
    if (!value.empty() && value.front() == 'Y') state.savePurgedRecords = "Y";
  } else if (keyword == "LOGFILE") {
    state.logFile = cleanValue(value);
  } else if (keyword == "LOGSTYLE") {
    state.logStyle = 1;
  } else if (keyword == "CALLERSBBS") {
    state.callerLogDays = readInt16(cleanValue(value));
  } else if (keyword == "CALLBACK") {
    state.callbackDir = cleanValue(value);
  }
  return true;
}

// `lineNumber` counts the lines read so far, so that a failure can name its line.
bool readLines(RunState& state, const std::string& path, int& lineNumber) {
  auto file = state.host.files.open(path, OpenMode::read);
  TextReader reader(*file);
  while (!reader.atEnd()) {
    const std::string line = reader.readLine();
    ++lineNumber;
    if (!applyLine(state, line, lineNumber)) return false;
  }
  file->close();
  return true;
}

}  // namespace

bool readControlFile(RunState& state, const std::string& argument) {
  LocationScope here{2001};
  int lineNumber = 0;
  try {
    state.controlFile = controlFilePath(state.host.files, argument);
    if (!state.host.files.exists(state.controlFile)) {
      writeUsage(state);
      return false;
    }
    return readLines(state, state.controlFile, lineNumber);
  } catch (const StepFailure& failure) {
    recordFailure(state, failure);
    // A failure of a line's contents (a number out of range) names that line.
    if (failure.operation == nullptr && lineNumber > 0) {
      state.failureLine += ": " + lineOfControlFile(state, lineNumber);
    }
  } catch (const std::bad_alloc&) {
    recordFailure(state, StepFailure{code::outOfMemory, 2001});
  }
  return false;
}

std::string cleanValue(std::string_view value) {
  LocationScope here{2003};
  if (!value.empty() && value.back() == ';') value.remove_suffix(1);
  return std::string(trimTrailingBlanks(value));
}

std::string ruleParameter(std::string& value, char letter) {
  LocationScope here{3003};
  value.push_back(' ');
  size_t at = value.find(letter);
  if (at == std::string::npos) return {};
  size_t start = at + 1;
  return value.substr(start, value.find(' ', start) - start);
}

int checkNewRule(RunState& state) {
  LocationScope here{3002};
  PurgeRule& rule = state.purgeRules[static_cast<size_t>(state.purgeRuleCount - 1)];
  if (rule.callLimit < 1) rule.callLimit = defaultCallLimit;
  return rule.daysLapsed < 1 ? 1 : 0;
}

}  // namespace keldran
