// The program's entry point: the host's services, one run, and what is left on the screen.
#include <exception>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/recording_file_system.h"

namespace {

#ifdef KELDRAN_OS2_EDITION
constexpr const keldran::Edition& edition = keldran::os2Edition;
#else
constexpr const keldran::Edition& edition = keldran::dosEdition;
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace keldran;
  try {
    preparePlatform();
    const CommandLine line = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.action) {
      case Action::help:
        return writeStandardOutput(usageText(edition)) ? 0 : failedExit;
      case Action::version:
        return writeStandardOutput(versionText(edition)) ? 0 : failedExit;
      case Action::badOption:
        writeStandardError(badOptionText(edition, line.badOption));
        return failedExit;
      case Action::preview:
      case Action::run:
        break;
    }
    const Environment environment = processEnvironment();
    auto files = makeRealFileSystem(environment);
    if (line.action == Action::preview) {
      // No screen: the report is the whole output, and nothing on disk changes.
      auto recording = makeRecordingFileSystem(*files, environment);
      Console silent(std::function<void(std::string_view)>{});
      const Host host{*recording, systemClock(), silent, environment, edition};
      const Preview preview = previewKeldran(host, line.argument);
      if (!writeStandardOutput(preview.report)) {
        writeStandardError("keldran: the report could not be written to standard output\n");
        return failedExit;
      }
      return preview.exitCode;
    }
    const bool live = standardOutputIsTerminal();
    Console console(live ? [](std::string_view bytes) { writeStandardOutput(bytes); }
                         : std::function<void(std::string_view)>{});
    const Host host{*files, systemClock(), console, environment, edition};
    int exitCode = runKeldran(host, line.argument);
    if (live) {
      console.finish();
    } else if (!writeStandardOutput(console.plainText())) {
      writeStandardError("keldran: the screen could not be written to standard output\n");
      return failedExit;
    }
    return exitCode;
  } catch (const std::exception& error) {
    writeStandardError(std::string("keldran: ") + error.what() + "\n");
  } catch (...) {
    writeStandardError("keldran: unexpected failure\n");
  }
  return failedExit;
}
