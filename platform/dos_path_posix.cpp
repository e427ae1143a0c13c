#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/text.h"

namespace keldran {

namespace {

bool isUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool isLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool isLetter(char c) {
  return isUpper(c) || isLower(c);
}
char toLower(char c) {
  return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
char toUpper(char c) {
  return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// An entry of that name is there; a link counts even when it leads nowhere.
bool entryExists(const std::string& hostPath) {
  struct stat status;
  return ::lstat(hostPath.c_str(), &status) == 0;
}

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
               (pattern[p] == '?' || toLower(pattern[p]) == toLower(name[n]))) {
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

// The components [from, to) taken as written below `directory`.
std::string appendAsWritten(std::string directory, const std::vector<std::string>& components,
                            size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) directory = joinHostPath(directory, components[i]);
  return directory;
}

}  // namespace

HostPath mapDosPath(std::string_view dosPath, const Environment& environment) {
  HostPath result;
  size_t position = 0;
  if (dosPath.size() >= 2 && isLetter(dosPath[0]) && dosPath[1] == ':') {
    std::string variable = "KELDRAN_DRIVE_";
    variable += toUpper(dosPath[0]);
    std::string directory = environmentValue(environment, variable);
    result.root = directory.empty() ? "/" : directory;
    position = 2;
  } else {
    result.root = !dosPath.empty() && isPathSeparator(dosPath[0]) ? "/" : ".";
  }
  while (position < dosPath.size()) {
    size_t end = position;
    while (end < dosPath.size() && !isPathSeparator(dosPath[end])) ++end;
    if (end > position) result.components.emplace_back(dosPath.substr(position, end - position));
    position = end + 1;
  }
  return result;
}

std::string joinHostPath(const std::string& directory, std::string_view name) {
  std::string joined = directory;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return toLower(x) == toLower(y);
         });
}

std::string lowerCaseName(std::string_view name) {
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), toLower);
  return lowered;
}

bool hasWildcard(std::string_view name) {
  return name.find_first_of("*?") != name.npos;
}

bool matchesWildcard(std::string_view pattern, std::string_view name) {
  if (globMatches(pattern, name)) return true;
  // As under DOS, "NAME.*" also finds "NAME" without an extension.
  bool anyExtension = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*";
  return anyExtension && name.find('.') == name.npos &&
         globMatches(pattern.substr(0, pattern.size() - 2), name);
}

std::optional<std::string> matchingName(std::string_view written,
                                        const std::vector<std::string>& names) {
  const std::string* best = nullptr;
  for (const std::string& name : names) {
    if (name == written) return name;
    // std::string compares as unsigned bytes, which is the order the tie-break wants.
    if (sameNameIgnoringCase(name, written) && (best == nullptr || name < *best)) best = &name;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

// An entry of that name gives its spelling. Otherwise the directory's names decide, when they
// agree: all lower case gives lower case, all upper case gives upper case (names without letters
// say nothing). An empty directory, or one of mixed names, gives no sign: the name stays as
// written.
std::string newEntryName(std::string_view written, const std::vector<std::string>& names) {
  if (std::optional<std::string> existing = matchingName(written, names)) return *existing;
  bool anyUpper = false;
  bool anyLower = false;
  for (const std::string& name : names) {
    anyUpper = anyUpper || std::any_of(name.begin(), name.end(), isUpper);
    anyLower = anyLower || std::any_of(name.begin(), name.end(), isLower);
  }
  if (anyLower && !anyUpper) return lowerCaseName(written);
  if (anyUpper && !anyLower) return upperCase(written);
  return std::string(written);
}

std::optional<std::vector<std::string>> directoryEntries(const std::string& directory) {
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

ResolvedPath resolveHostPath(const HostPath& path) {
  ResolvedPath result;
  const std::vector<std::string>& components = path.components;
  if (components.empty()) {
    result.hostPath = result.directory = path.root;
    result.exists = result.directoryExists = entryExists(path.root);
    return result;
  }
  size_t count = components.size();
  std::string exact = appendAsWritten(path.root, components, 0, count);
  if (entryExists(exact)) {
    result.hostPath = exact;
    result.directory = appendAsWritten(path.root, components, 0, count - 1);
    result.name = components.back();
    result.exists = result.directoryExists = true;
    return result;
  }

  std::string directory = path.root;
  bool spelledExactly = true;  // every component so far was found as written
  for (size_t i = 0; i < count; ++i) {
    const std::string& written = components[i];
    bool last = i + 1 == count;
    // The whole path missed as written, so its last component need not be tried again.
    if (!(last && spelledExactly) && entryExists(joinHostPath(directory, written))) {
      if (!last) {
        directory = joinHostPath(directory, written);
        continue;
      }
      result = {joinHostPath(directory, written), directory, written, true, true};
      return result;
    }
    std::optional<std::vector<std::string>> names = directoryEntries(directory);
    std::optional<std::string> match;
    if (names) match = matchingName(written, *names);
    if (match && !last) {
      directory = joinHostPath(directory, *match);
      spelledExactly = false;
      continue;
    }
    if (match) {
      result = {joinHostPath(directory, *match), directory, *match, true, true};
    } else if (names && last) {
      std::string name = newEntryName(written, *names);
      result = {joinHostPath(directory, name), directory, name, false, true};
    } else {
      // A directory on the way is missing: the rest stays as written.
      result.hostPath = appendAsWritten(directory, components, i, count);
      result.directory = appendAsWritten(directory, components, i, count - 1);
      result.name = components.back();
    }
    return result;
  }
  return result;
}

ResolvedPath resolveDosPath(std::string_view dosPath, const Environment& environment) {
  return resolveHostPath(mapDosPath(dosPath, environment));
}

}  // namespace keldran
