#include "platform/recording_file_system.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/failure.h"
#include "platform/file_copy.h"
#include "platform/host_entry.h"

namespace keldran {

namespace {

// The bytes of one file as the overlay sees them: still those of a real file, or of a window of
// one (what a bulk copy put there), until the first change copies them into memory.
struct Contents {
  Contents(FileSystem& real, std::string realPath) : real(real), realPath(std::move(realPath)) {}

  FileSystem& real;
  std::string realPath;  // empty once the bytes are in memory
  // Whether this process may write the file, and whether it is the process's own (which a
  // sticky directory of another asks before the file is renamed or deleted); a new file is both.
  bool writable = true;
  bool own = true;
  uint64_t windowStart = 0;
  std::optional<uint64_t> windowLength;  // the whole real file when empty
  std::unique_ptr<File> realFile;
  std::vector<uint8_t> bytes;

  File& source() {
    if (!realFile) realFile = real.open(realPath, OpenMode::read);
    return *realFile;
  }
  uint64_t realLength() {
    const uint64_t whole = source().length();
    const uint64_t rest = whole > windowStart ? whole - windowStart : 0;
    return windowLength ? std::min(*windowLength, rest) : rest;
  }
  size_t readReal(uint64_t offset, uint8_t* data, size_t size) {
    const uint64_t length = realLength();
    if (offset >= length) return 0;
    const auto count = static_cast<size_t>(std::min<uint64_t>(size, length - offset));
    return source().readAt(windowStart + offset, data, count);
  }
  void takeIntoMemory() {
    if (realPath.empty()) return;
    bytes.resize(static_cast<size_t>(realLength()));
    bytes.resize(readReal(0, bytes.data(), bytes.size()));
    realFile.reset();
    realPath.clear();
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
// not), or one name of one folder. "." and ".." name folders, never a file of the run.
bool sameEntry(const EntrySignature& a, const EntrySignature& b) {
  for (const std::optional<FileId>& one : {a.entry, a.target}) {
    for (const std::optional<FileId>& other : {b.entry, b.target}) {
      if (one && one == other) return true;
    }
  }
  if (a.name.empty() || a.name == "." || a.name == "..") return false;
  return a.folder && a.folder == b.folder && sameNameIgnoringCase(a.name, b.name);
}

class OverlayFile final : public File {
 public:
  explicit OverlayFile(std::shared_ptr<Contents> contents) : contents_(std::move(contents)) {}

  uint64_t length() override {
    if (!contents_->realPath.empty()) return contents_->realLength();
    return contents_->bytes.size();
  }

  size_t readAt(uint64_t offset, uint8_t* data, size_t size) override {
    if (!contents_->realPath.empty()) return contents_->readReal(offset, data, size);
    const std::vector<uint8_t>& bytes = contents_->bytes;
    if (offset >= bytes.size()) return 0;
    const size_t count = std::min<size_t>(size, bytes.size() - static_cast<size_t>(offset));
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, data);
    return count;
  }

  void writeAt(uint64_t offset, const uint8_t* data, size_t size) override {
    contents_->takeIntoMemory();
    std::vector<uint8_t>& bytes = contents_->bytes;
    if (offset + size > bytes.size()) bytes.resize(static_cast<size_t>(offset + size));
    std::copy_n(data, size, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  void truncate(uint64_t length) override {
    contents_->takeIntoMemory();
    contents_->bytes.resize(static_cast<size_t>(length));
  }

  void sync() override {}
  void close() override {}

 private:
  friend class OverlayFileSystem;
  std::shared_ptr<Contents> contents_;
};

class OverlayFileSystem final : public RecordingFileSystem {
 public:
  OverlayFileSystem(FileSystem& real, const Environment& environment)
      : real_(real), environment_(environment) {}

  bool exists(const std::string& pattern) override {
    const HostEntry file = findHostEntry(pattern, environment_, *lookups_);
    const std::string& last = file.written;
    if (last.empty()) return false;
    if (!hasWildcard(last)) {
      used(file);
      if (const Entry* entry = find(file.key)) return entry->contents != nullptr;
      return real_.exists(pattern);
    }
    if (!file.directoryExists) return false;
    for (const auto& [key, entry] : entries_) {
      if (entry.contents && entry.directory == file.directory &&
          matchesWildcard(last, entry.name)) {
        return true;
      }
    }
    // The real entries are listed and matched here by their names on disk, as the real file
    // system matches them.
    const std::optional<std::vector<std::string>> names = directoryNames(file.directory);
    if (!names) return false;
    return std::any_of(names->begin(), names->end(), [&](const std::string& name) {
      if (!matchesWildcard(last, name)) return false;
      const std::string key = entryKey(file.directory, name);
      if (find(key) != nullptr) return false;
      const EntryFacts facts = entryFacts(key, name);
      return facts.regular && !facts.hidden;
    });
  }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& /*permissionsFrom*/) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const HostEntry file = findHostEntry(path, environment_, *lookups_);
    used(file);
    const bool writing = mode != OpenMode::read;
    if (Entry* entry = find(file.key)) {
      if (entry->contents) {
        // As the real file system: a created file is always a new one.
        if (mode == OpenMode::create) fail(code::fileAlreadyExists);
        if (writing && (entry->readOnly || !entry->contents->writable)) {
          fail(code::pathFileAccessError);
        }
        return std::make_unique<OverlayFile>(entry->contents);
      }
      if (mode == OpenMode::read || mode == OpenMode::readWrite) fail(code::fileNotFound);
      requireMayChange(file.directory);
      return std::make_unique<OverlayFile>(add(file, emptyContents(), false).contents);
    }
    if (!writing) return real_.open(path, mode);
    if (file.exists) {
      if (mode == OpenMode::create) fail(code::fileAlreadyExists);
      const EntryFacts facts = entryFacts(file.key, file.name);
      // Never written through a symlink.
      if (facts.symlink || !facts.regular || facts.readOnly || !facts.writable) {
        fail(code::pathFileAccessError);
      }
      return std::make_unique<OverlayFile>(add(file, realContents(path, facts), false).contents);
    }
    if (mode == OpenMode::readWrite || !file.directoryExists) failMissing(file);
    requireMayChange(file.directory);
    return std::make_unique<OverlayFile>(add(file, emptyContents(), false).contents);
  }

  void remove(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const HostEntry file = findHostEntry(path, environment_, *lookups_);
    used(file);
    if (Entry* entry = find(file.key)) {
      if (!entry->contents) fail(code::fileNotFound);
      if (entry->readOnly) fail(code::pathFileAccessError);
      requireMayRemove(file.directory, entry->contents->own);
      entry->contents.reset();
      return;
    }
    if (!file.exists) failMissing(file);
    const EntryFacts facts = entryFacts(file.key, file.name);
    // A symlink goes itself, whatever it points at.
    const bool deletable = facts.symlink || (facts.regular && !facts.readOnly);
    if (facts.hidden || !deletable) fail(code::pathFileAccessError);
    requireMayRemove(file.directory, facts.own);
    add(file, nullptr, false);
  }

  bool entryExists(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const HostEntry file = findHostEntry(path, environment_, *lookups_);
    used(file);
    if (const Entry* entry = find(file.key)) return entry->contents != nullptr;
    return file.exists;
  }

  void replace(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    const HostEntry source = findHostEntry(from, environment_, *lookups_);
    auto [contents, readOnly] = takeContents(source, from);
    HostEntry target = findHostEntry(to, environment_, *lookups_);
    used(target);
    const Entry* taken = find(target.key);
    const bool present = taken ? taken->contents != nullptr : target.exists;
    if (!present) target = newTarget(to, spelling);
    requireMayRemove(source.directory, contents->own);
    if (present) {
      requireMayRemove(target.directory,
                       taken ? taken->contents->own : entryFacts(target.key, target.name).own);
    } else {
      requireMayChange(target.directory);
    }
    add(source, nullptr, false);
    add(target, std::move(contents), readOnly);
  }

  bool link(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    const HostEntry source = findHostEntry(from, environment_, *lookups_);
    auto [contents, readOnly] = takeContents(source, from);
    const HostEntry target = newTarget(to, spelling);
    requireMayChange(target.directory);
    add(target, std::move(contents), readOnly);
    return true;
  }

  DirectoryLock lockDirectory(const std::string& path) override {
    // Only whether another run holds the lock; nothing is taken or made for it.
    return {real_.probeDirectoryLock(path), {}};
  }

  DirectoryLock::Kind probeDirectoryLock(const std::string& path) override {
    return real_.probeDirectoryLock(path);
  }

  // Active-node markers are the BBS's own: the overlay never makes one.
  bool existsAfresh(const std::string& pattern) override {
    const HostEntry markers = findHostEntry(pattern, environment_, *lookups_);
    if (hasWildcard(markers.written)) {
      lookedFor_.emplace(markers.directory, markers.written);
    } else {
      used(markers);
    }
    return real_.existsAfresh(pattern);
  }

  // As a run does, each step starts from the tree as it stands.
  void forgetListings() override {
    lookups_ = makeHostLookups();
    directoryRights_.clear();
    real_.forgetListings();
  }

  void rename(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    const HostEntry source = findHostEntry(from, environment_, *lookups_);
    auto [contents, readOnly] = takeContents(source, from);
    const HostEntry target = newTarget(to, spelling);
    requireMayRemove(source.directory, contents->own);
    requireMayChange(target.directory);
    add(source, nullptr, false);
    add(target, std::move(contents), readOnly);
  }

  std::string hostPath(const std::string& path) override { return real_.hostPath(path); }

  bool runUses(const std::string& hostPath) override {
    const EntrySignature page = entrySignature(hostPath);
    if (std::any_of(usedKeys_.begin(), usedKeys_.end(),
                    [&](const std::string& key) { return sameEntry(page, entrySignature(key)); })) {
      return true;
    }
    return page.folder && std::any_of(lookedFor_.begin(), lookedFor_.end(), [&](const auto& look) {
             return entrySignature(look.first).target == page.folder &&
                    matchesWildcard(look.second, page.name);
           });
  }

  void syncDirectory(const std::string& /*path*/) override {}

  // A bulk copy of a real file's bytes into an empty new file (the caller log's kept records)
  // is kept as a window of the real file, so a preview holds none of those bytes; any other copy
  // goes through a buffer.
  void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                 uint64_t length) override {
    auto* source = dynamic_cast<OverlayFile*>(&from);
    auto* target = dynamic_cast<OverlayFile*>(&to);
    if (source != nullptr && target != nullptr && toOffset == 0 &&
        !source->contents_->realPath.empty() && target->contents_->realPath.empty() &&
        target->contents_->bytes.empty() &&
        fromOffset + length <= source->contents_->realLength()) {
      Contents& window = *target->contents_;
      window.realPath = source->contents_->realPath;
      window.windowStart = source->contents_->windowStart + fromOffset;
      window.windowLength = length;
      return;
    }
    copyThroughBuffer(from, fromOffset, to, toOffset, length);
  }

