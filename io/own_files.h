// The files a file system has opened and not yet destroyed, kept by their address, so that a
// call handed two files (a bulk copy) can tell its own from others, and reach what it knows of
// them, without a cast.
#pragma once

#include <unordered_map>

#include "io/file_system.h"

namespace keldran {

template <typename Own>
class OwnFiles {
 public:
  // Each file of the file system adds itself when it is made and removes itself when it goes;
  // the file system must outlive its files.
  void add(Own& file) { byAddress_[&file] = &file; }
  void remove(const Own& file) { byAddress_.erase(&file); }

  // The file system's own file `file` is, or null for a file of another.
  Own* find(const File& file) const {
    const auto found = byAddress_.find(&file);
    return found == byAddress_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<const File*, Own*> byAddress_;
};

}  // namespace keldran
