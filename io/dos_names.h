// DOS's rules for names, the same on every host: where a path's last component begins, letter
// case (only A-Z and a-z fold), the wildcards "*" and "?", and the spelling a new entry of a
// directory gets.
#pragma once

#include <string>
#include <string_view>

#include "io/directory_cache.h"

namespace keldran {

// Where the last component of the DOS path `path` begins: after its last "\" or "/", or after
// the drive of "C:NAME"; 0 for a bare name.
size_t lastComponentStart(std::string_view path);

// Comparisons that fold only the letters A-Z and a-z.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

bool hasWildcard(std::string_view name);
// "*" stands for any run of characters, "?" for any one; letters match either case. A pattern
// that ends in ".*" also matches a name without an extension, so "*.*" matches every name.
bool matchesWildcard(std::string_view pattern, std::string_view name);

// The name an entry `written` gets in a directory whose names are `listing`: the spelling of an
// entry of that name (DirectoryListing::find), else the case the directory's names share, else
// as written.
std::string newEntryName(std::string_view written, const DirectoryListing& listing);

// The name a new entry `written` gets where `listing` holds no entry of that name: the case the
// directory's names share, else as written.
std::string caseRuleName(std::string_view written, const DirectoryListing& listing);

}  // namespace keldran