 private:
  [[noreturn]] static void failMissing(const HostEntry& path) {
    fail(path.directoryExists ? code::fileNotFound : code::pathNotFound);
  }

  // The contents under the existing name `source` (written `dosPath`), and whether they are
  // read-only; 53 when there is none.
  std::pair<std::shared_ptr<Contents>, bool> takeContents(const HostEntry& source,
                                                          const std::string& dosPath) {
    used(source);
    if (Entry* entry = find(source.key)) {
      if (!entry->contents) fail(code::fileNotFound);
      return {entry->contents, entry->readOnly};
    }
    if (!source.exists) failMissing(source);
    const EntryFacts facts = entryFacts(source.key, source.name);
    return {realContents(dosPath, facts), facts.readOnly};
  }

  // The contents of the real file `dosPath`, with what `facts` say this process may do to it.
  std::shared_ptr<Contents> realContents(const std::string& dosPath, const EntryFacts& facts) {
    auto contents = std::make_shared<Contents>(real_, dosPath);
    contents->writable = facts.writable;
    contents->own = facts.own;
    return contents;
  }

  // The run has the process's rights (a run as root has taken the account's before it reads
  // anything), so each change is judged by them as the real file system meets them: a directory
  // the process may not change refuses a new entry, and one it may not remove from refuses a
  // deletion or a rename, with 75.
  const DirectoryRights& rightsIn(const std::string& directoryKey) {
    auto found = directoryRights_.find(directoryKey);
    if (found == directoryRights_.end()) {
      found = directoryRights_.emplace(directoryKey, directoryRights(directoryKey)).first;
    }
    return found->second;
  }
  void requireMayChange(const std::string& directoryKey) {
    if (!rightsIn(directoryKey).mayChange) fail(code::pathFileAccessError);
  }
  void requireMayRemove(const std::string& directoryKey, bool own) {
    const DirectoryRights& rights = rightsIn(directoryKey);
    if (!rights.mayChange || (rights.ownEntriesOnly && !own)) fail(code::pathFileAccessError);
  }

