/*
 * Turns a DOS path into a host path in two steps. mapDosPath splits the text into a root and
 * components, asking only the environment; resolveHostPath then walks the components down from
 * that root, matching each against the listing of the directory reached so far. Listings come
 * through listingOf, which asks the cache before the disk. The join, parent and absolute helpers
 * work on text alone, while entryExists and entrySignature ask the system at every call.
 */
#include "platform/dos_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "io/text.h"
#include "platform/host_error.h"
#include "platform/platform.h"

namespace keldran {

namespace {

// An entry of that name is there; a link counts even when it leads nowhere.
bool entryExists(const std::string& hostPath) {
  struct stat status;
  // Any failure of lstat counts as absent, so a name below a directory that may not be searched is
  // reported as not there.
  return ::lstat(hostPath.c_str(), &status) == 0;
}

// `directory` + "/" + `name` in place, without doubling a separator.
void appendHostName(std::string& directory, std::string_view name) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  directory += name;
}

// The components [from, to) taken as written below `directory`.
std::string appendAsWritten(std::string directory, const std::vector<std::string>& components,
                            size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) directory = joinHostPath(directory, components[i]);
  return directory;
}

}  // namespace

const DirectoryRead& listingOf(DirectoryCache& cache, const std::string& directory) {
  if (const DirectoryRead* kept = cache.kept(directory)) return *kept;
  // An absent or unlistable directory is a normal return from readDirectory, so that answer goes
  // into the cache too, not only a full listing.
  return cache.keep(directory, readDirectory(directory));
}

HostPath mapDosPath(std::string_view dosPath, const Environment& environment) {
  HostPath result;
  size_t position = 0;
  if (dosPath.size() >= 2 && isLetter(dosPath[0]) && dosPath[1] == ':') {
    std::string variable = "KELDRAN_DRIVE_";
    variable += upperLetter(dosPath[0]);
    std::string directory = environmentValue(environment, variable);
    result.root = directory.empty() ? "/" : directory;
    // The rest is split below the root whether or not it starts with a separator, so "C:a" and
    // "C:\a" give the same result.
    position = 2;
  } else {
    result.root = !dosPath.empty() && isPathSeparator(dosPath[0]) ? "/" : ".";
  }
  // With n separators there are at most n + 1 components, so the vector never has to grow in the
  // loop.
  result.components.reserve(
      static_cast<size_t>(std::count_if(dosPath.begin() + static_cast<std::ptrdiff_t>(position),
                                        dosPath.end(), isPathSeparator) +
                          1));
  while (position < dosPath.size()) {
    size_t end = position;
    while (end < dosPath.size() && !isPathSeparator(dosPath[end])) ++end;
    // Leading, doubled and trailing separators leave empty parts, which are dropped: "\a\\b\"
    // gives the root "/" and the components a and b.
    if (end > position) result.components.emplace_back(dosPath.substr(position, end - position));
    position = end + 1;
  }
  return result;
}

std::string joinHostPath(const std::string& directory, std::string_view name) {
  std::string joined;
  joined.reserve(directory.size() + 1 + name.size());
  joined = directory;
  appendHostName(joined, name);
  return joined;
}

std::string parentHostPath(const std::string& hostPath) {
  const size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the only slash is at 0, and cutting there would give an empty string instead of the
  // root.
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

std::string absoluteHostPath(const std::string& hostPath, const std::string& workingDirectory) {
  const std::string full = !hostPath.empty() && hostPath[0] == '/'
                               ? hostPath
                               : workingDirectory + "/" + (hostPath.empty() ? "." : hostPath);
  // Rebuilt part by part: "./a//b" taken from "/w" is first "/w/./a//b", then "/w/a/b". A ".."
  // cannot be cancelled against the part before it, because behind a link the parent may be
  // another directory.
  std::string clean;
  for (size_t start = 0; start < full.size();) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string_view part = std::string_view(full).substr(start, end - start);
    if (!part.empty() && part != ".") {
      clean += '/';
      clean += part;
    }
    start = end + 1;
  }
  return clean.empty() ? "/" : clean;
}

