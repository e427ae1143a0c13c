#include "io/recording_file_system.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "io/dos_names.h"
#include "io/failure.h"
#include "io/file_copy.h"
#include "io/own_files.h"

namespace keldran {

namespace {

// The bytes of one file as the overlay sees them: those of a real file, or of a window of one
// (what a bulk copy put there), or none for a new file, with the changes made since over them.
// Only what differs from the real bytes is held: the bytes a change zeroed as one bit each, and
// the other bytes written as ranges. A preview thus holds little of the last-read files it
// cleans, however large the part of each that it writes back.
struct Contents {
  Contents(FileSystem& real, std::string realPath) : real(real), realPath(std::move(realPath)) {}

  FileSystem& real;
  std::string realPath;  // empty for a new file
  // Whether this process may write the file, and whether it is the process's own (which a
  // sticky directory of another asks before the file is renamed or deleted); a new file is both.
  bool writable = true;
  bool own = true;
  uint64_t windowStart = 0;
  std::optional<uint64_t> windowLength;  // the whole real file when empty
  std::unique_ptr<File> realFile;

  // Set by the first change: the length now, and how much of the real bytes from the start may
  // still show (past it the file reads as zeros where no range was written).
  std::optional<uint64_t> length;
  uint64_t realShown = 0;
  std::vector<uint64_t> zeroed;  // a bit for each real byte shown that reads as 0
  std::map<uint64_t, std::vector<uint8_t>> written;  // by offset; apart, and not adjacent

  bool changed() const { return length.has_value(); }

  File& source() {
    if (!realFile) realFile = real.open(realPath, OpenMode::read);
    return *realFile;
  }
  uint64_t realLength() {
    if (realPath.empty()) return 0;
    const uint64_t whole = source().length();
    const uint64_t rest = whole > windowStart ? whole - windowStart : 0;
    return windowLength ? std::min(*windowLength, rest) : rest;
  }
  uint64_t currentLength() { return length ? *length : realLength(); }
  size_t readReal(uint64_t offset, uint8_t* data, size_t size) {
    const uint64_t shown = changed() ? realShown : realLength();
    if (offset >= shown) return 0;
    const auto count = static_cast<size_t>(std::min<uint64_t>(size, shown - offset));
    return source().readAt(windowStart + offset, data, count);
  }

  size_t read(uint64_t offset, uint8_t* data, size_t size) {
    if (!changed()) return readReal(offset, data, size);
    if (offset >= *length) return 0;
    const auto count = static_cast<size_t>(std::min<uint64_t>(size, *length - offset));
    const size_t fromReal = readReal(offset, data, count);
    std::fill(data + fromReal, data + count, uint8_t{0});
    const uint64_t end = offset + count;
    for (uint64_t at = offset; at < std::min(end, realShown); ++at) {
      if (isZeroed(at)) data[at - offset] = 0;
    }
    auto range = written.upper_bound(offset);
    if (range != written.begin()) --range;
    for (; range != written.end() && range->first < end; ++range) {
      const uint64_t from = std::max(range->first, offset);
      const uint64_t to = std::min(range->first + range->second.size(), end);
      if (from < to) {
        std::copy(range->second.begin() + static_cast<std::ptrdiff_t>(from - range->first),
                  range->second.begin() + static_cast<std::ptrdiff_t>(to - range->first),
                  data + (from - offset));
      }
    }
    return count;
  }

  void write(uint64_t offset, const uint8_t* data, size_t size) {
    change();
    // Bytes past the end that a write leaves between are zeros, whatever the real file held.
    if (offset > *length) realShown = std::min(realShown, *length);
    const uint64_t end = offset + size;
    forget(offset, end);
    // Over the real bytes, only what differs is kept: zeros as bits, the rest as ranges.
    const uint64_t realEnd = std::min(end, realShown);
    std::vector<uint8_t> old(static_cast<size_t>(realEnd > offset ? realEnd - offset : 0));
    old.resize(readReal(offset, old.data(), old.size()));
    uint64_t at = offset;
    while (at < realEnd) {
      const size_t i = static_cast<size_t>(at - offset);
      const uint8_t was = i < old.size() ? old[i] : 0;
      if (data[i] == was) {
        ++at;
      } else if (data[i] == 0) {
        setZeroed(at);
        ++at;
      } else {
        uint64_t to = at + 1;
        while (to < realEnd && data[to - offset] != 0) ++to;
        keep(at, data + i, static_cast<size_t>(to - at));
        at = to;
      }
    }
    if (end > at) keep(at, data + (at - offset), static_cast<size_t>(end - at));
    *length = std::max(*length, end);
  }

