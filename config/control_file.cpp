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

std::string controlFilePath(const std::string& argument) {
  if (argument.empty()) return controlFileName;
  return withTrailingSeparator(argument) + controlFileName;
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

// Adds a rule from a PURGE value; false when the rule has no usable days.
bool addPurgeRule(RunState& state, std::string value) {
  if (state.purgeRuleCount >= maxPurgeRules) return true;  // later rules are ignored
  PurgeRule& rule = state.purgeRules[static_cast<size_t>(state.purgeRuleCount++)];
  rule.accessLevel = readInt32(ruleParameter(value, 'A')) & 0xFFFF;
  rule.daysLapsed = readInt16(ruleParameter(value, 'D'));
  rule.callLimit = readInt16(ruleParameter(value, 'T'));
  if (checkNewRule(state) == 0) return true;
  const char* message = "Missing DaysLapsed Parameter 'D#' in KELDRAN.CTL";
  soundBell(state);
  showStatus(state, message);
  writeLog(state, message);
  return false;
}

// Acts on one line of the control file; false when reading must stop with a failure.
bool applyLine(RunState& state, std::string_view line) {
  line = trimLeadingBlanks(line);
  if (line.size() <= 3 || line.front() == ';') return true;
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return true;
  const std::string keyword = upperCase(line.substr(0, space));
  const std::string value(trimBlanks(line.substr(space + 1)));
  if (keyword == "MAXDIR") {
    setMaxDir(state, cleanValue(value));
  } else if (keyword == "PURGE") {
    return addPurgeRule(state, cleanValue(value));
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

bool readLines(RunState& state, const std::string& path) {
  auto file = state.host.files.open(path, OpenMode::read);
  TextReader reader(*file);
  while (!reader.atEnd()) {
    if (!applyLine(state, reader.readLine())) return false;
  }
  file->close();
  return true;
}

}  // namespace

bool readControlFile(RunState& state, const std::string& argument) {
  LocationScope here{2001};
  // Each step starts from fresh directory listings, so files that appeared before it are seen.
  state.host.files.forgetListings();
  try {
    const std::string path = controlFilePath(argument);
    if (!state.host.files.exists(path)) {
      writeUsage(state);
      return false;
    }
    return readLines(state, path);
  } catch (const StepFailure& failure) {
    recordFailure(state, failure);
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
