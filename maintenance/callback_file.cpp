#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "io/failure.h"
#include "io/replace_file.h"
#include "io/stream.h"
#include "io/text.h"
#include "io/text_reader.h"
#include "log/write_log.h"
#include "maintenance/maintenance.h"
#include "run/safety.h"
#include "run/status.h"
#include "run/step.h"
#include "run/undo_data.h"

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

// Columns 13 to 48 of a line's head without the blanks at both ends: the caller as the line
// names it.
std::string_view callerColumns(std::string_view head) {
  return trimBlanks(head.size() > nameColumn ? head.substr(nameColumn, nameColumns)
                                             : std::string_view{});
}

// The caller cut to 25 characters, upper-cased, into `name` (whose storage is reused from line to
// line).
void callerName(std::string_view head, std::string& name) {
  name.assign(callerColumns(head).substr(0, comparedLength));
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
  explicit EntryJudge(const PurgeResult& purge) : keptCount_(purge.keptCount()) {
    names_.reserve(purge.keptUserNames.size());
    for (const KeptName& entry : purge.keptUserNames) names_.insert(keptName(entry));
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

// Copies one line of the header (before the line that holds the verified mark) to `writer`
// piece by piece; returns whether it holds the mark, which may span two pieces.
bool copyHeaderLine(TextReader& reader, BufferedWriter& writer) {
  constexpr size_t overlap = verifiedMark.size() - 1;
  std::string seam;  // the last bytes before a piece and its first ones: at most 2 * overlap
  seam.reserve(2 * overlap);
  bool marked = false;
  for (std::string_view piece = reader.linePiece(); !piece.empty(); piece = reader.linePiece()) {
    writer.write(piece);
    if (marked) continue;
    seam.append(piece.substr(0, overlap));
    marked = seam.find(verifiedMark) != seam.npos || piece.find(verifiedMark) != piece.npos;
    if (piece.size() >= overlap) {
      seam.assign(piece.substr(piece.size() - overlap));
    } else if (seam.size() > overlap) {
      seam.erase(0, seam.size() - overlap);
    }
  }
  return marked;
}

// Judges one line of the entry section and copies it when it stays, piece by piece. A line
// whose first character that is not a blank is ";" is a comment and stays; any other line is an
// entry, judged by the caller in its columns 13 to 48. Only those 48 columns are held: until the
// first character that is not a blank has been seen every byte after them is a blank, so they
// are only counted. Returns whether the line was an entry that stayed.
bool copyEntryLine(TextReader& reader, BufferedWriter& writer, EntryJudge& judge, std::string& head,
                   std::string& caller, std::vector<std::string>& dropped,
                   BufferedWriter* droppedLines) {
  constexpr size_t headLength = nameColumn + nameColumns;
  static constexpr std::string_view blanks = "                                                ";
  head.clear();
  uint64_t blanksAfterHead = 0;
  int firstMark = -1;  // the first character that is not a blank, once seen
  std::string_view piece = reader.linePiece();
  for (; !piece.empty(); piece = reader.linePiece()) {
    const size_t taken = std::min(piece.size(), headLength - head.size());
    head.append(piece.substr(0, taken));
    std::string_view rest = piece.substr(taken);
    if (firstMark < 0) {
      const size_t inHead = std::string_view(head).find_first_not_of(' ');
      const size_t inRest = rest.find_first_not_of(' ');
      if (inHead != head.npos) {
        firstMark = static_cast<unsigned char>(head[inHead]);
      } else if (inRest != rest.npos) {
        firstMark = static_cast<unsigned char>(rest[inRest]);
      }
      if (firstMark < 0) {
        blanksAfterHead += rest.size();
        continue;
      }
    }
    if (head.size() < headLength) continue;
    // The line can be judged; what follows the head is the rest of this piece, or the next one.
    piece = rest.empty() ? reader.linePiece() : rest;
    break;
  }

  const bool comment = firstMark == ';';
  bool keep = comment;
  if (!comment) {
    callerName(head, caller);
    keep = judge.keep(caller);
    if (!keep) dropped.emplace_back(callerColumns(head));
  }
  // A dropped line goes whole to the undo data, when it is kept.
  BufferedWriter* out = keep ? &writer : droppedLines;
  if (out != nullptr) {
    out->write(head);
    while (blanksAfterHead > 0) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(blanksAfterHead, blanks.size()));
      out->write(blanks.substr(0, count));
      blanksAfterHead -= count;
    }
  }
  // The rest of the line, if it was not all read while judging.
  for (; !piece.empty(); piece = reader.linePiece()) {
    if (out != nullptr) out->write(piece);
  }
  if (out != nullptr) out->write(lineEnd);
  return keep && !comment;
}

