// What the real file system of this host would say of an entry, found and looked at without
// changing anything: the host part of the recording file system, one implementation per host.
//
// An entry is named by its key, the host's path of it in a form that is the same for every
// spelling that reaches the same entry, so that a change kept under one spelling is seen under
// another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace keldran {

// Where a DOS path leads on this host.
struct HostEntry {
  std::string key;        // the entry's key (where a new entry of that name would go)
  std::string directory;  // the key of the directory that holds it
  std::string name;       // its last component as on disk, or as a new entry would be named
  std::string written;    // its last component as the DOS path writes it ("" for a bare root)
  bool exists = false;    // an entry of any kind is there
  bool directoryExists = false;
};

// What look-ups keep from one to the next for the life of their owner: on a host where names are
// found by reading directories, the listings already read, so a name costs no scan of its
// directory once that has been read. The real tree is only read through it, never changed, so
// it cannot go stale by the owner's doing.
class HostLookups {
 public:
  virtual ~HostLookups() = default;
};
std::unique_ptr<HostLookups> makeHostLookups();

HostEntry findHostEntry(const std::string& dosPath, const Environment& environment,
                        HostLookups& lookups);

// What stands at a key.
struct EntryFacts {
  bool exists = false;
  bool regular = false;   // a file the real file system opens, writes, renames and deletes
  bool hidden = false;    // never counted as an ordinary file, nor deleted
  bool readOnly = false;  // the real file system will not change it
  bool symlink = false;   // a symlink: deleted itself, never written through
  bool writable = false;  // this process may open it for writing, by its own rights
  bool own = false;       // the entry itself is this process's (or it may act as the owner)
};
EntryFacts entryFacts(const std::string& key, std::string_view name);

// What this process may do, by its own rights, in the directory at `directoryKey`.
struct DirectoryRights {
  bool mayChange = false;       // make, rename and delete entries there
  bool ownEntriesOnly = false;  // rename or delete only entries of its own (another's sticky one)
};
DirectoryRights directoryRights(const std::string& directoryKey);

// The names in the directory at `directoryKey`, as they are on disk; nothing when it cannot be
// read.
std::optional<std::vector<std::string>> directoryNames(const std::string& directoryKey);

// The key of the entry `name` in the directory at `directoryKey`.
std::string entryKey(const std::string& directoryKey, std::string_view name);

// The host's own identity of a file: its device and inode, or its volume and file index.
struct FileId {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};

// What tells whether two host paths (keys, or paths as the sysop writes them) name one entry.
struct EntrySignature {
  std::optional<FileId> entry;   // the entry itself, a link at the name not followed
  std::optional<FileId> target;  // what the path leads to, links followed
  std::optional<FileId> folder;  // the folder that holds it, links followed
  std::string name;              // its last component as the path writes it
};
EntrySignature entrySignature(const std::string& hostPath);

}  // namespace keldran
