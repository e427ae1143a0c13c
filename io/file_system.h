// The files the program works through: the FileSystem and File interfaces that the host's real
// file system implements (platform/), and that the preview's recording file system and the
// tests' file systems put in front of it.
//
// Files are named by DOS paths, as the BBS stores them ("C:\MAX\USER.BBS", "MSG\MUFFIN"); the
// real file system maps them onto the host (drive letters, either separator, letter case). Every
// failure is raised as a StepFailure at the innermost location (io/failure.h) with the DOS error
// code that matches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/clock.h"
#include "io/failure.h"

namespace keldran {

enum class OpenMode {
  read,       // read only, shared with other processes; a missing file fails with 53
  readWrite,  // an existing file, read and written in place; a read-only file fails with 75
  create,     // a new, empty file; any entry of that name (a symlink too) fails with 58
  append,     // read and written; created empty when missing, contents kept when present;
              // File::append writes at the end, after whatever another writer added
};
// readWrite and append never follow a symlink at the name: the open fails with 75.

// An open file. Reads and writes are positioned; nothing is buffered here (see stream.h).
// The destructor closes without reporting; close() reports a failure.
class File {
 public:
  virtual ~File() = default;
  virtual uint64_t length() = 0;
  // Reads up to `size` bytes at `offset`; fewer only where the file ends.
  virtual size_t readAt(uint64_t offset, uint8_t* data, size_t size) = 0;
  // Writes all `size` bytes at `offset`, or fails (61 when the disk is full).
  virtual void writeAt(uint64_t offset, const uint8_t* data, size_t size) = 0;
  // Writes all `size` bytes at the end of the file as it is at that moment, in one write, so
  // that bytes another process appended meanwhile are never overwritten (a file opened with
  // OpenMode::append).
  virtual void append(const uint8_t* data, size_t size) = 0;
  virtual void truncate(uint64_t length) = 0;
  // Flushes the file's contents to stable storage.
  virtual void sync() = 0;
  virtual void close() = 0;

  // Writes the bytes that `prepare` gives at `offset` and flushes the file, as writeAt() and
  // sync() do, but the host may call `prepare` and do both beside the caller's other work (so
  // `prepare` may finish the bytes, a checksum over them): the bytes must stay, and the file be
  // left alone, until awaitWrite() returns, which raises what writeAt() or sync() would have
  // and says whether the caller had to wait for them. Here, and in every file in front of
  // another one, it is done before the call returns.
  virtual void writeDurablyBeside(uint64_t offset,
                                  std::function<std::span<const uint8_t>()> prepare) {
    const std::span<const uint8_t> bytes = prepare();
    writeAt(offset, bytes.data(), bytes.size());
    sync();
  }
  virtual bool awaitWrite() { return false; }
};

// How a rename spells the new name.
enum class Spelling {
  caseRule,  // as a new entry of the directory is named
  exact,     // as written (to give back the exact name an entry had)
};

// Whose files a deletion or a move beside the run takes (FileSystem::removeSoon, moveSoon), and
// so who waits for it.
enum class Beside {
  stepFiles,        // the files a step of this run deletes or moves; it ends once they are done
  earlierUndoData,  // the earlier run's undo data, gone before the run's lock is
};

// The outcome of FileSystem::lockDirectory; the lock is released when `hold` goes.
struct DirectoryLock {
  enum class Kind { locked, heldElsewhere, unsupported };
  Kind kind = Kind::unsupported;
  std::shared_ptr<void> hold;
};

// The host's own identity of a file: its device and inode, or its volume and file index.
struct FileId {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};

// What a file is at a moment: the host's identity of it where the host has one, its length and
// the time of its last change to the nanosecond (as the host keeps it). A file that is
// replaced has another identity; one that is written in place keeps its id and changes its
// length or time.
struct FileIdentity {
  std::optional<FileId> id;
  uint64_t length = 0;
  int64_t modified = 0;  // nanoseconds from the host's epoch
  bool operator==(const FileIdentity&) const = default;

