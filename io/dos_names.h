// DOS's rules for names, the same on every host: letter case (only A-Z and a-z fold), the
// wildcards "*" and "?", and the spelling a new entry of a directory gets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldran {

// Comparisons that fold only the letters A-Z and a-z.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);
std::string lowerCaseName(std::string_view name);

bool hasWildcard(std::string_view name);
// "*" stands for any run of characters, "?" for any one; letters match either case. A pattern
// that ends in ".*" also matches a name without an extension, so "*.*" matches every name.
bool matchesWildcard(std::string_view pattern, std::string_view name);

// The entry of `names` that `written` refers to: the exact spelling, else the first name in byte
// order that differs only in letter case.
std::optional<std::string> matchingName(std::string_view written,
                                        const std::vector<std::string>& names);

// The name an entry `written` gets in a directory holding `names`: the spelling of an entry of
// that name, else the case the directory's names share, else as written.
std::string newEntryName(std::string_view written, const std::vector<std::string>& names);

}  // namespace keldran
