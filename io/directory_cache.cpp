#include "io/directory_cache.h"

#include <algorithm>
#include <numeric>

#include "io/text.h"

namespace keldran {

namespace {

// Orders names by their letters folded to lower case, as unsigned bytes.
int compareFolded(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(lowerLetter(a[i]));
    const auto y = static_cast<unsigned char>(lowerLetter(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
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
  present_.assign(names_.size(), 1);
  index();
}

DirectoryListing::DirectoryListing(std::vector<std::string> names) {
  std::vector<EntryKind> kinds(names.size(), EntryKind::unknown);
  *this = DirectoryListing(std::move(names), std::move(kinds));
}

void DirectoryListing::count(const std::string& name, bool added) {
  const auto tally = [added](size_t& counted) { added ? ++counted : --counted; };
  if (std::any_of(name.begin(), name.end(), isUpperLetter)) tally(namesWithUpper_);
  if (std::any_of(name.begin(), name.end(), isLowerLetter)) tally(namesWithLower_);
}

void DirectoryListing::index() {
  namesWithUpper_ = 0;
  namesWithLower_ = 0;
  for (const std::string& name : names_) count(name, true);
  folded_.resize(names_.size());
  std::iota(folded_.begin(), folded_.end(), uint32_t{0});
  // Stable, so names that fold alike stay in byte order and the first of them is the match.
  std::stable_sort(folded_.begin(), folded_.end(),
                   [&](uint32_t a, uint32_t b) { return compareFolded(names_[a], names_[b]) < 0; });
}

std::vector<std::string> DirectoryListing::names() const {
  std::vector<std::string> present;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (present_[i] != 0) present.push_back(names_[i]);
  }
  return present;
}

std::optional<size_t> DirectoryListing::find(std::string_view written) const {
  auto exact =
      std::lower_bound(names_.begin(), names_.end(), written,
                       [](const std::string& name, std::string_view w) { return name < w; });
  if (exact != names_.end() && *exact == written) {
    const auto at = static_cast<size_t>(exact - names_.begin());
    if (present_[at] != 0) return at;
  }
  auto folded = std::lower_bound(
      folded_.begin(), folded_.end(), written,
      [&](uint32_t index, std::string_view w) { return compareFolded(names_[index], w) < 0; });
  // The names that fold alike follow one another in byte order: the first present one matches.
  for (; folded != folded_.end() && compareFolded(names_[*folded], written) == 0; ++folded) {
    if (present_[*folded] != 0) return *folded;
  }
  return std::nullopt;
}

void DirectoryListing::add(const std::string& name, EntryKind kind) {
  auto at = std::lower_bound(names_.begin(), names_.end(), name);
  const auto position = static_cast<uint32_t>(at - names_.begin());
  if (at != names_.end() && *at == name) {
    kinds_[position] = kind;
    if (present_[position] == 0) count(name, true);
    present_[position] = 1;
    return;
  }
  names_.insert(at, name);
  kinds_.insert(kinds_.begin() + position, kind);
  present_.insert(present_.begin() + position, 1);
  count(name, true);
  // The names from the new one on have moved up by one (none when it comes last, as the names
  // a run gives its own files in turn do); the new one goes where its folded spelling and then
  // its byte order put it.
  if (position + 1 < names_.size()) {
    for (uint32_t& index : folded_) {
      if (index >= position) ++index;
    }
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
  const auto position = static_cast<size_t>(at - names_.begin());
  if (present_[position] == 0) return;
  present_[position] = 0;
  count(*at, false);
}

const DirectoryRead* DirectoryCache::kept(const std::string& directory) const {
  auto found = reads_.find(directory);
  return found == reads_.end() ? nullptr : &found->second;
}

const DirectoryRead& DirectoryCache::keep(const std::string& directory, DirectoryRead read) {
  return reads_.insert_or_assign(directory, std::move(read)).first->second;
}

const DirectoryCache::Canonical* DirectoryCache::canonical(const std::string& directory) const {
  auto found = canonical_.find(directory);
  return found == canonical_.end() ? nullptr : &found->second;
}

const DirectoryCache::Canonical& DirectoryCache::keepCanonical(const std::string& directory,
                                                               Canonical canonical) {
  return canonical_.insert_or_assign(directory, std::move(canonical)).first->second;
}

std::optional<bool> DirectoryCache::onlyRootMayChange(const std::string& directory,
                                                      bool aboveTheFirst) const {
  auto found = onlyRoot_.find(directory);
  if (found == onlyRoot_.end()) return std::nullopt;
  return found->second[aboveTheFirst ? 1 : 0];
}

void DirectoryCache::keepOnlyRootMayChange(const std::string& directory, bool aboveTheFirst,
                                           bool onlyRoot) {
  onlyRoot_[directory][aboveTheFirst ? 1 : 0] = onlyRoot;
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
