// A file system that passes every call to another one: the base of the file systems put in
// front of the real one (the preview's recording file system, the tests' and the tools' own),
// each of which overrides only what it changes.
#pragma once

#include <memory>
#include <string>

#include "io/file_system.h"
#include "io/own_files.h"

namespace keldran {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  bool exists(const std::string& pattern) override { return inner_.exists(pattern); }
  bool existsAfresh(const std::string& pattern) override { return inner_.existsAfresh(pattern); }
  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& permissionsFrom) override {
    return inner_.open(path, mode, permissionsFrom);
  }
  bool entryExists(const std::string& path) override { return inner_.entryExists(path); }
  void remove(const std::string& path) override { inner_.remove(path); }
  // A file system in front of the real one deletes and moves at once, by its own remove() and
  // moveFile().
  void removeSoon(const std::string& path, Beside /*kind*/) override { remove(path); }
  uint64_t moveSoon(const std::string& from, const std::string& to, Spelling spelling) override {
    return moveFile(from, to, spelling);
  }
  std::vector<StepFailure> finishBeside(Beside kind) override { return inner_.finishBeside(kind); }
  void rename(const std::string& from, const std::string& to, Spelling spelling) override {
    inner_.rename(from, to, spelling);
  }
  uint64_t moveFile(const std::string& from, const std::string& to, Spelling spelling) override {
    return inner_.moveFile(from, to, spelling);
  }
  std::string hostPath(const std::string& path) override { return inner_.hostPath(path); }
  void replace(const std::string& from, const std::string& to, Spelling spelling) override {
    inner_.replace(from, to, spelling);
  }
  bool link(const std::string& from, const std::string& to, Spelling spelling) override {
    return inner_.link(from, to, spelling);
  }
  DirectoryLock lockDirectory(const std::string& path) override {
    return inner_.lockDirectory(path);
  }
  DirectoryLock::Kind probeDirectoryLock(const std::string& path) override {
    return inner_.probeDirectoryLock(path);
  }
  void syncDirectory(const std::string& path) override { inner_.syncDirectory(path); }
  // The inner file system gets its own files: those that files of this one stand in front of.
  void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                 uint64_t length) override {
    inner_.copyRange(innerOf(from), fromOffset, innerOf(to), toOffset, length);
  }
  EntryDescription describe(const std::string& path, Spelling spelling) override {
    return inner_.describe(path, spelling);
  }
  std::optional<FileIdentity> identity(const std::string& path) override {
    return inner_.identity(path);
  }
  void makeDirectory(const std::string& path) override { inner_.makeDirectory(path); }
  void keepListing(const std::string& path) override { inner_.keepListing(path); }

 protected:
  // A file of this file system in front of a file of the inner one, to which it passes every
  // call that it does not override.
  class ForwardingFile : public File {
   public:
    ForwardingFile(ForwardingFileSystem& owner, std::unique_ptr<File> inner)
        : owner_(owner), inner_(std::move(inner)) {
      owner_.files_.add(*this);
    }
    ~ForwardingFile() override { owner_.files_.remove(*this); }
    ForwardingFile(const ForwardingFile&) = delete;
    ForwardingFile& operator=(const ForwardingFile&) = delete;

    uint64_t length() override { return inner_->length(); }
    size_t readAt(uint64_t offset, uint8_t* data, size_t size) override {
      return inner_->readAt(offset, data, size);
    }
    void writeAt(uint64_t offset, const uint8_t* data, size_t size) override {
      inner_->writeAt(offset, data, size);
    }
    void append(const uint8_t* data, size_t size) override { inner_->append(data, size); }
    void truncate(uint64_t length) override { inner_->truncate(length); }
    void sync() override { inner_->sync(); }
    void close() override { inner_->close(); }

    File& inner() { return *inner_; }

   private:
    ForwardingFileSystem& owner_;
    std::unique_ptr<File> inner_;
  };

  FileSystem& inner() { return inner_; }

  // The inner file of one of this file system's forwarding files; any other file as it is.
  File& innerOf(File& file) {
    ForwardingFile* own = files_.find(file);
    return own != nullptr ? own->inner() : file;
  }

 private:
  FileSystem& inner_;
  OwnFiles<ForwardingFile> files_;
};

}  // namespace keldran
