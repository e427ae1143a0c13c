#include "platform/directory_cache.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "platform/host_error.h"

namespace keldran {

namespace {

char foldLetter(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Orders names by their letters folded to lower case, as unsigned bytes.
int compareFolded(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(foldLetter(a[i]));
    const auto y = static_cast<unsigned char>(foldLetter(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

EntryKind kindOf(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::regular;
    case DT_DIR:
      return EntryKind::directory;
    case DT_LNK:
      return EntryKind::link;
    case DT_UNKNOWN:
      return EntryKind::unknown;
    default:
      return EntryKind::other;
  }
}

}  // namespace

DirectoryListing::DirectoryListing(std::vector<std::string> names, std::vector<EntryKind> kinds) {
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // std::string compares as unsigned bytes, the order the case-insensitive tie-break wants.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  names_.reserve(names.size());
  kinds_.reserve(names.size());
  for (size_t i : order) {
    names_.push_back(std::move(names[i]));
    kinds_.push_back(kinds[i]);
  }
  index();
}

void DirectoryListing::index() {
  folded_.resize(names_.size());
  std::iota(folded_.begin(), folded_.end(), uint32_t{0});
  // Stable, so names that fold alike stay in byte order and the first of them is the match.
  std::stable_sort(folded_.begin(), folded_.end(),
                   [&](uint32_t a, uint32_t b) { return compareFolded(names_[a], names_[b]) < 0; });
}

std::optional<size_t> DirectoryListing::find(std::string_view written) const {
  auto exact =
      std::lower_bound(names_.begin(), names_.end(), written,
                       [](const std::string& name, std::string_view w) { return name < w; });
  if (exact != names_.end() && *exact == written) {
    return static_cast<size_t>(exact - names_.begin());
  }
  auto folded = std::lower_bound(
      folded_.begin(), folded_.end(), written,
      [&](uint32_t index, std::string_view w) { return compareFolded(names_[index], w) < 0; });
  if (folded != folded_.end() && compareFolded(names_[*folded], written) == 0) return *folded;
  return std::nullopt;
}

void DirectoryListing::add(const std::string& name, EntryKind kind) {
  auto at = std::lower_bound(names_.begin(), names_.end(), name);
  if (at != names_.end() && *at == name) {
    kinds_[static_cast<size_t>(at - names_.begin())] = kind;
    return;
  }
  const auto position = static_cast<uint32_t>(at - names_.begin());
  names_.insert(at, name);
  kinds_.insert(kinds_.begin() + position, kind);
  // The names from the new one on have moved up by one; the new one goes where its folded
  // spelling and then its byte order put it.
  for (uint32_t& index : folded_) {
    if (index >= position) ++index;
  }
  const auto place = std::upper_bound(
      folded_.begin(), folded_.end(), position, [&](uint32_t added, uint32_t index) {
        const int order = compareFolded(names_[added], names_[index]);
        return order < 0 || (order == 0 && added < index);
      });
  folded_.insert(place, position);
}

void DirectoryListing::remove(std::string_view name) {
  auto at = std::lower_bound(names_.begin(), names_.end(), name,
                             [](const std::string& n, std::string_view w) { return n < w; });
  if (at == names_.end() || *at != name) return;
  const auto position = static_cast<uint32_t>(at - names_.begin());
  names_.erase(at);
  kinds_.erase(kinds_.begin() + position);
  // The folded order of the others stands; only the indices above the gap move down by one.
  folded_.erase(std::find(folded_.begin(), folded_.end(), position));
  for (uint32_t& index : folded_) {
    if (index > position) --index;
  }
}

DirectoryRead readDirectory(const std::string& directory) {
  DirectoryRead result;
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return result;
    result.exists = true;
    // A directory that may be searched but not listed still finds names spelled as on disk.
    if (errno == EACCES || errno == EPERM) return result;
    failWithError(errno, directory, "read the directory");
  }
  result.exists = result.readable = true;
  std::vector<std::string> names;
  std::vector<EntryKind> kinds;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
    kinds.push_back(kindOf(entry->d_type));
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) failWithError(error, directory, "read the directory");
  result.listing = DirectoryListing(std::move(names), std::move(kinds));
  return result;
}

const DirectoryRead& DirectoryCache::read(const std::string& directory) {
  auto found = reads_.find(directory);
  if (found != reads_.end()) return found->second;
  // Read before inserting, so a failed read leaves nothing behind and is tried again next time.
  DirectoryRead fresh = readDirectory(directory);
  return reads_.emplace(directory, std::move(fresh)).first->second;
}

void DirectoryCache::added(const std::string& directory, const std::string& name, EntryKind kind) {
  auto found = reads_.find(directory);
  if (found != reads_.end() && found->second.readable) found->second.listing.add(name, kind);
  // A directory made by the program is not known to be a directory until it is read afresh.
  std::string below = directory;
  if (below.empty() || below.back() != '/') below += '/';
  reads_.erase(below + name);
}

void DirectoryCache::removed(const std::string& directory, const std::string& name) {
  auto found = reads_.find(directory);
  if (found != reads_.end() && found->second.readable) found->second.listing.remove(name);
}

}  // namespace keldran