  void truncate(uint64_t newLength) {
    change();
    forget(newLength, std::max(*length, newLength));
    realShown = std::min(realShown, newLength);
    length = newLength;
  }

 private:
  void change() {
    if (changed()) return;
    length = realLength();
    realShown = *length;
  }
  bool isZeroed(uint64_t at) const {
    const size_t word = static_cast<size_t>(at / 64);
    return word < zeroed.size() && (zeroed[word] >> (at % 64) & 1) != 0;
  }
  void setZeroed(uint64_t at) {
    const size_t word = static_cast<size_t>(at / 64);
    if (zeroed.size() <= word) zeroed.resize(static_cast<size_t>(realShown / 64 + 1), 0);
    zeroed[word] |= uint64_t{1} << (at % 64);
  }
  // Drops what was written or zeroed in [from, to): the bytes are about to be written anew, or
  // cut off.
  void forget(uint64_t from, uint64_t to) {
    for (uint64_t at = from; at < std::min(to, realShown) && !zeroed.empty(); ++at) {
      const size_t word = static_cast<size_t>(at / 64);
      if (word >= zeroed.size()) break;
      zeroed[word] &= ~(uint64_t{1} << (at % 64));
    }
    auto range = written.upper_bound(from);
    if (range != written.begin()) --range;
    while (range != written.end() && range->first < to) {
      const uint64_t start = range->first;
      const uint64_t stop = start + range->second.size();
      if (stop <= from) {
        ++range;
        continue;
      }
      std::vector<uint8_t> bytes = std::move(range->second);
      range = written.erase(range);
      if (start < from)
        written.emplace(
            start, std::vector<uint8_t>(bytes.begin(),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(from - start)));
      if (stop > to) {
        written.emplace(
            to, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(to - start),
                                     bytes.end()));
        break;
      }
    }
  }
  // Keeps `size` written bytes at `offset`, where nothing is kept now; a range that ends where
  // they start grows, so a file written from its start to its end is one range.
  void keep(uint64_t offset, const uint8_t* data, size_t size) {
    if (size == 0) return;
    auto next = written.lower_bound(offset);
    if (next != written.begin()) {
      auto previous = std::prev(next);
      if (previous->first + previous->second.size() == offset) {
        previous->second.insert(previous->second.end(), data, data + size);
        joinNext(previous);
        return;
      }
    }
    auto added = written.emplace_hint(next, offset, std::vector<uint8_t>(data, data + size));
    joinNext(added);
  }
  void joinNext(std::map<uint64_t, std::vector<uint8_t>>::iterator range) {
    auto next = std::next(range);
    if (next != written.end() && range->first + range->second.size() == next->first) {
      range->second.insert(range->second.end(), next->second.begin(), next->second.end());
      written.erase(next);
    }
  }
};

// A name the overlay has changed: a file that is there (with its contents) or one that is gone.
struct Entry {
  std::shared_ptr<Contents> contents;  // null: deleted or renamed away
  bool readOnly = false;
  std::string directory;  // the key of its directory and its name there, for wildcard lookups
  std::string name;
};

// Whether two signatures name one entry: one file by its identity (either name's link followed or
// not), or one name of one folder (letter case folded, as the run's look-ups fold it). "." and
// ".." name folders, never a file of the run.
bool sameEntry(const EntrySignature& a, const EntrySignature& b) {
  for (const std::optional<FileId>& one : {a.entry, a.target}) {
    for (const std::optional<FileId>& other : {b.entry, b.target}) {
      if (one && one == other) return true;
    }
  }
  if (a.name.empty() || a.name == "." || a.name == "..") return false;
  return a.folder && a.folder == b.folder && sameNameIgnoringCase(a.name, b.name);
}

class OverlayFileSystem;

class OverlayFile final : public File {
 public:
  OverlayFile(OverlayFileSystem& owner, std::shared_ptr<Contents> contents);
  ~OverlayFile() override;
  OverlayFile(const OverlayFile&) = delete;
  OverlayFile& operator=(const OverlayFile&) = delete;

  uint64_t length() override { return contents_->currentLength(); }

  size_t readAt(uint64_t offset, uint8_t* data, size_t size) override {
    return contents_->read(offset, data, size);
  }

  void writeAt(uint64_t offset, const uint8_t* data, size_t size) override {
    contents_->write(offset, data, size);
  }

  void append(const uint8_t* data, size_t size) override { writeAt(length(), data, size); }

  void truncate(uint64_t length) override { contents_->truncate(length); }

