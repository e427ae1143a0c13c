// The program's entry point: the host's services, one run, and what is left on the screen.
#include <exception>

#include "driver/run.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/rights.h"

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
    const Environment environment = processEnvironment();
    auto files = makeRealFileSystem(environment);
    auto rights = makeRealRights(environment);
    const bool live = standardOutputIsTerminal();
    Console console(live ? [](std::string_view bytes) { writeStandardOutput(bytes); }
                         : std::function<void(std::string_view)>{});
    const Host host{*files, systemClock(), console, environment, edition, *rights};
    int exitCode = runKeldran(host, commandLineTail(argc, argv));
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
