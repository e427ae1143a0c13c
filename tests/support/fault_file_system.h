// A file system that passes every call to another one and can make the n-th changing operation
// fail, or look at the files just before each one: the test seam for proving that no failure
// and no crash at any moment loses the user's data.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/forwarding_file_system.h"

namespace keldran::testing {

class FaultFileSystem : public ForwardingFileSystem {
 public:
  explicit FaultFileSystem(FileSystem& inner) : ForwardingFileSystem(inner) {}

  // The `n`-th changing operation (from 1) fails with `errorCode` instead of running.
  void failAt(int n, int errorCode) {
    failAt_ = n;
    failCode_ = errorCode;
  }
  // Called with the operation's description just before each changing operation runs.
  void beforeEach(std::function<void(const std::string&)> hook) { hook_ = std::move(hook); }
  int operationCount() const { return count_; }
  const std::vector<std::string>& trace() const { return trace_; }

  std::unique_ptr<File> open(const std::string& path, OpenMode mode,
                             const std::string& permissionsFrom) override;
  void remove(const std::string& path) override;
  void rename(const std::string& from, const std::string& to, Spelling spelling) override;
  void replace(const std::string& from, const std::string& to, Spelling spelling) override;
  uint64_t moveFile(const std::string& from, const std::string& to, Spelling spelling) override;
  void makeDirectory(const std::string& path) override;
  bool link(const std::string& from, const std::string& to, Spelling spelling) override;
  void syncDirectory(const std::string& path) override;
  void copyRange(File& from, uint64_t fromOffset, File& to, uint64_t toOffset,
                 uint64_t length) override;

  // Counts one changing operation; fails it when its turn has come.
  void step(const std::string& description);

 private:
  class FaultFile;

  std::function<void(const std::string&)> hook_;
  std::vector<std::string> trace_;
  int count_ = 0;
  int failAt_ = 0;
  int failCode_ = 0;
};

}  // namespace keldran::testing
