#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "platform/failure.h"
#include "platform/replace_file.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "platform/text_reader.h"
#include "run/error_text.h"
#include "run/status.h"

namespace keldran {

namespace {

constexpr int linesPerTick = 30;
constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view verifiedMark = "[VERIFIED]";

// An entry line names its caller in columns 13 to 48; names compare on 25 characters.
constexpr size_t nameColumn = 12;
constexpr size_t nameColumns = 36;
constexpr size_t comparedLength = 25;

// A full path of CALLBACK.DAT becomes its directory, and the directory ends in a separator.
std::string callbackDirectory(std::string dir) {
  const size_t at = findSeparatedName(dir, "CALLBACK.DAT");
  if (at != std::string::npos) dir.resize(at + 1);
  return withTrailingSeparator(std::move(dir));
}

bool isCommentLine(std::string_view line) {
  const std::string_view rest = trimLeadingBlanks(line);
  return !rest.empty() && rest.front() == ';';
}

// Columns 13 to 48 without the blanks at both ends, cut to 25 characters, upper-cased, into
// `name` (whose storage is reused from line to line).
void callerName(std::string_view line, std::string& name) {
  const std::string_view columns =
      line.size() > nameColumn ? line.substr(nameColumn, nameColumns) : std::string_view{};
  name.assign(trimBlanks(columns).substr(0, comparedLength));
  upperCaseInPlace(name);
}

// A kept user's name: up to its first NUL, blanks kept, upper-cased.
std::string keptName(const KeptName& entry) {
  const auto end = std::find(entry.begin(), entry.end(), uint8_t{0});
  return upperCase(std::string_view(reinterpret_cast<const char*>(entry.data()),
                                    static_cast<size_t>(end - entry.begin())));
}

// Which entry lines survive. The rule is a walk over the kept users in order per line: a line
// is kept at the first user whose name equals its caller's, or as soon as its caller equals
// the caller of the line kept last, and every failed comparison forgets that caller. From the
// second comparison on that remembered caller is therefore empty, so the walk comes to this:
// with at least one kept user, a line is kept when its caller is the one remembered, is a kept
// user, or is empty while two or more users remain. A dropped line has failed a comparison and
// leaves nothing remembered. The names go into a set once, so a line costs one lookup.
class EntryJudge {
 public:
  explicit EntryJudge(const RunState& state) : keptCount_(state.keptCount()) {
    names_.reserve(state.keptUserNames.size());
    for (const KeptName& entry : state.keptUserNames) names_.insert(keptName(entry));
  }

  // Whether the entry line naming `caller` is kept.
  bool keep(const std::string& caller) {
    if (keptCount_ < 1) return false;
    const bool kept =
        previousKept_ == caller || names_.contains(caller) || (caller.empty() && keptCount_ >= 2);
    if (kept) {
      previousKept_ = caller;
    } else {
      previousKept_.clear();
    }
    return kept;
  }

 private:
  int keptCount_;
  std::unordered_set<std::string> names_;
  std::string previousKept_;
};

// Copies the header and comment lines and the entry lines of callers who are still users to
// the work file; returns whether any entry line was kept.
bool copySurvivingLines(RunState& state, File& data, File& work) {
  TextReader reader(data);
  BufferedWriter writer(work);
  EntryJudge judge(state);
  bool entrySection = false;
  bool anyKept = false;
  std::string line;
  std::string caller;
  do {
    progressTick(state, linesPerTick);
    reader.readLine(line);
    bool copy = true;
    if (isCommentLine(line) || !entrySection) {
      if (line.find(verifiedMark) != std::string::npos) entrySection = true;
    } else {
      callerName(line, caller);
      copy = judge.keep(caller);
      anyKept = anyKept || copy;
    }
    if (copy) {
      writer.write(line);
      writer.write(lineEnd);
    }
  } while (!reader.atEnd());
  writer.flush();
  return anyKept;
}

void packFile(RunState& state) {
  FileSystem& files = state.host.files;
  state.callbackDir = callbackDirectory(state.callbackDir);
  const std::string& dir = state.callbackDir;
  const ReplacementNames names{
      .live = dir + "CALLBACK.DAT", .backup = dir + "CALLBACK.PRG", .work = dir + "CALLBACK.$$$"};

  advanceStatusBox(state);
  showStatus(state, "Packing: " + names.live);
  writeLog(state, "Processing " + names.live);
  if (!files.exists(names.live)) {
    constexpr std::string_view notFound = "CALLBACK.DAT - File NOT FOUND      ";
    showOnStatusRow(state, 11, notFound);
    writeLog(state, notFound);
    return;
  }
  removeIfPresent(files, names.work);

  std::unique_ptr<File> data = files.open(names.live, OpenMode::read);
  if (data->length() < 2) {
    data->close();
    return;
  }
  // The work file takes the data file's bits with the owner's write bit added, so a read-only
  // CALLBACK.DAT never leaves a work file that cannot be deleted.
  std::unique_ptr<File> work = files.open(names.work, OpenMode::create, names.live);
  const bool anyKept = copySurvivingLines(state, *data, *work);
  // Only a work file that is to replace the live one needs to reach stable storage.
  if (anyKept) work->sync();
  work->close();
  data->close();

  if (anyKept) {
    // The backup message stands between deleting the old backup and the renames, so the old
    // backup goes first and the replacement then finds none to delete.
    removeIfPresent(files, names.backup);
    writeLog(state, "BackingUp CALLBACK.DAT as CALLBACK.PRG");
    replaceWithBackup(files, names);
  } else {
    writeLog(state, "CALLBACK.DAT Data File is Current");
  }
  removeIfPresent(files, names.work);
}

}  // namespace

void packCallbackFile(RunState& state) {
  LocationScope here{2007};
  // Each step starts from fresh directory listings, so files that appeared before it are seen.
  state.host.files.forgetListings();
  try {
    packFile(state);
  } catch (const StepFailure& failure) {
    recordFailure(state, failure);
  } catch (const std::bad_alloc&) {
    recordFailure(state, StepFailure{code::outOfMemory, 2007});
  }
}

}  // namespace keldran
