#include "tests/support/fault_file_system.h"

#include "io/failure.h"

namespace keldran::testing {

namespace {

class FaultFile : public File {
 public:
  FaultFile(FaultFileSystem& owner, std::unique_ptr<File> inner, std::string name)
      : owner_(owner), inner_(std::move(inner)), name_(std::move(name)) {}

  File& inner() { return *inner_; }

  uint64_t length() override { return inner_->length(); }
  size_t readAt(uint64_t offset, uint8_t* data, size_t size) override {
    return inner_->readAt(offset, data, size);
  }
  void writeAt(uint64_t offset, const uint8_t* data, size_t size) override {
    owner_.step("write " + name_);
    inner_->writeAt(offset, data, size);
  }
  void truncate(uint64_t length) override {
    owner_.step("truncate " + name_);
    inner_->truncate(length);
  }
  void sync() override {
    owner_.step("sync " + name_);
    inner_->sync();
  }
  void close() override { inner_->close(); }

 private:
  FaultFileSystem& owner_;
  std::unique_ptr<File> inner_;
  std::string name_;
};

File& innerOf(File& file) {
  auto* fault = dynamic_cast<FaultFile*>(&file);
  return fault != nullptr ? fault->inner() : file;
}

}  // namespace

void FaultFileSystem::step(const std::string& description) {
  ++count_;
  trace_.push_back(description);
  if (hook_) hook_(description);
  if (count_ == failAt_) fail(failCode_);
}

std::unique_ptr<File> FaultFileSystem::open(const std::string& path, OpenMode mode,
                                            const std::string& permissionsFrom) {
  if (mode == OpenMode::create || mode == OpenMode::append) step("open " + path);
  return std::make_unique<FaultFile>(*this, inner_.open(path, mode, permissionsFrom), path);
}

void FaultFileSystem::remove(const std::string& path) {
  step("remove " + path);
  inner_.remove(path);
}

void FaultFileSystem::rename(const std::string& from, const std::string& to, Spelling spelling) {
  step("rename " + from + " " + to);
  inner_.rename(from, to, spelling);
}

void FaultFileSystem::replace(const std::string& from, const std::string& to, Spelling spelling) {
  step("replace " + from + " " + to);
  inner_.replace(from, to, spelling);
}

bool FaultFileSystem::link(const std::string& from, const std::string& to, Spelling spelling) {
  step("link " + from + " " + to);
  return inner_.link(from, to, spelling);
}

void FaultFileSystem::syncDirectory(const std::string& path) {
  step("syncdir " + path);
  inner_.syncDirectory(path);
}

void FaultFileSystem::copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                                uint64_t length) {
  step("copy");
  inner_.copyRange(innerOf(from), fromOffset, innerOf(to), toOffset, length);
}

}  // namespace keldran::testing
