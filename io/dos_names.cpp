#include "io/dos_names.h"

#include <algorithm>

#include "io/text.h"

namespace keldran {

namespace {

bool globMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || lowerLetter(pattern[p]) == lowerLetter(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

size_t lastComponentStart(std::string_view path) {
  size_t start = path.size();
  while (start > 0 && !isPathSeparator(path[start - 1])) --start;
  if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
  return start;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerLetter(x) == lowerLetter(y);
         });
}

bool hasWildcard(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c == '*' || c == '?'; });
}

bool matchesWildcard(std::string_view pattern, std::string_view name) {
  if (globMatches(pattern, name)) return true;
  // As under DOS, "NAME.*" also finds "NAME" without an extension.
  bool anyExtension = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*";
  return anyExtension && name.find('.') == name.npos &&
         globMatches(pattern.substr(0, pattern.size() - 2), name);
}

// An entry of that name gives its spelling. Otherwise the directory's names decide, when they
// agree: all lower case gives lower case, all upper case gives upper case (names without letters
// say nothing). An empty directory, or one of mixed names, gives no sign: the name stays as
// written.
std::string newEntryName(std::string_view written, const DirectoryListing& listing) {
  if (const std::optional<size_t> existing = listing.find(written)) return listing.name(*existing);
  return caseRuleName(written, listing);
}

std::string caseRuleName(std::string_view written, const DirectoryListing& listing) {
  const bool anyUpper = listing.anyUpperCase();
  const bool anyLower = listing.anyLowerCase();
  if (anyLower && !anyUpper) return lowerCase(written);
  if (anyUpper && !anyLower) return upperCase(written);
  return std::string(written);
}

}  // namespace keldran