  void sync() override {}
  // The real file is opened again when it is read again: a preview keeps no descriptor for
  // each of the many files it looks through.
  void close() override { contents_->realFile.reset(); }

 private:
  friend class OverlayFileSystem;
  OverlayFileSystem& owner_;
  std::shared_ptr<Contents> contents_;
};

class OverlayFileSystem final : public RecordingFileSystem {
 public:
  explicit OverlayFileSystem(FileSystem& real) : RecordingFileSystem(real) {}

  bool exists(const std::string& pattern) override {
    const EntryDescription file = look(pattern);
    const std::string last = pattern.substr(lastComponentStart(pattern));
    if (last.empty()) return false;
    if (!hasWildcard(last)) {
      used(file);
      if (const Entry* entry = find(file.key)) return entry->contents != nullptr;
      return inner().exists(pattern);
    }
    if (!file.directoryExists) return false;
    for (const auto& [key, entry] : entries_) {
      if (entry.contents && entry.directory == file.directoryKey &&
          matchesWildcard(last, entry.name)) {
        return true;
      }
    }
    // The real files that match, as the real file system matches them, unless the overlay has
    // taken them away.
    const std::string directory = pattern.substr(0, lastComponentStart(pattern));
    return std::any_of(file.matches.begin(), file.matches.end(), [&](const std::string& name) {
      return find(look(directory + name).key) == nullptr;
    });
  }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& /*permissionsFrom*/) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const EntryDescription file = look(path);
    used(file);
    const bool writing = mode != OpenMode::read;
    if (Entry* entry = find(file.key)) {
      if (entry->contents) {
        // As the real file system: a created file is always a new one.
        if (mode == OpenMode::create) fail(code::fileAlreadyExists);
        if (writing && entry->readOnly) refuse("write", file, readOnlyReason);
        if (writing && !entry->contents->writable) refuse("write", file, notWritableReason);
        return std::make_unique<OverlayFile>(*this, entry->contents);
      }
      if (mode == OpenMode::read || mode == OpenMode::readWrite) fail(code::fileNotFound);
      requireMayChange(file, "create");
      return std::make_unique<OverlayFile>(*this, add(file, emptyContents(), false).contents);
    }
    if (!writing) return inner().open(path, mode, {});
    if (file.exists) {
      if (mode == OpenMode::create) fail(code::fileAlreadyExists);
      // Never written through a symlink, nor where this process may not write.
      if (!file.writable) {
        refuse("write", file, file.readOnly ? readOnlyReason : notWritableReason);
      }
      return std::make_unique<OverlayFile>(*this,
                                           add(file, realContents(path, file), false).contents);
    }
    if (mode == OpenMode::readWrite || (!file.directoryExists && !inOverlayDirectory(file))) {
      failMissing(file);
    }
    requireMayChange(file, "create");
    return std::make_unique<OverlayFile>(*this, add(file, emptyContents(), false).contents);
  }

  void remove(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const EntryDescription file = look(path);
    used(file);
    if (Entry* entry = find(file.key)) {
      if (!entry->contents) fail(code::fileNotFound);
      if (entry->readOnly) refuse("remove", file, readOnlyReason);
      requireMayRemove(file, entry->contents->own, "remove");
      entry->contents.reset();
      return;
    }
    if (!file.exists) failMissing(file);
    // A symlink goes itself, whatever it points at.
    if (!file.deletable) refuse("remove", file, file.readOnly ? readOnlyReason : "no file");
    requireMayRemove(file, file.own, "remove");
    add(file, nullptr, false);
  }

  bool entryExists(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const EntryDescription file = look(path);
    used(file);
    if (const Entry* entry = find(file.key)) return entry->contents != nullptr;
    return file.exists;
  }

  void replace(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    const EntryDescription source = look(from);
    auto [contents, readOnly] = takeContents(source, from);
    EntryDescription target = look(to);
    used(target);
    const Entry* taken = find(target.key);
    const bool present = taken ? taken->contents != nullptr : target.exists;
    if (!present) target = newTarget(to, spelling);
    requireMayRemove(source, contents->own, "rename");
    if (present) {
      requireMayRemove(target, taken ? taken->contents->own : target.own, "rename to");
    } else {
      requireMayChange(target, "rename to");
    }
    add(source, nullptr, false);
    add(target, std::move(contents), readOnly);
  }

  bool link(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    const EntryDescription source = look(from);
    auto [contents, readOnly] = takeContents(source, from);
    const EntryDescription target = newTarget(to, spelling);
    requireMayChange(target, "link");
    add(target, std::move(contents), readOnly);
    return true;
  }

  DirectoryLock lockDirectory(const std::string& path) override {
    // Only whether another run holds the lock; nothing is taken or made for it.
    return {inner().probeDirectoryLock(path), {}};
  }

  // Active-node markers are the BBS's own: the overlay never makes one.
  bool existsAfresh(const std::string& pattern) override {
    const EntryDescription markers = look(pattern);
    const std::string last = pattern.substr(lastComponentStart(pattern));
    if (hasWildcard(last)) {
      if (markers.signature.folder) lookedFor_.emplace_back(*markers.signature.folder, last);
    } else {
      used(markers);
    }
    return inner().existsAfresh(pattern);
  }

  void rename(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    const EntryDescription source = look(from);
    auto [contents, readOnly] = takeContents(source, from);
    const EntryDescription target = newTarget(to, spelling);
    requireMayRemove(source, contents->own, "rename");
    requireMayChange(target, "rename to");
    add(source, nullptr, false);
    add(target, std::move(contents), readOnly);
  }

  // As remove() judges the source, then as rename() places it.
  uint64_t moveFile(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    const EntryDescription source = look(from);
    used(source);
    if (const Entry* entry = find(source.key)) {
      if (entry->contents && entry->readOnly) refuse("move", source, readOnlyReason);
    } else if (source.exists && !source.deletable) {
      refuse("move", source, source.readOnly ? readOnlyReason : "no file");
    }
    const std::optional<FileIdentity> file = identity(from);
    rename(from, to, spelling);
    return file ? file->length : 0;
  }

  bool runUses(const EntrySignature& page) override {
    if (std::any_of(used_.begin(), used_.end(),
                    [&](const auto& use) { return sameEntry(page, use.second); })) {
      return true;
    }
    return page.folder && std::any_of(lookedFor_.begin(), lookedFor_.end(), [&](const auto& look) {
             return look.first == *page.folder && matchesWildcard(look.second, page.name);
           });
  }

  void forgetContents() override {
    for (auto& [key, entry] : entries_) {
      if (!entry.contents) continue;
      entry.contents->realFile.reset();
      std::vector<uint64_t>().swap(entry.contents->zeroed);
      entry.contents->written.clear();
    }
  }

  void syncDirectory(const std::string& /*path*/) override {}

  // A file the overlay holds has no identity of the host's; its length is the overlay's.
  std::optional<FileIdentity> identity(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const EntryDescription file = look(path);
    used(file);
    if (const Entry* entry = find(file.key)) {
      if (!entry->contents) return std::nullopt;
      OverlayFile view(*this, entry->contents);
      return FileIdentity{std::nullopt, view.length(), 0};
    }
    return inner().identity(path);
  }

  // A directory the overlay makes is only noted: files may be made in it and renamed into it.
  void makeDirectory(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const EntryDescription directory = look(path);
    used(directory);
    const Entry* entry = find(directory.key);
    if ((entry ? entry->contents != nullptr : directory.exists) ||
        madeDirectories_.contains(directory.key)) {
      fail(code::fileAlreadyExists);
    }
    if (!inOverlayDirectory(directory) && !directory.directoryExists) failMissing(directory);
    requireMayChange(directory, "make folder");
    madeDirectories_.insert(directory.key);
  }

  // A bulk copy of a real file's bytes into an empty new file (the caller log's kept records)
  // is kept as a window of the real file, so a preview holds none of those bytes; any other copy
  // goes through a buffer.
  void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                 uint64_t length) override {
    OverlayFile* source = files_.find(from);
    OverlayFile* target = files_.find(to);
    if (source != nullptr && target != nullptr && toOffset == 0 &&
        !source->contents_->realPath.empty() && !source->contents_->changed() &&
        target->contents_->realPath.empty() && target->contents_->currentLength() == 0 &&
        fromOffset + length <= source->contents_->realLength()) {
      Contents& window = *target->contents_;
      window.realPath = source->contents_->realPath;
      window.windowStart = source->contents_->windowStart + fromOffset;
      window.windowLength = length;
      window.length.reset();
      window.written.clear();
      window.zeroed.clear();
      return;
    }
    copyThroughBuffer(from, fromOffset, to, toOffset, length);
  }

 private:
  friend class OverlayFile;

  // What the real tree holds at `path`.
  EntryDescription look(const std::string& path, Spelling spelling = Spelling::caseRule) {
    return inner().describe(path, spelling);
  }

  [[noreturn]] void failMissing(const EntryDescription& path) const {
    fail(path.directoryExists || inOverlayDirectory(path) ? code::fileNotFound
                                                          : code::pathNotFound);
  }

  // Whether `path` lies in a directory that the overlay made.
  bool inOverlayDirectory(const EntryDescription& path) const {
    return madeDirectories_.contains(path.directoryKey);
  }

  // The contents under the existing name `source` (written `dosPath`), and whether they are
  // read-only; 53 when there is none.
  std::pair<std::shared_ptr<Contents>, bool> takeContents(const EntryDescription& source,
                                                          const std::string& dosPath) {
    used(source);
    if (Entry* entry = find(source.key)) {
      if (!entry->contents) fail(code::fileNotFound);
      return {entry->contents, entry->readOnly};
    }
    if (!source.exists) failMissing(source);
    return {realContents(dosPath, source), source.readOnly};
  }

  // The contents of the real file `dosPath`, with what `file` says this process may do to it.
  std::shared_ptr<Contents> realContents(const std::string& dosPath, const EntryDescription& file) {
    auto contents = std::make_shared<Contents>(inner(), dosPath);
    contents->writable = file.writable;
    contents->own = file.own;
    return contents;
  }

  // The run has the process's rights (a run as root has taken the account's before it reads
  // anything), so each change is judged by them as the real file system meets them: a directory
  // the process may not change refuses a new entry, and one it may not remove from refuses a
  // deletion or a rename, with 75. Each refusal names the file and why, in the overlay's own
  // words, as no system call was made. A directory the overlay made is this run's own.
  static constexpr const char* readOnlyReason = "the file is read-only";
  static constexpr const char* notWritableReason = "this account may not write it";

  [[noreturn]] static void refuse(const char* operation, const EntryDescription& file,
                                  const char* reason) {
    failOnHost(code::pathFileAccessError, operation, file.hostPath, 0, reason);
  }
  void requireMayChange(const EntryDescription& file, const char* operation) const {
    if (!file.mayChangeDirectory && !inOverlayDirectory(file)) {
      refuse(operation, file, "this account may not make or delete files in its folder");
    }
  }
  void requireMayRemove(const EntryDescription& file, bool own, const char* operation) const {
    if (inOverlayDirectory(file)) return;
    if (!file.mayChangeDirectory) {
      refuse(operation, file, "this account may not make or delete files in its folder");
    }
    if (file.ownEntriesOnly && !own) {
      refuse(operation, file, "the folder is sticky and the file is another account's");
    }
  }

  // Where a new name `to` goes, as the real file system places it: it must not exist and its
  // directory must; with Spelling::exact it takes its last component just as written.
  EntryDescription newTarget(const std::string& to, Spelling spelling) {
    EntryDescription target = look(to);
    used(target);
    const Entry* taken = find(target.key);
    if (taken ? taken->contents != nullptr : target.exists) fail(code::fileAlreadyExists);
    if (!target.directoryExists && !inOverlayDirectory(target)) fail(code::pathNotFound);
    if (spelling == Spelling::exact && !to.substr(lastComponentStart(to)).empty()) {
      target = look(to, Spelling::exact);
      used(target);
    }
    return target;
  }

  // Notes a name the run reads, writes, creates, deletes or looks for.
  void used(const EntryDescription& file) {
    if (!file.key.empty()) used_.emplace(file.key, file.signature);
  }

  std::shared_ptr<Contents> emptyContents() { return std::make_shared<Contents>(inner(), ""); }

  Entry* find(const std::string& key) {
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
  }

  Entry& add(const EntryDescription& file, std::shared_ptr<Contents> contents, bool readOnly) {
    Entry& entry = entries_[file.key];
    entry = Entry{std::move(contents), readOnly, file.directoryKey, file.name};
    return entry;
  }

  std::map<std::string, Entry> entries_;   // by key (EntryDescription::key)
  std::set<std::string> madeDirectories_;  // by key
  // Every name the run read, wrote, created, deleted or looked for, by key.
  std::map<std::string, EntrySignature> used_;
  // The folders in which the run looked for a pattern, with the pattern.
  std::vector<std::pair<FileId, std::string>> lookedFor_;
  OwnFiles<OverlayFile> files_;
};

OverlayFile::OverlayFile(OverlayFileSystem& owner, std::shared_ptr<Contents> contents)
    : owner_(owner), contents_(std::move(contents)) {
  owner_.files_.add(*this);
}

OverlayFile::~OverlayFile() {
  contents_->realFile.reset();
  owner_.files_.remove(*this);
}

}  // namespace

std::unique_ptr<RecordingFileSystem> makeRecordingFileSystem(FileSystem& real) {
  return std::make_unique<OverlayFileSystem>(real);
}

}  // namespace keldran