EntrySignature entrySignature(const std::string& hostPath) {
  const auto identity = [](const std::string& path, bool follow) -> std::optional<FileId> {
    struct stat status;
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
      return std::nullopt;
    }
    return FileId{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  };
  // An identity stays empty when its stat fails: a link that leads nowhere has an entry but no
  // target, and a new name in an existing folder has only the folder.
  EntrySignature signature;
  signature.entry = identity(hostPath, false);
  signature.target = identity(hostPath, true);
  signature.folder = identity(parentHostPath(hostPath), true);
  // For a bare name find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name.
  signature.name = hostPath.substr(hostPath.find_last_of('/') + 1);
  return signature;
}

ResolvedPath resolveHostPath(const HostPath& path, DirectoryCache& cache, bool forCreating) {
  ResolvedPath result;
  const std::vector<std::string>& components = path.components;
  if (components.empty()) {
    result.hostPath = result.directory = path.root;
    result.exists = result.directoryExists = entryExists(path.root);
    result.kind = EntryKind::directory;
    return result;
  }
  const size_t count = components.size();
  // The components from `i` on do not exist: they stay as written.
  auto missingFrom = [&](const std::string& directory, size_t i) {
    // With "/d" and a, b, c, where a is on disk as A and b is missing, this gives "/d/A/b/c" held
    // by "/d/A/b". directoryExists stays false, which tells a missing directory from a missing
    // last name.
    ResolvedPath missing;
    missing.hostPath = appendAsWritten(directory, components, i, count);
    missing.directory = appendAsWritten(directory, components, i, count - 1);
    missing.name = components.back();
    return missing;
  };

  // Holds the path of the components before `i`, spelled as on disk where a listing gave the name.
  // A file in the middle of a path is appended like a directory; the next round's read then
  // reports it as not existing, which ends in missingFrom.
  std::string directory = path.root;
  for (size_t i = 0; i < count; ++i) {
    const std::string& written = components[i];
    const bool last = i + 1 == count;
    if (written == "." || written == "..") {
      // A "." on the way is the directory itself.
      if (written == "." && !last) continue;
      const std::string asWritten = joinHostPath(directory, written);
      // Listings leave these out; they lead where the host says.
      if (!last) {
        directory = asWritten;
        continue;
      }
      // "." is the directory itself, which the listings already know.
      const bool there =
          written == "." ? listingOf(cache, directory).exists : entryExists(asWritten);
      // The values follow the order of the fields in ResolvedPath; the first three are all
      // strings, so reordering the fields there would swap them without an error.
      result = {asWritten, directory, written, there, true, EntryKind::directory};
      return result;
    }
    const DirectoryRead& read = listingOf(cache, directory);
    if (!read.exists) return missingFrom(directory, i);
    if (!read.readable) {
      const std::string asWritten = joinHostPath(directory, written);
      // A directory that may not be listed finds only names spelled as they are on disk; a
      // last name it does not find is missing from a directory that is there.
      if (!entryExists(asWritten)) {
        if (!last) return missingFrom(directory, i);
        result = {asWritten, directory, written, false, true, EntryKind::unknown};
        return result;
      }
      if (!last) {
        directory = asWritten;
        continue;
      }
      result = {asWritten, directory, written, true, true, EntryKind::unknown};
      return result;
    }
    const DirectoryListing& listing = read.listing;
    const std::optional<size_t> match = listing.find(written);
    if (match && !last) {
      appendHostName(directory, listing.name(*match));
      continue;
    }
    if (match) {
      const std::string& name = listing.name(*match);
      // Existence and kind are taken from the listing with no further system call, so they are as
      // old as the cached read.
      result = {joinHostPath(directory, name), directory, name, true, true, listing.kind(*match)};
    } else if (last) {
      std::string name = forCreating ? caseRuleName(written, listing) : written;
      result = {joinHostPath(directory, name), directory, name, false, true, EntryKind::unknown};
    } else {
      return missingFrom(directory, i);
    }
    return result;
  }
  return result;
}

ResolvedPath resolveDosPath(std::string_view dosPath, const Environment& environment,
                            DirectoryCache& cache, bool forCreating) {
  return resolveHostPath(mapDosPath(dosPath, environment), cache, forCreating);
}

ResolvedPath resolveDosPath(std::string_view dosPath, const Environment& environment) {
  // The cache may end with this call because the result holds its own strings and refers to
  // nothing in it.
  DirectoryCache fresh;
  return resolveDosPath(dosPath, environment, fresh, true);
}

}  // namespace keldran