  // The same file, changed since or not: the same id, or where the host has none (or either
  // side lacks one), the same length and time.
  bool sameFile(const FileIdentity& other) const {
    if (id && other.id) return *id == *other.id;
    return length == other.length && modified == other.modified;
  }
};

// What tells whether two paths name one entry of the host: the same file by its identity (a link
// at either name followed or not), or the same name in the same folder.
struct EntrySignature {
  std::optional<FileId> entry;   // the entry itself, a link at the name not followed
  std::optional<FileId> target;  // what the path leads to, links followed
  std::optional<FileId> folder;  // the folder that holds it, links followed
  std::string name;              // its last component
};

// What stands at a DOS path in the host's own tree, found and looked at without changing
// anything, as the host's file system judges it for its own operations.
struct EntryDescription {
  // Where the path leads, as messages spell it (hostPath): the entry found, spelled as on disk,
  // or where a new entry of that name would go, named as the spelling asked for says.
  std::string hostPath;
  // The same for every spelling of the path that reaches the entry (the host path where names
  // keep their case, the path in one case where they do not), and its directory's.
  std::string key;
  std::string directoryKey;
  std::string directory;  // the host path of the directory that holds it
  std::string name;       // its last component as on disk, or as a new entry is named
  bool exists = false;    // an entry of any kind has the name (a link that leads nowhere too)
  bool directoryExists = false;

  // The entry. A link is followed, except where said.
  bool reachable = false;  // what the name leads to is there
  bool isDirectory = false;
  bool symlink = false;    // a link itself: deleted as it is, never written through
  bool ordinary = false;   // a regular file that is not hidden: what exists() counts
  bool readOnly = false;   // the file system will not change it
  bool writable = false;   // open(readWrite) would take it, by the process's rights
  bool deletable = false;  // remove() would take it, but for the directory's rights
  bool own = false;        // the entry itself is the process's, or it may act as the owner

  // What the process may do in the directory that holds it, by its own rights.
  bool mayReadDirectory = false;    // list the names there
  bool mayChangeDirectory = false;  // make, rename and delete entries there
  bool ownEntriesOnly = false;      // rename or delete only its own (another's sticky directory)

  // When what the name leads to was last written, in the host's local time; empty when it
  // cannot be told.
  std::optional<LocalTime> modified;

  EntrySignature signature;
  // For a path whose last component holds "*" or "?": the names in its directory, as on disk,
  // of the ordinary files that the pattern matches.
  std::vector<std::string> matches;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when an ordinary file (a regular file, not hidden; read-only ones included) matches
  // `pattern`; "*" and "?" may stand in its last component. A missing directory matches nothing.
  virtual bool exists(const std::string& pattern) = 0;

  // The same, but the directory that holds the matching names is read afresh, so a file that
  // another process made during the run is seen.
  virtual bool existsAfresh(const std::string& pattern) = 0;

  // Opens `path`. A file that `create` or `append` brings into being takes the permission bits
  // of `permissionsFrom` (when given and present) with the owner's write bit added; `create`
  // also gives those bits to a file it empties.
  virtual std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                                     const std::string& permissionsFrom = {}) = 0;

  // True when any entry has the name `path` (a directory, a symlink, dangling or not); links are
  // not followed.
  virtual bool entryExists(const std::string& path) = 0;

  // Deletes one file: 53 when it is missing, 75 when it is read-only or not a file. A symlink is
  // deleted itself, whatever it points at, and never followed.
  virtual void remove(const std::string& path) = 0;

  // Deletes one file as remove() does, but the host may make the deletion later, beside the
  // run's other work, until finishBeside(). A missing name fails at once (53); a listing read
  // afresh may still show the name until the deletion is made. Of a step's own file
  // (Beside::stepFiles) remove()'s look is made at once, so that a file remove() refuses fails
  // here as remove() fails; of the earlier run's undo data (Beside::earlierUndoData), which
  // nothing in this run opens again, the look may come later too.
  virtual void removeSoon(const std::string& path, Beside kind) = 0;

  // Moves a step's own file as moveFile() does, and fails at once as moveFile() fails but for the
  // rename itself, which the host may make later, beside the run's other work, until
  // finishBeside(Beside::stepFiles). Every look sees the file at its new name at once.
  virtual uint64_t moveSoon(const std::string& from, const std::string& to,
                            Spelling spelling = Spelling::caseRule) = 0;

