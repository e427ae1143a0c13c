#include "config/control_file.h"

#include <new>
#include <string>

#include "config/number_text.h"
#include "io/failure.h"
#include "io/text.h"
#include "io/text_reader.h"
#include "log/write_log.h"
#include "run/error_text.h"
#include "run/status.h"

namespace keldran {

namespace {

constexpr const char* controlFileName = "KELDRAN.CTL";
constexpr int16_t defaultCallLimit = 32500;

// The argument names the control file's directory, or the control file itself when its last
// component is KELDRAN.CTL (in any case) and that is a file.
}  // namespace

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

namespace {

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

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view keywords[] = {"MAXDIR",   "PURGE",      "SAVEPRGRECORDS", "LOGFILE",
                                         "LOGSTYLE", "CALLERSBBS", "CALLBACK",       "PURGELIMIT"};

bool isKeyword(std::string_view word) {
  for (std::string_view keyword : keywords) {
    if (word == keyword) return true;
  }
  return false;
}

// The warnings a PURGE value earns for what it says and what is read of it.
void noteRuleWarnings(ControlLineNote& note, std::string_view value, int32_t level) {
  for (char c : value) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && c != 'A' && c != 'D' && c != 'T') {
      note.warnings.push_back(std::string("'") + c +
                              "' is no parameter letter: only upper-case A, D and T are read");
    }
  }
  if (level != (level & 0xFFFF)) {
    note.warnings.push_back("level " + std::to_string(level) + " wraps to level " +
                            std::to_string(level & 0xFFFF));
  }
}

std::string ruleText(int number, const PurgeRule& rule) {
  return "rule " + std::to_string(number) + ": level " + std::to_string(rule.accessLevel) + ", " +
         std::to_string(rule.daysLapsed) + " days or more, fewer than " +
         std::to_string(rule.callLimit) + " calls";
}

// Adds a rule from a PURGE value; false when the rule has no usable days.
bool addPurgeRule(RunState& state, std::string value, ControlLineNote& note) {
  if (state.purgeRuleCount >= maxPurgeRules) {  // later rules are ignored
    note.understood = "ignored";
    note.warnings.push_back("only " + std::to_string(maxPurgeRules) + " rules are read");
    return true;
  }
  const std::string written = value;
  PurgeRule& rule = state.purgeRules[static_cast<size_t>(state.purgeRuleCount++)];
  const int32_t level = readInt32(ruleParameter(value, 'A'));
  rule.accessLevel = level & 0xFFFF;
  rule.daysLapsed = readInt16(ruleParameter(value, 'D'));
  rule.callLimit = readInt16(ruleParameter(value, 'T'));
  noteRuleWarnings(note, written, level);
  const bool callLimitSet = rule.callLimit >= 1;
  const bool usable = checkNewRule(state) == 0;
  note.understood = ruleText(state.purgeRuleCount, rule);
  if (!callLimitSet) {
    note.warnings.push_back("no call limit: the rule takes every call count below " +
                            std::to_string(defaultCallLimit));
  }
  if (usable) return true;
  note.understood += "; no days: reading stops";
  const char* message = "Missing DaysLapsed Parameter 'D#' in KELDRAN.CTL";
  state.failureLine = std::string(message) + ": " + lineOfControlFile(state, note.lineNumber);
  soundBell(state);
  showStatus(state, message);
  writeLog(state, message);
  return false;
}

// PURGELIMIT takes a whole percentage of one to three digits, 1 to 100; anything else fails as a
// number out of range does.
int readPurgeLimit(std::string_view value) {
  const bool digits = !value.empty() && value.size() <= 3 &&
                      value.find_first_not_of("0123456789") == std::string_view::npos;
  const int limit = digits ? std::stoi(std::string(value)) : 0;
  if (limit < 1 || limit > 100) fail(code::overflow);
  return limit;
}

// Why a line without a keyword the reader knows is passed over.
void noteIgnoredLine(ControlLineNote& note, std::string_view line, std::string_view keyword) {
  note.understood = "ignored";
  const size_t tab = keyword.find('\t');
  if (tab != std::string_view::npos && isKeyword(upperCase(keyword.substr(0, tab)))) {
    note.warnings.push_back("the keyword is separated from its value by a tab only");
  } else if (line.starts_with(byteOrderMark)) {
    note.warnings.push_back("the line begins with a UTF-8 byte-order mark");
  } else if (isKeyword(upperCase(keyword))) {
    note.warnings.push_back("a keyword without a value");
  } else {
    note.warnings.push_back("unknown keyword " + std::string(keyword));
  }
}

// Acts on one line of the control file; false when reading must stop with a failure.
bool applyLine(RunState& state, std::string_view line, ControlLineNote& note) {
  line = trimLeadingBlanks(line);
  if (!line.empty() && line.front() == ';') {
    note.understood = "comment";
    return true;
  }
  size_t space = line.find(' ');
  if (line.size() <= 3 || space == std::string_view::npos) {
    noteIgnoredLine(note, line, line.substr(0, space));
    return true;
  }
  const std::string keyword = upperCase(line.substr(0, space));
  const std::string value(trimBlanks(line.substr(space + 1)));
  if (keyword == "MAXDIR") {
    if (!state.maxDir.empty()) {
      note.warnings.push_back("a second MAXDIR: it takes the place of the first");
    }
    setMaxDir(state, cleanValue(value));
    note.understood = "BBS directory " + state.maxDir + ", parameter file " + state.prmPath;
  } else if (keyword == "PURGE") {
    return addPurgeRule(state, cleanValue(value), note);
  } else if (keyword == "SAVEPRGRECORDS") {
    if (!value.empty() && value.front() == 'Y') state.savePurgedRecords = "Y";
    note.understood = state.savePurgedRecords.empty() ? "removed records are not saved"
                                                      : "removed records are saved";
  } else if (keyword == "LOGFILE") {
    state.logFile = cleanValue(value);
    note.understood = "log file " + state.logFile;
  } else if (keyword == "LOGSTYLE") {
    state.logStyle = 1;
    note.understood = "short log line style";
  } else if (keyword == "CALLERSBBS") {
    state.callerLogDays = readInt16(cleanValue(value));
    note.understood = state.callerLogDays > 0
                          ? "caller log keeps " + std::to_string(state.callerLogDays) + " days"
                          : "caller log left alone";
  } else if (keyword == "CALLBACK") {
    state.callbackDir = cleanValue(value);
    note.understood = "call-back file in " + state.callbackDir;
  } else if (keyword == "PURGELIMIT") {
    state.purgeLimit = readPurgeLimit(cleanValue(value));
    note.understood = "purge limit " + std::to_string(state.purgeLimit) + "% of the records";
  } else {
    noteIgnoredLine(note, line, line.substr(0, space));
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
    if (trimBlanks(line).empty()) continue;
    ControlLineNote& note = state.controlLines.emplace_back();
    note.lineNumber = lineNumber;
    note.text = line;
    if (!applyLine(state, line, note)) return false;
  }
  file->close();
  return true;
}

}  // namespace

bool readControlFile(RunState& state, const std::string& argument) {
  LocationScope here{2001};
  int lineNumber = 0;
  // Each step starts from fresh directory listings, so files that appeared before it are seen.
  state.host.files.forgetListings();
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