  // Where a new name `to` goes, as the real file system places it: it must not exist and its
  // directory must; with Spelling::exact it takes its last component just as written.
  HostEntry newTarget(const std::string& to, Spelling spelling) {
    HostEntry target = findHostEntry(to, environment_, *lookups_);
    used(target);
    const Entry* taken = find(target.key);
    if (taken ? taken->contents != nullptr : target.exists) fail(code::fileAlreadyExists);
    if (!target.directoryExists) fail(code::pathNotFound);
    if (spelling == Spelling::exact && !target.written.empty()) {
      target.name = target.written;
      target.key = entryKey(target.directory, target.name);
      used(target);
    }
    return target;
  }

  // Notes a name the run reads, writes, creates, deletes or looks for.
  void used(const HostEntry& file) {
    if (!file.key.empty()) usedKeys_.insert(file.key);
  }

  std::shared_ptr<Contents> emptyContents() { return std::make_shared<Contents>(real_, ""); }

  Entry* find(const std::string& key) {
    auto found = entries_.find(key);
    return found == entries_.end() ? nullptr : &found->second;
  }

  Entry& add(const HostEntry& file, std::shared_ptr<Contents> contents, bool readOnly) {
    Entry& entry = entries_[file.key];
    entry = Entry{std::move(contents), readOnly, file.directory, file.name};
    return entry;
  }

  FileSystem& real_;
  const Environment& environment_;
  std::map<std::string, Entry> entries_;                    // by key (host_entry.h)
  std::map<std::string, DirectoryRights> directoryRights_;  // by directory key, for one step
  // Every name the run read, wrote, created, deleted or looked for.
  std::set<std::string> usedKeys_;
  std::set<std::pair<std::string, std::string>> lookedFor_;  // a directory key and a pattern
  std::unique_ptr<HostLookups> lookups_ = makeHostLookups();
};

}  // namespace

std::unique_ptr<RecordingFileSystem> makeRecordingFileSystem(FileSystem& real,
                                                             const Environment& environment) {
  return std::make_unique<OverlayFileSystem>(real, environment);
}

}  // namespace keldran
