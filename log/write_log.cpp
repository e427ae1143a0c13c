/*
 * Adds stamped lines to the log and keeps log trouble from ending the run. Both writeLog and
 * writeOwedLogLines end in writeLogLines, which cuts an old end-of-file mark once and then appends
 * the lines. The owed variant first reads back the end of the log and skips the leading texts it
 * finds there, so a repeated call does not double them. The stamp lengths used in that comparison
 * must agree with what logLine builds.
 */
#include "log/write_log.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string>

#include "io/failure.h"
#include "io/text.h"
#include "run/active_node.h"
#include "run/safety.h"
#include "run/warnings.h"

namespace keldran {

namespace {

constexpr uint8_t ctrlZ = 26;
constexpr size_t ctrlZSearchLength = 128;
// Two blanks in front let month m start at 3 * m - 1: January at 2, December at 35.
constexpr std::string_view monthNames = "  JanFebMarAprMayJunJulAugSepOctNovDec";

std::string twoDigits(int value) {
  return zeroPadded(static_cast<uint64_t>(value), 2);
}

std::string logLine(LogStyle style, const LocalTime& now, std::string_view text) {
  std::string time =
      twoDigits(now.hour) + ":" + twoDigits(now.minute) + ":" + twoDigits(now.second);
  std::string line = "* ";
  if (style == LogStyle::shortLines) {
    line += time + "  Keld: ";
  } else {
    // Kept within 1 to 12, since a month of 0 would put the substr start far outside the names and
    // throw.
    int month = std::clamp(now.month, 1, 12);
    line += twoDigits(now.day) + " " + std::string(monthNames.substr(3 * month - 1, 3)) + " " +
            time + " KELD ";
  }
  line += text;
  line += "\r\n";
  return line;
}

// Before the first line of a burst: an end-of-file mark among the last 128 bytes is cut off
// with whatever follows it, so that the lines go where the mark stood.
void cutEndOfFileMark(File& log) {
  uint64_t length = log.length();
  uint64_t tailStart = length > ctrlZSearchLength ? length - ctrlZSearchLength : 0;
  std::array<uint8_t, ctrlZSearchLength> tail{};
  size_t got = log.readAt(tailStart, tail.data(), static_cast<size_t>(length - tailStart));
  auto mark = std::find(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(got), ctrlZ);
  if (mark == tail.begin() + static_cast<std::ptrdiff_t>(got)) return;
  // In a log of 1000 bytes the tail starts at 872; a mark at index 118 cuts the file to 990 bytes.
  // The first mark in the tail decides, so later ones go with it.
  log.truncate(tailStart + static_cast<uint64_t>(mark - tail.begin()));
}

// How many of `texts`, in order, stand as lines of `log` (lines may stand between them).
size_t linesAlreadyWritten(LogStyle style, std::string_view log,
                           std::span<const std::string> texts) {
  // The length of what logLine puts before the text: "* ", the time and "  Keld: " make 2 + 8 + 8
  // = 18; the long form has 7 for day and month and 6 for " KELD ", so 2 + 7 + 8 + 6 = 23. A
  // change there needs the same change here.
  const size_t stamp = style == LogStyle::shortLines ? 18 : 23;
  size_t found = 0;
  while (!log.empty() && found < texts.size()) {
    const size_t end = log.find("\r\n");
    const std::string_view line = log.substr(0, end);
    log = end == std::string_view::npos ? std::string_view{} : log.substr(end + 2);
    // The size test comes first because substr throws when it starts past the end. One log line
    // matches at most one text, so two equal texts need two lines.
    if (line.size() >= stamp && line.starts_with("* ") && line.substr(stamp) == texts[found]) {
      ++found;
    }
  }
  return found;
}

}  // namespace

void writeOwedLogLines(Run& run, const Settings& settings, std::span<const std::string> texts,
                       uint64_t from) {
  LocationScope here{Location::log};
  if (settings.logFile.empty()) return;
  // Stays 0 when there is no log or it cannot be read, and then all the texts are written.
  size_t written = 0;
  try {
    FileSystem& files = run.host.files;
    if (files.exists(settings.logFile)) {
      std::unique_ptr<File> log = files.open(settings.logFile, OpenMode::read);
      const uint64_t length = log->length();
      // Cutting an end-of-file mark can take up to 128 bytes off the log before lines are added,
      // so they may begin that far before `from`: for 5000 the search starts at 4872.
      const uint64_t start = from > ctrlZSearchLength ? from - ctrlZSearchLength : 0;
      if (start < length) {
        std::string tail(static_cast<size_t>(length - start), '\0');
        // Shortened to the bytes really read, so that no filler zeros are compared.
        tail.resize(log->readAt(start, reinterpret_cast<uint8_t*>(tail.data()), tail.size()));
        written = linesAlreadyWritten(settings.logStyle, tail, texts);
      }
      log->close();
    }
  } catch (const StepFailure&) {
  } catch (const std::bad_alloc&) {
  }
  writeLogLines(run, settings, texts.subspan(written));
}

void writeLog(Run& run, const Settings& settings, std::string_view text) {
  const std::string line(text);
  writeLogLines(run, settings, std::span(&line, 1));
}

void writeLogLines(Run& run, const Settings& settings, std::span<const std::string> texts) {
  LocationScope here{Location::log};
  if (settings.logFile.empty() || texts.empty()) return;
  FileSystem& files = run.host.files;
  try {
    if (activeNodePresent(files, settings)) return;
    if (!mayChangeIn(run, settings.logFile, "the log is not written while running as root")) {
      return;
    }
    auto log = files.open(settings.logFile, OpenMode::append);
    cutEndOfFileMark(*log);
    for (const std::string& text : texts) {
      // The clock is read for each line, so lines of one burst can carry different times.
      const std::string line = logLine(settings.logStyle, run.host.clock.now(), text);
      log->append(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    log->close();
  } catch (const StepFailure& failure) {
    // A log that cannot be written never disturbs the run; the sysop is told once.
    if (!run.warnings.logWarned) {
      // Set before the warning goes out, so that another log failure met while warning would not
      // warn again.
      run.warnings.logWarned = true;
      warnOfFailure(run, failure, settings.logFile, "the run goes on without its log");
    }
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace keldran
