#include "io/directory_cache.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "io/text.h"

namespace keldran {

namespace {

// A name's letters are folded to lower case (lowerCase); folded names order as unsigned bytes,
// as std::string compares them.

// `name` folded into `buffer` when it fits there (as every name a directory holds does), else
// into `longer`.
std::string_view foldedInto(std::string_view name, std::array<char, 256>& buffer,
                            std::string& longer) {
  if (name.size() > buffer.size()) {
    longer = lowerCase(name);
    return longer;
  }
  for (size_t i = 0; i < name.size(); ++i) buffer[i] = lowerLetter(name[i]);
  return {buffer.data(), name.size()};
}

}  // namespace

DirectoryListing::DirectoryListing(std::vector<std::string> names, std::vector<EntryKind> kinds)
    : names_(std::move(names)), kinds_(std::move(kinds)) {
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
  ordered_.resize(names_.size());
  std::iota(ordered_.begin(), ordered_.end(), uint32_t{0});
  // std::string compares as unsigned bytes, the order the case-insensitive tie-break wants.
  std::sort(ordered_.begin(), ordered_.end(),
            [&](uint32_t a, uint32_t b) { return names_[a] < names_[b]; });
  foldedNames_.clear();
  foldedNames_.reserve(names_.size());
  for (const std::string& name : names_) foldedNames_.push_back(lowerCase(name));
  folded_ = ordered_;
  // Stable, so names that fold alike stay in byte order and the first of them is the match.
  std::stable_sort(folded_.begin(), folded_.end(),
                   [&](uint32_t a, uint32_t b) { return foldedNames_[a] < foldedNames_[b]; });
}

std::vector<uint32_t>::const_iterator DirectoryListing::inOrder(std::string_view name) const {
  return std::lower_bound(ordered_.begin(), ordered_.end(), name,
                          [&](uint32_t index, std::string_view w) { return names_[index] < w; });
}

std::vector<std::string> DirectoryListing::names() const {
  std::vector<std::string> present;
  for (uint32_t i : ordered_) {
    if (present_[i] != 0) present.push_back(names_[i]);
  }
  return present;
}

std::optional<size_t> DirectoryListing::find(std::string_view written) const {
  std::array<char, 256> buffer;
  std::string longer;
  const std::string_view key = foldedInto(written, buffer, longer);
  auto alike = std::lower_bound(folded_.begin(), folded_.end(), key,
                                [&](uint32_t index, std::string_view k) {
                                  return std::string_view(foldedNames_[index]) < k;
                                });
  // The names that fold alike follow one another in byte order: the exact spelling wins, else
  // the first present one matches.
  std::optional<size_t> first;
  for (; alike != folded_.end() && foldedNames_[*alike] == key; ++alike) {
    if (present_[*alike] == 0) continue;
    if (names_[*alike] == written) return *alike;
    if (!first) first = *alike;
  }
  return first;
}

void DirectoryListing::add(const std::string& name, EntryKind kind) {
  const auto at = inOrder(name);
  if (at != ordered_.end() && names_[*at] == name) {
    kinds_[*at] = kind;
    if (present_[*at] == 0) count(name, true);
    present_[*at] = 1;
    return;
  }
  const auto added = static_cast<uint32_t>(names_.size());
  names_.push_back(name);
  foldedNames_.push_back(lowerCase(name));
  kinds_.push_back(kind);
  present_.push_back(1);
  count(name, true);
  ordered_.insert(at, added);
  // Among names that fold alike, the new one goes where its byte order puts it.
  const auto place =
      std::upper_bound(folded_.begin(), folded_.end(), added, [&](uint32_t a, uint32_t index) {
        const int order = foldedNames_[a].compare(foldedNames_[index]);
        return order < 0 || (order == 0 && names_[a] < names_[index]);
      });
  folded_.insert(place, added);
}

void DirectoryListing::remove(std::string_view name) {
  const auto at = inOrder(name);
  if (at == ordered_.end() || names_[*at] != name || present_[*at] == 0) return;
  present_[*at] = 0;
  count(names_[*at], false);
}

void DirectoryCache::forget() {
  std::erase_if(reads_, [&](const auto& read) { return !lasting_.contains(read.first); });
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
