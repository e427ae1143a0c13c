#include "platform/recording_file_system.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos_path.h"
#include "platform/failure.h"
#include "platform/file_copy.h"

namespace keldran {

namespace {

// The bytes of one file as the overlay sees them: still those of a real file, until the first
// change copies them into memory.
struct Contents {
  Contents(FileSystem& real, std::string realPath) : real(real), realPath(std::move(realPath)) {}

  FileSystem& real;
  std::string realPath;  // empty once the bytes are in memory
  std::unique_ptr<File> realFile;
  std::vector<uint8_t> bytes;

  File& source() {
    if (!realFile) realFile = real.open(realPath, OpenMode::read);
    return *realFile;
  }
  void takeIntoMemory() {
    if (realPath.empty()) return;
    File& file = source();
    bytes.resize(static_cast<size_t>(file.length()));
    bytes.resize(file.readAt(0, bytes.data(), bytes.size()));
    realFile.reset();
    realPath.clear();
  }
};

// A name the overlay has changed: a file that is there (with its contents) or one that is gone.
struct Entry {
  std::shared_ptr<Contents> contents;  // null: deleted or renamed away
  bool readOnly = false;
  std::string directory;  // the host directory and the name in it, for wildcard lookups
  std::string name;
};

class OverlayFile final : public File {
 public:
  explicit OverlayFile(std::shared_ptr<Contents> contents) : contents_(std::move(contents)) {}

  uint64_t length() override {
    if (!contents_->realPath.empty()) return contents_->source().length();
    return contents_->bytes.size();
  }

  size_t readAt(uint64_t offset, uint8_t* data, size_t size) override {
    if (!contents_->realPath.empty()) return contents_->source().readAt(offset, data, size);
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
  std::shared_ptr<Contents> contents_;
};

// A regular file is what the real file system will write, rename or delete; a read-only one it
// refuses to change.
struct RealFacts {
  bool regular = false;
  bool readOnly = false;
};

RealFacts realFacts(const std::string& hostPath) {
  struct stat status;
  if (::stat(hostPath.c_str(), &status) != 0) return {};
  return {S_ISREG(status.st_mode), (status.st_mode & 0222) == 0};
}

bool isHiddenName(std::string_view name) {
  return name.empty() || name[0] == '.';
}

class RecordingFileSystem final : public FileSystem {
 public:
  RecordingFileSystem(FileSystem& real, const Environment& environment)
      : real_(real), environment_(environment) {}

  bool exists(const std::string& pattern) override {
    HostPath path = mapDosPath(pattern, environment_);
    if (path.components.empty()) return false;
    const std::string last = path.components.back();
    if (!hasWildcard(last)) {
      const ResolvedPath file = resolveHostPath(path);
      if (const Entry* entry = find(file.hostPath)) return entry->contents != nullptr;
      return real_.exists(pattern);
    }
    path.components.pop_back();
    const ResolvedPath directory = resolveHostPath(path);
    if (!directory.exists) return false;
    for (const auto& [key, entry] : entries_) {
      if (entry.contents && entry.directory == directory.hostPath &&
          matchesWildcard(last, entry.name)) {
        return true;
      }
    }
    const std::optional<std::vector<std::string>> names = directoryEntries(directory.hostPath);
    if (!names) return false;
    return std::any_of(names->begin(), names->end(), [&](const std::string& name) {
      const std::string hostPath = joinHostPath(directory.hostPath, name);
      return matchesWildcard(last, name) && !isHiddenName(name) && find(hostPath) == nullptr &&
             realFacts(hostPath).regular;
    });
  }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& /*permissionsFrom*/) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const ResolvedPath file = resolveDosPath(path, environment_);
    const bool writing = mode != OpenMode::read;
    if (Entry* entry = find(file.hostPath)) {
      if (entry->contents) {
        if (writing && entry->readOnly) fail(code::pathFileAccessError);
        if (mode == OpenMode::create) entry->contents = emptyContents();
        return std::make_unique<OverlayFile>(entry->contents);
      }
      if (mode == OpenMode::read || mode == OpenMode::readWrite) fail(code::fileNotFound);
      return std::make_unique<OverlayFile>(add(file, emptyContents(), false).contents);
    }
    if (!writing) return real_.open(path, mode);
    if (file.exists) {
      const RealFacts facts = realFacts(file.hostPath);
      if (!facts.regular || facts.readOnly) fail(code::pathFileAccessError);
      auto contents =
          mode == OpenMode::create ? emptyContents() : std::make_shared<Contents>(real_, path);
      return std::make_unique<OverlayFile>(add(file, std::move(contents), false).contents);
    }
    if (mode == OpenMode::readWrite || !file.directoryExists) failMissing(file);
    return std::make_unique<OverlayFile>(add(file, emptyContents(), false).contents);
  }

