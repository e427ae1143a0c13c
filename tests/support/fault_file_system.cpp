/*
 * Each changing call first goes through step(), which counts it and may stop it, and only then to
 * the wrapped file system, so an operation made to fail has not touched the files. Opened files
 * come back wrapped in FaultFile, which reports to the same step(), so calls on files and on the
 * file system share one numbering and one trace.
 */
#include "tests/support/fault_file_system.h"

#include "io/failure.h"

namespace keldran::testing {

// Each write, cut and flush of a file is a changing operation of its own.
class FaultFileSystem::FaultFile final : public ForwardingFile {
 public:
  FaultFile(FaultFileSystem& owner, std::unique_ptr<File> inner, std::string name)
      : ForwardingFile(owner, std::move(inner)), owner_(owner), name_(std::move(name)) {}

  void writeAt(uint64_t offset, const uint8_t* data, size_t size) override {
    owner_.step("write " + name_);
    ForwardingFile::writeAt(offset, data, size);
  }
  void append(const uint8_t* data, size_t size) override {
    owner_.step("write " + name_);
    ForwardingFile::append(data, size);
  }
  void truncate(uint64_t length) override {
    owner_.step("truncate " + name_);
    ForwardingFile::truncate(length);
  }
  void sync() override {
    owner_.step("sync " + name_);
    ForwardingFile::sync();
  }

 private:
  FaultFileSystem& owner_;
  std::string name_;
};

// The description enters the trace before the hook and the failure check, so the trace ends with
// the operation that was stopped. The test is for equality, so one operation fails and later ones
// run: after failAt(3, code) the fourth finds count_ at 4. The initial failAt_ of 0 matches
// nothing, as count_ is at least 1 here.
void FaultFileSystem::step(const std::string& description) {
  ++count_;
  trace_.push_back(description);
  if (hook_) hook_(description);
  if (count_ == failAt_) fail(failCode_);
}

std::unique_ptr<File> FaultFileSystem::open(const std::string& path, OpenMode mode,
                                            const std::string& permissionsFrom) {
  // Only modes that can change the tree count; other opens are still wrapped but take no number.
  if (mode == OpenMode::create || mode == OpenMode::append) step("open " + path);
  // The file keeps a reference to this object, which must outlive it.
  return std::make_unique<FaultFile>(*this, inner().open(path, mode, permissionsFrom), path);
}

void FaultFileSystem::remove(const std::string& path) {
  step("remove " + path);
  ForwardingFileSystem::remove(path);
}

void FaultFileSystem::rename(const std::string& from, const std::string& to, Spelling spelling) {
  step("rename " + from + " " + to);
  ForwardingFileSystem::rename(from, to, spelling);
}

void FaultFileSystem::replace(const std::string& from, const std::string& to, Spelling spelling) {
  step("replace " + from + " " + to);
  ForwardingFileSystem::replace(from, to, spelling);
}

uint64_t FaultFileSystem::moveFile(const std::string& from, const std::string& to,
                                   Spelling spelling) {
  step("move " + from + " " + to);
  return ForwardingFileSystem::moveFile(from, to, spelling);
}

void FaultFileSystem::makeDirectory(const std::string& path) {
  step("mkdir " + path);
  ForwardingFileSystem::makeDirectory(path);
}

bool FaultFileSystem::link(const std::string& from, const std::string& to, Spelling spelling) {
  step("link " + from + " " + to);
  return ForwardingFileSystem::link(from, to, spelling);
}

void FaultFileSystem::syncDirectory(const std::string& path) {
  step("syncdir " + path);
  ForwardingFileSystem::syncDirectory(path);
}

void FaultFileSystem::copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                                uint64_t length) {
  step("copy");
  ForwardingFileSystem::copyRange(from, fromOffset, to, toOffset, length);
}

}  // namespace keldran::testing