  // Waits for the deletions and moves left beside the run to end, and hands back those of `kind`
  // that failed: a failure for each file that remove() would have refused (75) or that could not
  // be deleted or moved. The failures of the other kind stay for their own call.
  virtual std::vector<StepFailure> finishBeside(Beside kind) = 0;

  // Renames within a directory: 53 when `from` is missing, 58 when `to` exists already. The
  // new name is spelled by the letter-case rule of new names (newEntryName), or exactly as `to`
  // spells its last component.
  virtual void rename(const std::string& from, const std::string& to,
                      Spelling spelling = Spelling::caseRule) = 0;

  // Moves the file `from` to the new name `to`, which may lie in another directory of the same
  // file system: 53 when `from` is missing, 75 when remove() would refuse it (a read-only file,
  // or not a file), 58 when `to` exists, 74 when `to` lies on another file system. The new name
  // is spelled as `rename` spells it. Returns the file's length, learnt by the look that the
  // refusal takes anyway.
  virtual uint64_t moveFile(const std::string& from, const std::string& to,
                            Spelling spelling = Spelling::caseRule) = 0;

  // Where `path` leads on this host, as a message names it: the entry it finds, spelled as it
  // is on disk, or where a new entry of that name would go. A relative path is given from "/".
  virtual std::string hostPath(const std::string& path) = 0;

  // Renames `from` over `to` in one atomic step: `to` is replaced when present, and then keeps
  // its spelling; a new `to` is spelled as `rename` spells it.
  virtual void replace(const std::string& from, const std::string& to,
                       Spelling spelling = Spelling::caseRule) = 0;

  // Makes `to` a second name (a hard link) of the file `from`, spelled as `rename` spells a new
  // name. False, with nothing changed, when the file system refuses hard links here; 58 when
  // `to` exists already.
  virtual bool link(const std::string& from, const std::string& to,
                    Spelling spelling = Spelling::caseRule) = 0;

  // Takes an exclusive lock on the directory that holds `path`, without waiting. The lock is held
  // while the returned object lives; `heldElsewhere` when another process holds it, and
  // `unsupported` when the file system cannot lock a directory.
  virtual DirectoryLock lockDirectory(const std::string& path) = 0;

  // Whether another process holds the lock that lockDirectory takes for `path`, learnt without
  // keeping it and without creating anything: `locked` when it could be taken, `heldElsewhere`
  // or `unsupported` as lockDirectory would answer.
  virtual DirectoryLock::Kind probeDirectoryLock(const std::string& path) = 0;

  // Makes the renames and deletions in the directory that holds `path` durable.
  virtual void syncDirectory(const std::string& path) = 0;

  // Copies `length` bytes from `from` at `fromOffset` to `to` at `toOffset`, in bulk. A file
  // system copies without a buffer between files it opened itself where it can.
  virtual void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                         uint64_t length) = 0;

  // The identity of the entry `path` itself (a link at the name is not followed); none when
  // nothing has that name. Looks only.
  virtual std::optional<FileIdentity> identity(const std::string& path) = 0;

  // The directory `path` is the run's own, which only the run changes while it holds its lock
  // (its undo folder): the names in it, once read, are kept for the run, where the other
  // directories are read afresh at each step. A name planted there meanwhile is met as a name
  // that is there: a create or a move onto it fails as it would.
  virtual void keepListing(const std::string& path) = 0;

  // Makes the directory `path`, which only the process's own account may enter (mode 0700 where
  // the host has modes): 58 when any entry has the name, 76 when the directory above is missing.
  virtual void makeDirectory(const std::string& path) = 0;

  // What the host's tree holds at `path`, whatever this file system keeps to itself (the
  // preview's changes are not in it); a missing last component is named as `spelling` names a
  // new entry. Looks only and fails only where the host cannot look.
  virtual EntryDescription describe(const std::string& path,
                                    Spelling spelling = Spelling::caseRule) = 0;
};

}  // namespace keldran
