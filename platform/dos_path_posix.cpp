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
char toUpper(char c) {
  return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// An entry of that name is there; a link counts even when it leads nowhere.
bool entryExists(const std::string& hostPath) {
  struct stat status;
  return ::lstat(hostPath.c_str(), &status) == 0;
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
