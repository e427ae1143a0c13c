// Whose rights the process acts with: whether it is root, who owns an entry, whether only root
// may change a directory, and the switch to another account.
//
// Paths are DOS paths as the FileSystem takes them, mapped through the same environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace keldran {

struct EntryOwner {
  uint32_t user = 0;
  uint32_t group = 0;
};

class Rights {
 public:
  virtual ~Rights() = default;

  // True while the process acts with root's rights.
  virtual bool isRoot() = 0;

  // The owner of the entry `path` names (a symlink itself, not what it points at); nothing when
  // there is no such entry.
  virtual std::optional<EntryOwner> ownerOf(const std::string& path) = 0;

  // The owner of the directory that holds `path` (a symlink to it followed); nothing when it
  // does not exist.
  virtual std::optional<EntryOwner> ownerOfDirectoryOf(const std::string& path) = 0;

  // The host path of the first directory, from the one that holds `path` up to "/", that anyone
  // but root may change: each is owned by root without a group or other write bit, or, above the
  // first, owned by root with the sticky bit. Empty when there is none. Each directory is looked
  // at once for the life of this object.
  virtual std::string directoryOthersMayChange(const std::string& path) = 0;

  // The host path of the file `path` names when anyone but root may change it (it, or what a
  // symlink there leads to, is not root's or has a group or other write bit); empty when only
  // root may, or when there is no such file. A host without owners and mode bits has nothing to
  // say here.
  virtual std::string fileOthersMayChange(const std::string& /*path*/) { return {}; }

  // Takes the rights of `owner` for good: the account's own groups (its initgroups groups, or
  // none without an account entry), a group (the owner's group when the account is a member of
  // it, else the account's primary group, 65534 without an account entry; never root's), then
  // the user. Fails, with whatever was switched left so, when any call fails or root's rights
  // could be taken back.
  virtual void becomeOwner(const EntryOwner& owner) = 0;

  // The group a file made now beside `path` gets, where it may differ from the group of the file
  // it replaces: the process's group, or the directory's where that hands its group on. Nothing
  // where a new file keeps the owner of the file it is made from (root gives it that owner) and
  // on a host without owners.
  virtual std::optional<uint32_t> groupOfNewFile(const std::string& /*path*/) {
    return std::nullopt;
  }

  // The name of `group`, for a message; empty when it has none.
  virtual std::string groupName(uint32_t /*group*/) { return {}; }

  // The name of the account `user`, for a message; empty when it has none.
  virtual std::string userName(uint32_t /*user*/) { return {}; }
};

}  // namespace keldran
