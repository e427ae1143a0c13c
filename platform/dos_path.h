// How a DOS path names a file on this host.
//
// A leading drive "X:" (either case) stands for the directory in the environment variable
// KELDRAN_DRIVE_X when that is set and not empty; otherwise the drive is dropped and the path is
// taken from "/". Without a drive a path is absolute when it starts with a separator, else it is
// relative to the current directory. "\" and "/" both separate components.
//
// Each component is then looked up without regard to the case of its letters: the exact spelling
// wins, otherwise the first entry in byte order whose name differs only in case. A name that
// matches no entry is new; it is made in lower case in a directory whose names (those with
// letters) are all in lower case, in upper case where they are all in upper case, and as
// written otherwise, so a tree keeps the case it has.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/directory_cache.h"
#include "io/dos_names.h"
#include "io/environment.h"

namespace keldran {

// A DOS path split for the host: the directory it starts from and the components below it.
struct HostPath {
  std::string root;  // "/", a drive's directory taken from the environment, or "." (current)
  std::vector<std::string> components;
};

HostPath mapDosPath(std::string_view dosPath, const Environment& environment);

// `directory` + "/" + `name`, without doubling a separator.
std::string joinHostPath(const std::string& directory, std::string_view name);

// The host directory that holds `hostPath`: "." for a bare name, "/" for an entry of the root.
std::string parentHostPath(const std::string& hostPath);

// `hostPath` from the root: a relative one taken from `workingDirectory`, and without the "."
// components that the current directory and a DOS path's "." bring in ("..": kept).
std::string absoluteHostPath(const std::string& hostPath, const std::string& workingDirectory);

// Reads the entries of `directory` afresh. Any other reason it cannot be read than its absence
// or a refusal to list it fails with that reason's code.
DirectoryRead readDirectory(const std::string& directory);

// The read of `directory` that `cache` keeps, read first when it keeps none. A failed read
// keeps nothing, so it is tried again next time.
const DirectoryRead& listingOf(DirectoryCache& cache, const std::string& directory);

// Where a DOS path leads on the host.
struct ResolvedPath {
  std::string hostPath;   // the entry found, or where a new entry of that name goes
  std::string directory;  // the host directory that holds it
  std::string name;       // its last component as it is (or is to be) on the host
  bool exists = false;    // an entry (of any kind) is there
  bool directoryExists = false;
  EntryKind kind = EntryKind::unknown;  // what the listing says the entry is
};

// Resolves every component through the listings kept in `cache`: a directory is read the first
// time a lookup needs it, and later lookups in it cost no system call. A missing last component
// is given the name a new entry would get only when `forCreating` is set; otherwise it stays as
// written, so looking up names that are not there never costs a pass over the directory's names.
// A directory that cannot be read for another reason than its absence fails with that reason's
// code.
ResolvedPath resolveHostPath(const HostPath& path, DirectoryCache& cache, bool forCreating);
ResolvedPath resolveDosPath(std::string_view dosPath, const Environment& environment,
                            DirectoryCache& cache, bool forCreating);

// The same with every directory read afresh, a new entry named as it would be made.
ResolvedPath resolveDosPath(std::string_view dosPath, const Environment& environment);

}  // namespace keldran
