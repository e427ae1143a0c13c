/*
 * Turns the state of a preview or a run into one indented JSON text, built by appending to a
 * single string. Objects and arrays are scoped values that write their opening bracket when
 * constructed and their closing one when destroyed, so nesting in the C++ blocks becomes nesting
 * in the JSON. The entry point opens the outermost object and hands it to one function per
 * section, and the order of those calls is the order of the members. A nested object or array must
 * be destroyed before its parent takes another member, since they share the same output string.
 */
#include "preview/json_report.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "config/control_file.h"
#include "io/text.h"
#include "log/run_stop.h"
#include "preview/page_input.h"
#include "preview/report.h"
#include "preview/run_account.h"
#include "preview/shown_text.h"

namespace keldran {

namespace {

// A JSON text: UTF-8 in, with quotes and backslashes escaped. The shown texts have no control
// bytes left, but any that reach here are escaped too.
std::string quoted(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    // Plain char may be signed, which would make the bytes of a multi-byte UTF-8 character
    // negative and send them to the control-byte branch. As unsigned values they are 0x80 or more
    // and pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The BBS's own text, from code page 437, and a host path.
std::string bbsText(std::string_view cp437) {
  return quoted(shownText(cp437));
}
std::string hostText(std::string_view hostPath) {
  return quoted(shownHostPath(hostPath));
}
// The result is a finished JSON value: an empty path becomes the bare word null, without quotes,
// so a reader can tell it from a text.
std::string hostTextOrNull(std::string_view hostPath) {
  return hostPath.empty() ? "null" : hostText(hostPath);
}

std::string number(int64_t value) {
  return std::to_string(value);
}
std::string boolean(bool value) {
  return value ? "true" : "false";
}

// Year, month and day padded to fixed widths, so 7 March 2024 gives 2024-03-07 and the texts sort
// in date order. The result has no quotes yet; callers add them.
std::string dateText(const LocalTime& time) {
  return zeroPadded(static_cast<uint64_t>(time.year), 4) + "-" +
         zeroPadded(static_cast<uint64_t>(time.month), 2) + "-" +
         zeroPadded(static_cast<uint64_t>(time.day), 2);
}

// Members of an object or items of an array, one per line at `indent`, comma-separated.
class Items {
 public:
  // Keeps a reference to the output, so the string must outlive this object. The indent is that of
  // the items, not of the brackets, and must hold at least two characters because the destructor
  // cuts two off.
  Items(std::string& out, std::string indent, char open, char close)
      : out_(out), indent_(std::move(indent)), close_(close) {
    out_ += open;
  }
  ~Items() {
    // The closing bracket stands one level left of the items: items at four spaces are closed at
    // two. With no items the line break is skipped and an empty array comes out as [].
    if (any_) out_ += "\n" + indent_.substr(2);
    out_ += close_;
  }
  // A copy would write a second closing bracket when it was destroyed.
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;

  // A member "key": and its value, or an item when `key` is empty; returns where a nested value
  // goes.
  std::string& add(std::string_view key, const std::string& value = {}) {
    // The comma goes before each item but the first, so nothing has to know which item is the
    // last.
    out_ += any_ ? ",\n" : "\n";
    any_ = true;
    out_ += indent_;
    if (!key.empty()) out_ += quoted(key) + ": ";
    // The value is written as it stands, so callers pass finished JSON: a number, true, false,
    // null or a quoted text. For a nested object or array it is left empty, and the bracket
    // written next by the nested object's constructor lands right after the key.
    out_ += value;
    return out_;
  }
  const std::string& indent() const { return indent_; }

 private:
  std::string& out_;
  std::string indent_;
  char close_;
  // Set by the first item; decides between a comma and none, and whether the closing bracket gets
  // a line of its own.
  bool any_ = false;
};

const char* decisionOf(UserOutcome outcome) {
  switch (outcome) {
    case UserOutcome::kept:
      return "kept";
    case UserOutcome::exempt:
      return "exempt";
    case UserOutcome::marked:
      return "marked";
    case UserOutcome::removedByRule:
      return "removed_by_rule";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "kept";
}

void addRules(Items& top, const Settings& settings) {
  // Each level adds two spaces: with the top members at two, the rules stand at four and their
  // members at six.
  Items rules(top.add("rules"), top.indent() + "  ", '[', ']');
  for (int r = 0; r < settings.purgeRuleCount; ++r) {
    const PurgeRule& rule = settings.purgeRules[static_cast<size_t>(r)];
    Items item(rules.add(""), rules.indent() + "  ", '{', '}');
    item.add("number", number(r + 1));
    item.add("level", number(rule.accessLevel));
    item.add("days", number(rule.daysLapsed));
    item.add("calls_below", number(rule.callLimit));
    item.add("text", bbsText(purgeRuleText(r + 1, rule)));
  }
}

void addUsers(Items& top, const PurgeResult& purge) {
  Items users(top.add("users"), top.indent() + "  ", '[', ']');
  for (const UserDecision& user : purge.userDecisions) {
    Items item(users.add(""), users.indent() + "  ", '{', '}');
    item.add("record", number(user.recordNumber));
    item.add("name", bbsText(user.name));
    item.add("level", number(user.level));
    item.add("calls", number(user.calls));
    item.add("slot", number(user.slot));
    // Only the low 16 bits of the last call go into the date text. A last call of 0 means there is
    // no date to show.
    item.add("last_call",
             user.lastCall == 0 ? "null" : quoted(packedDateText(user.lastCall & 0xFFFF)));
    // A date that cannot be read still has its text in last_call, but no day count here.
    item.add("days", user.lastCall != 0 && user.dateReadable ? number(user.days) : "null");
    item.add("decision", quoted(decisionOf(user.outcome)));
    // The rule number counts only for a removal by rule; for other outcomes null is written
    // whatever the field holds.
    item.add("rule", user.outcome == UserOutcome::removedByRule ? number(user.rule) : "null");
  }
}

void addCounts(Items& top, const PageCounts& counts) {
  Items item(top.add("counts"), top.indent() + "  ", '{', '}');
  item.add("records", number(counts.total));
  item.add("removed", number(counts.removed));
  item.add("kept", number(counts.kept));
  item.add("exempt", number(counts.exempt));
  item.add("marked", number(counts.marked));
  // Declared last so that it is destroyed first, closing the array before the object around it.
  // The counts carry no rule number: the first is for rule 1.
  Items byRule(item.add("removed_by_rule"), item.indent() + "  ", '[', ']');
  for (int count : counts.byRule) byRule.add("", number(count));
}

void addFollowOn(Items& top, const RunState& state) {
  const FollowOnFigures& figures = state.followOn;
  // These totals decide whether a task is written as null or as an object, while the state's own
  // figures supply the lists of names and files. Null therefore differs from an object whose
  // counts are 0.
  const PageFollowOn counted = followOnFigures(state);
  Items item(top.add("follow_on"), top.indent() + "  ", '{', '}');
  if (!counted.lastRead) {
    item.add("last_read", "null");
  } else {
    Items lastRead(item.add("last_read"), item.indent() + "  ", '{', '}');
    lastRead.add("files_changed", number(counted.lastRead->filesChanged));
    lastRead.add("files_left", number(counted.lastRead->filesLeft));
    lastRead.add("slots_zeroed", number(counted.lastRead->slotsZeroed));
    lastRead.add("bytes_cut", number(counted.lastRead->bytesCut));
    Items files(lastRead.add("files"), lastRead.indent() + "  ", '[', ']');
    // Files with an error code are listed along with the others, each with its own figures.
    for (const LastReadChange& change : figures.lastReadFiles) {
      Items file(files.add(""), files.indent() + "  ", '{', '}');
      file.add("file", bbsText(change.path));
      file.add("slots_zeroed", number(change.slotsZeroed));
      file.add("bytes_cut", number(static_cast<int64_t>(change.bytesCut)));
      file.add("error_code", number(change.errorCode));
    }
  }
  if (!counted.offlineReaderFilesDeleted) {
    item.add("offline_reader", "null");
  } else {
    Items offline(item.add("offline_reader"), item.indent() + "  ", '{', '}');
    offline.add("files_deleted", number(*counted.offlineReaderFilesDeleted));
    Items files(offline.add("files"), offline.indent() + "  ", '[', ']');
    for (const std::string& name : figures.offlineFilesDeleted) files.add("", bbsText(name));
  }
  if (!counted.callerLog) {
    item.add("caller_log", "null");
  } else {
    Items callerLog(item.add("caller_log"), item.indent() + "  ", '{', '}');
    callerLog.add("records_kept", number(counted.callerLog->kept));
    callerLog.add("records_dropped", number(counted.callerLog->dropped));
    callerLog.add("oldest_kept", counted.callerLog->oldestKept
                                     ? quoted(dateText(*counted.callerLog->oldestKept))
                                     : "null");
  }
  if (!counted.callbackEntriesDropped) {
    item.add("callback", "null");
  } else {
    Items callback(item.add("callback"), item.indent() + "  ", '{', '}');
    callback.add("entries_dropped", number(*counted.callbackEntriesDropped));
    Items names(callback.add("names"), callback.indent() + "  ", '[', ']');
    for (const std::string& name : figures.callbackNamesDropped) names.add("", bbsText(name));
  }
}

void addFilesReplaced(Items& top, const RunState& state) {
  FileSystem& files = state.run.host.files;
  Items replaced(top.add("files_replaced"), top.indent() + "  ", '[', ']');
  for (const ReplacedFile& file : state.run.outcome.filesReplaced) {
    Items item(replaced.add(""), replaced.indent() + "  ", '{', '}');
    item.add("file", hostText(files.hostPath(file.live)));
    item.add("backup", hostText(files.hostPath(file.backup)));
    item.add("new_file", boolean(file.newFile));
  }
}

void addWarnings(Items& top, const RunState& state) {
  const Warnings& warnings = state.run.warnings;
  {
    // The inner block closes this array before the next top-level member is added; without it that
    // member would be written inside the array.
    Items list(top.add("warnings"), top.indent() + "  ", '[', ']');
    for (const RunWarning& warning : warnings.kept) {
      Items item(list.add(""), list.indent() + "  ", '{', '}');
      item.add("file", hostTextOrNull(warning.file));
      // Null when the warning has no control file line, that is, when the number is 0 or less.
      item.add("line", warning.controlLine > 0 ? number(warning.controlLine) : "null");
      item.add("text", bbsText(warning.text));
    }
  }
  top.add("warnings_not_kept", number(static_cast<int64_t>(warnings.notKept)));
  Items notes(top.add("notes"), top.indent() + "  ", '[', ']');
  for (const ControlNote& note : state.settings.controlFileNotes.notes) {
    Items item(notes.add(""), notes.indent() + "  ", '{', '}');
    item.add("line", number(note.lineNumber));
    item.add("text", bbsText(note.text));
  }
}

void addStops(Items& top, const Outcome& outcome) {
  Items stops(top.add("stops"), top.indent() + "  ", '[', ']');
  for (const RunStop& stop : outcome.stops) {
    Items item(stops.add(""), stops.indent() + "  ", '{', '}');
    item.add("message", bbsText(stop.message));
    item.add("exit_code", number(stop.exitCode));
    item.add("after_purge", boolean(stop.afterPurge));
    item.add("file", hostTextOrNull(stop.file));
    // The reason is converted like a host path, unlike the message, which is code page 437.
    item.add("reason", hostTextOrNull(stop.reason));
  }
}

}  // namespace

std::string jsonReport(const RunState& state, const char* kind) {
  const Run& run = state.run;
  const Settings& settings = state.settings;
  std::string out;
  {
    // This block must end before the text is returned, because the final closing brace is written
    // by the destructor.
    Items top(out, "  ", '{', '}');
    top.add("program", quoted(run.host.edition.programName));
    top.add("version", bbsText(trimLeadingBlanks(run.host.edition.banner)));
    top.add("kind", quoted(kind));
    top.add("date", quoted(dateText(run.host.clock.now())));
    top.add("date_given", boolean(run.asOfDate));
    top.add("exit_code", number(finalExitCode(run)));
    // A preview words the outcome as what would happen, a finished run as what did.
    top.add("outcome", quoted(outcomeText(state, run.previewing ? Tense::future : Tense::past)));
    top.add("control_file", settings.controlFile.empty()
                                ? "null"
                                : hostText(run.host.files.hostPath(settings.controlFile)));
    addRules(top, settings);
    // A limit of 0 stands for no limit and is reported as null, not as a limit of zero.
    top.add("purge_limit", settings.purgeLimit == 0 ? "null" : number(settings.purgeLimit));
    top.add("records_saved", boolean(settings.savePurgedRecords));
    addUsers(top, state.purge);
    addCounts(top, userCounts(state));
    addFollowOn(top, state);
    addFilesReplaced(top, state);
    const std::optional<int64_t> undoBytes = followOnFigures(state).undoDataBytes;
    top.add("undo_data_bytes", undoBytes ? number(*undoBytes) : "null");
    if (!run.root.rightsTaken) {
      top.add("rights_taken", "null");
    } else {
      Items rights(top.add("rights_taken"), top.indent() + "  ", '{', '}');
      rights.add("user", number(run.root.rightsTaken->user));
      rights.add("name",
                 run.root.rightsTakenName.empty() ? "null" : hostText(run.root.rightsTakenName));
    }
    const auto& completed = run.outcome.interruptedRunCompleted;
    // Date and time to the minute in one text, such as 2024-03-07 09:05, or null when no
    // interrupted run was completed.
    top.add("interrupted_run_completed",
            completed ? quoted(dateText(completed->begun) + " " +
                               zeroPadded(static_cast<uint64_t>(completed->begun.hour), 2) + ":" +
                               zeroPadded(static_cast<uint64_t>(completed->begun.minute), 2))
                      : "null");
    addWarnings(top, state);
    addStops(top, run.outcome);
  }
  return out + "\n";
}

}  // namespace keldran
