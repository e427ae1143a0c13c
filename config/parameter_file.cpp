#include "config/parameter_file.h"

#include <algorithm>
#include <array>

#include "io/bytes.h"
#include "io/failure.h"
#include "io/text.h"

namespace keldran {

namespace {

// Words of the parameter block: the start of the string heap, and the heap offsets of the
// strings the program needs.
constexpr size_t heapBaseOffset = 2;
constexpr size_t userFileOffset = 563;
constexpr size_t logFileOffset = 565;
constexpr size_t offlineReaderOffset = 787;
constexpr size_t areaDataOffset = 823;
constexpr size_t callerLogOffset = 827;

constexpr size_t parameterStringSpan = 255;

}  // namespace

bool locateParameterFile(const Environment& environment, Settings& settings) {
  if (!settings.maxDir.empty()) return true;  // MAXDIR named the file already
  settings.prmPath = upperCase(environmentValue(environment, "MAXIMUS"));
  if (settings.prmPath.empty()) return false;
  // The BBS directory is whatever precedes the file's own name; a value that does not end in the
  // file's name gives no directory, and the later paths are then relative.
  size_t separator = findSeparatedName(settings.prmPath, "MAX.PRM");
  settings.maxDir = separator == std::string::npos ? "" : settings.prmPath.substr(0, separator + 1);
  return true;
}

void readParameterFile(FileSystem& files, Settings& settings) {
  std::unique_ptr<File> file = files.open(settings.prmPath, OpenMode::read);
  std::array<uint8_t, parameterBlockSize> block{};  // a short file leaves the rest at 0
  file->readAt(0, block.data(), block.size());

  // Both words are unsigned 16-bit, so a position can reach 131070; it is taken as it is.
  const uint32_t heapBase = getU16(block, heapBaseOffset);
  auto stringAt = [&](size_t wordOffset) {
    return readParameterString(*file, heapBase + getU16(block, wordOffset));
  };

  if (settings.logFile.empty()) settings.logFile = stringAt(logFileOffset);
  settings.userFileBase = stringAt(userFileOffset);
  settings.callerLogBase = stringAt(callerLogOffset);
  settings.areaDataFile = stringAt(areaDataOffset) + ".DAT";
  settings.olrDataDir = settings.maxDir + stringAt(offlineReaderOffset) + "Dats\\";
  file->close();
}

std::string readParameterString(File& file, uint32_t position) {
  LocationScope here{Location::parameterString};
  std::array<uint8_t, parameterStringSpan> bytes{};  // bytes beyond the end read as 0
  file.readAt(position, bytes.data(), bytes.size());
  auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
  if (end == bytes.end()) fail(code::invalidArgument);
  return std::string(bytes.begin(), end);
}

}  // namespace keldran
