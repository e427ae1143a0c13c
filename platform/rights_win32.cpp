// The rights of the process on a Windows host. Windows has no root account that a job from the
// scheduler runs as and then hands over: the program runs with the rights of the account that
// starts it and switches to no other, so it is never root, names no owner, and finds no
// directory that it must leave alone for being changeable by others.

#include "io/failure.h"
#include "platform/platform.h"

namespace keldran {

namespace {

class WindowsRights final : public Rights {
 public:
  bool isRoot() override { return false; }

  std::optional<EntryOwner> ownerOf(const std::string& /*path*/) override { return std::nullopt; }

  std::optional<EntryOwner> ownerOfDirectoryOf(const std::string& /*path*/) override {
    return std::nullopt;
  }

  std::string directoryOthersMayChange(const std::string& /*path*/) override { return {}; }

  // Only asked of a process that is root, which this one never is.
  void becomeOwner(const EntryOwner& /*owner*/) override { fail(code::permissionDenied); }
};

}  // namespace

std::unique_ptr<Rights> makeRealRights(FileSystem& /*files*/, DirectoryCache& /*listings*/) {
  return std::make_unique<WindowsRights>();
}

}  // namespace keldran
