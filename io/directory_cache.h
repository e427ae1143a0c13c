// The listings of the host directories a run has read, so that finding a name whatever its
// letter case costs one scan of its directory per step and not one per lookup, and the one rule
// that finds a name in a listing.
//
// A listing is read the first time a lookup needs it (by the host's file system, which reads
// directories where names must be found by reading them) and kept until the cache is forgotten,
// which each step does at its start; the program's own creates, renames and deletes update it. A
// listing that another process makes stale may let a lookup miss a new file or find a deleted one:
// the operation that follows then fails with a clear error, and creates stay exclusive, so a stale
// listing never makes the program write where it would not write otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace keldran {

// What a directory entry is, as far as the listing tells without a look at the entry itself.
enum class EntryKind : uint8_t { unknown, regular, directory, link, other };

// The names of one directory ("." and ".." left out). Each name keeps the index it was given
// when it came, and two orders of the indices are kept: by the names' bytes, and by their letters
// folded. A deleted name stays, marked gone, so that a deletion costs one search and no index
// moves, and a name made again takes its old index; a new name moves only indices, never names.
class DirectoryListing {
 public:
  DirectoryListing() = default;
  DirectoryListing(std::vector<std::string> names, std::vector<EntryKind> kinds);
  // Names of unknown kinds.
  explicit DirectoryListing(std::vector<std::string> names);

  // The entry `written` refers to: the exact spelling, else the first name in byte order that
  // differs only in letter case. A deleted name is never found.
  std::optional<size_t> find(std::string_view written) const;
  const std::string& name(size_t index) const { return names_[index]; }
  EntryKind kind(size_t index) const { return kinds_[index]; }
  // The indices of the entries in byte order of their names; those deleted are not present.
  const std::vector<uint32_t>& inByteOrder() const { return ordered_; }
  bool present(size_t index) const { return present_[index] != 0; }
  // Every name present, in byte order.
  std::vector<std::string> names() const;
  // Whether any name present has an upper-case letter, and any a lower-case one: counted as
  // names come and go, so a new name's spelling costs no look at every name.
  bool anyUpperCase() const { return namesWithUpper_ > 0; }
  bool anyLowerCase() const { return namesWithLower_ > 0; }

  void add(const std::string& name, EntryKind kind);
  void remove(std::string_view name);

 private:
  void index();
  void count(const std::string& name, bool added);

  // The index of `name` in byte order (where it would go when it is not there).
  std::vector<uint32_t>::const_iterator inOrder(std::string_view name) const;

  std::vector<std::string> names_;        // in the order they came
  std::vector<std::string> foldedNames_;  // each name with its letters folded
  std::vector<EntryKind> kinds_;          // the kind of each name
  std::vector<uint8_t> present_;          // 0 for a name deleted since the directory was read
  std::vector<uint32_t> ordered_;         // indices of names_ in byte order
  std::vector<uint32_t> folded_;  // indices of names_ by their letters folded, then byte order
  size_t namesWithUpper_ = 0;
  size_t namesWithLower_ = 0;
};

// What reading a directory gave: nothing when it does not exist or is not a directory, and
// `readable` false when it may not be listed (its names can then only be tried as written).
struct DirectoryRead {
  bool exists = false;
  bool readable = false;
  DirectoryListing listing;
};

// What the run has learnt of the host's directories, by their host path: the reads of them, and
// for the checks of a run as root where each leads and whether only root may change it. One per
// run, shared by everything that looks at the host's tree.
class DirectoryCache {
 public:
  // Where a directory leads: its canonical path (links resolved), or the nearest existing
  // directory above it when it is `missing`.
  struct Canonical {
    std::string path;
    bool missing = false;
  };

  // The read of host directory `directory`, when it is kept.
  const DirectoryRead* kept(const std::string& directory) const;
  // Keeps `read` as the read of `directory`.
  const DirectoryRead& keep(const std::string& directory, DirectoryRead read);

  // The program made, or found made, entry `name` in `directory`.
  void added(const std::string& directory, const std::string& name, EntryKind kind);
  // The program deleted entry `name` of `directory`.
  void removed(const std::string& directory, const std::string& name);

  const Canonical* canonical(const std::string& directory) const;
  const Canonical& keepCanonical(const std::string& directory, Canonical canonical);

  // Whether only root may change `directory`, judged as the first directory of a chain or as
  // one above it.
  std::optional<bool> onlyRootMayChange(const std::string& directory, bool aboveTheFirst) const;
  void keepOnlyRootMayChange(const std::string& directory, bool aboveTheFirst, bool onlyRoot);

  // Drops the reads kept but those of the directories keptAcrossSteps; later lookups read the
  // directories again. Where a directory leads and whether only root may change it stay known
  // for the run: while only root may change a directory and those above it, no one else can
  // change either answer.
  void forget();

  // The read of `directory`, once made, is kept until the cache goes: a directory of the run's
  // own, which only the run changes.
  void keepAcrossSteps(const std::string& directory) { lasting_.insert(directory); }

 private:
  std::unordered_map<std::string, DirectoryRead> reads_;
  std::unordered_set<std::string> lasting_;
  std::unordered_map<std::string, Canonical> canonical_;
  std::unordered_map<std::string, std::array<std::optional<bool>, 2>> onlyRoot_;
};

}  // namespace keldran