  void remove(const std::string& path) override {
    if (hasWildcard(path)) fail(code::badFileNameForm);
    const ResolvedPath file = resolveDosPath(path, environment_);
    if (Entry* entry = find(file.hostPath)) {
      if (!entry->contents) fail(code::fileNotFound);
      if (entry->readOnly) fail(code::pathFileAccessError);
      entry->contents.reset();
      return;
    }
    if (!file.exists) failMissing(file);
    const RealFacts facts = realFacts(file.hostPath);
    if (isHiddenName(file.name) || !facts.regular || facts.readOnly) {
      fail(code::pathFileAccessError);
    }
    add(file, nullptr, false);
  }

  void rename(const std::string& from, const std::string& to, Spelling spelling) override {
    if (hasWildcard(from) || hasWildcard(to)) fail(code::badFileNameForm);
    const ResolvedPath source = resolveDosPath(from, environment_);
    std::shared_ptr<Contents> contents;
    bool readOnly = false;
    if (Entry* entry = find(source.hostPath)) {
      if (!entry->contents) fail(code::fileNotFound);
      contents = entry->contents;
      readOnly = entry->readOnly;
    } else {
      if (!source.exists) failMissing(source);
      contents = std::make_shared<Contents>(real_, from);
      readOnly = realFacts(source.hostPath).readOnly;
    }
    ResolvedPath target = resolveDosPath(to, environment_);
    const Entry* taken = find(target.hostPath);
    if (taken ? taken->contents != nullptr : target.exists) fail(code::fileAlreadyExists);
    if (!target.directoryExists) fail(code::pathNotFound);
    if (spelling == Spelling::exact) {
      // As the real rename does: the new entry takes the last component just as written.
      const HostPath written = mapDosPath(to, environment_);
      if (!written.components.empty()) {
        target.name = written.components.back();
        target.hostPath = joinHostPath(target.directory, target.name);
      }
    }
    add(source, nullptr, false);
    add(target, std::move(contents), readOnly);
  }

  std::string hostPath(const std::string& path) override { return real_.hostPath(path); }

  void syncDirectory(const std::string& /*path*/) override {}

  void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                 uint64_t length) override {
    copyThroughBuffer(from, fromOffset, to, toOffset, length);
  }

 private:
  [[noreturn]] static void failMissing(const ResolvedPath& path) {
    fail(path.directoryExists ? code::fileNotFound : code::pathNotFound);
  }

  std::shared_ptr<Contents> emptyContents() { return std::make_shared<Contents>(real_, ""); }

  Entry* find(const std::string& hostPath) {
    auto found = entries_.find(hostPath);
    return found == entries_.end() ? nullptr : &found->second;
  }

  Entry& add(const ResolvedPath& file, std::shared_ptr<Contents> contents, bool readOnly) {
    Entry& entry = entries_[file.hostPath];
    entry = Entry{std::move(contents), readOnly, file.directory, file.name};
    return entry;
  }

  FileSystem& real_;
  const Environment& environment_;
  std::map<std::string, Entry> entries_;  // by host path
};

}  // namespace

std::unique_ptr<FileSystem> makeRecordingFileSystem(FileSystem& real,
                                                    const Environment& environment) {
  return std::make_unique<RecordingFileSystem>(real, environment);
}

}  // namespace keldran