// Copies the header and comment lines and the entry lines of callers who are still users to
// the work file, streaming every line through fixed buffers; returns whether any entry line was
// kept.
bool copySurvivingLines(Run& run, const PurgeResult& purge, File& data, File& work,
                        FollowOnFigures& figures, BufferedWriter* droppedLines) {
  TextReader reader(data);
  BufferedWriter writer(work);
  EntryJudge judge(purge);
  bool entrySection = false;
  bool anyKept = false;
  std::string head;
  std::string caller;
  head.reserve(nameColumn + nameColumns);
  do {
    progressTick(run, linesPerTick);
    reader.startLine();
    if (!entrySection) {
      entrySection = copyHeaderLine(reader, writer);
      writer.write(lineEnd);
    } else {
      anyKept = copyEntryLine(reader, writer, judge, head, caller, figures.callbackNamesDropped,
                              droppedLines) ||
                anyKept;
    }
  } while (!reader.atEnd());
  writer.flush();
  return anyKept;
}

void packFile(Run& run, const Settings& settings, const PurgeResult& purge,
              FollowOnFigures& figures) {
  FileSystem& files = run.host.files;
  const ReplacementNames names = callbackFiles(settings);

  advanceStatusBox(run);
  showStatus(run, "Packing: " + printableText(names.live));
  writeLog(run, settings, "Processing " + printableText(names.live));
  if (!files.exists(names.live)) {
    constexpr std::string_view notFound = "CALLBACK.DAT - File NOT FOUND      ";
    showOnStatusRow(run, 11, notFound);
    writeLog(run, settings, notFound);
    return;
  }
  if (!mayChangeIn(run, names.live, "the call-back file is left alone")) return;
  // The entry lines dropped are kept in the undo data, so an undo can add them back.
  const std::string undoFile = keepsUndoData(run) ? undoNameOf(run, 'C', names.live) : "";
  planReplacement(run, JournalStep::callback, names, undoFile);
  disposeOf(run, names.work, 'W');

  std::unique_ptr<File> data = files.open(names.live, OpenMode::read);
  if (data->length() < 2) {
    data->close();
    return;
  }
  // The work file takes the data file's bits with the owner's write bit added, so a read-only
  // CALLBACK.DAT never leaves a work file that cannot be deleted.
  std::unique_ptr<File> work = files.open(names.work, OpenMode::create, names.live);
  std::unique_ptr<File> dropped;
  try {
    std::optional<BufferedWriter> droppedLines;
    if (!undoFile.empty()) {
      dropped = createUndoFile(run, undoFile, names.live);
      droppedLines.emplace(*dropped);
    }
    const bool anyKept = copySurvivingLines(run, purge, *data, *work, figures,
                                            droppedLines ? &*droppedLines : nullptr);
    // The lines dropped are about what the file loses.
    if (countsUndoData(run)) {
      const uint64_t before = data->length();
      countUndoBytes(run, before - std::min(before, work->length()));
    }
    // Only a work file that is to replace the live one needs to reach stable storage, and so
    // do the lines it drops.
    if (anyKept) work->sync();
    work->close();
    data->close();
    if (droppedLines) {
      droppedLines->flush();
      if (anyKept) dropped->sync();
      dropped->close();
      if (!anyKept) removeIfPresent(files, undoPathOf(run, undoFile));
    }

    if (anyKept) {
      // The backup message stands between deleting the old backup and making the new one. The
      // replacement deletes the old one itself, after it has noted the spelling the new backup
      // keeps.
      warnOfGroupChange(run, names.live);
      replaceWithBackup(
          files, names, [&] { writeLog(run, settings, "BackingUp CALLBACK.DAT as CALLBACK.PRG"); },
          [&](const std::string& backup) { disposeOf(run, backup, 'B'); });
      noteReplaced(run, names);
      if (keepsUndoData(run)) syncUndoMoves(run, names.live);
      figures.callbackReplaced = true;
      noteStepDone(run, JournalStep::callback, &names);
    } else {
      writeLog(run, settings, "CALLBACK.DAT Data File is Current");
    }
  } catch (...) {
    work.reset();
    dropped.reset();
    discardWorkFile(files, names.work);
    throw;
  }
  removeIfPresent(files, names.work);
}

}  // namespace

std::string callbackFileOf(const std::string& callbackDir) {
  return callbackDirectory(callbackDir) + "CALLBACK.DAT";
}

ReplacementNames callbackFiles(const Settings& settings) {
  const std::string dir = callbackDirectory(settings.callbackDir);
  return {
      .live = dir + "CALLBACK.DAT", .backup = dir + "CALLBACK.PRG", .work = dir + "CALLBACK.$$$"};
}

StepEnd packCallbackFile(Run& run, const Settings& settings, const PurgeResult& purge,
                         FollowOnFigures& figures) {
  figures.callbackPacked = true;
  return runStep(run, Location::callbackFile, [&] {
    packFile(run, settings, purge, figures);
    if (!figures.callbackReplaced) noteStepDone(run, JournalStep::callback);
    return StepEnd::ok;
  });
}

}  // namespace keldran
