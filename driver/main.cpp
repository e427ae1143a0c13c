// The program's entry point: the host's services, one run, what is left on the screen, and the
// lines on standard error that a cron job or a batch file reads.
#include <exception>
#include <string>

#include "driver/command_line.h"
#include "driver/run.h"
#include "io/console.h"
#include "io/failure.h"
#include "io/recording_file_system.h"
#include "platform/new_file.h"
#include "platform/platform.h"
#include "preview/html_page.h"
#include "run/error_text.h"
#include "run/safety.h"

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
    const CommandLine line = parseCommandLine(commandLineArguments(argc, argv));
    switch (line.action) {
      case Action::help:
        return writeStandardOutput(usageText(edition)) == 0 ? 0 : failedExit;
      case Action::version:
        return writeStandardOutput(versionText(edition)) == 0 ? 0 : failedExit;
      case Action::badOption:
        writeErrorLine(edition, badOptionText(edition, line.badOption));
        return failedExit;
      case Action::preview:
      case Action::run:
        break;
    }
    const Environment environment = processEnvironment();
    if (const std::string notice = environmentNotice(environment); !notice.empty()) {
      writeErrorLine(edition, notice);
    }
    DirectoryCache listings;
    auto files = makeRealFileSystem(environment, listings);
    auto rights = makeRealRights(*files, listings);
    if (line.action == Action::preview) {
      // No screen: the report is the whole output, and nothing on disk changes.
      auto recording = makeRecordingFileSystem(*files);
      Console silent;
      const Host host{*recording, systemClock(), silent, environment, edition, *rights, listings};
      const bool withPage = !line.htmlFile.empty();
      // What the run would have written is not needed for the report and the page.
      const Preview preview = previewKeldran(host, line.argument, withPage,
                                             [&recording] { recording->forgetContents(); });
      if (const int error = writeStandardOutput(preview.report); error != 0) {
        writeErrorLine(edition, "the report could not be written to standard output: " +
                                    systemErrorText(error));
        return failedExit;
      }
      if (withPage) {
        // After the run's steps, through the process's own rights: the only file a preview
        // creates or changes. It never lands on a file the run uses, nor replaces a file that
        // is not a page.
        const std::string notWritten = "the page was not written: ";
        if (recording->runUses(entrySignature(line.htmlFile))) {
          writeErrorLine(edition, notWritten + line.htmlFile + ": is a file the run uses");
          return failedExit;
        }
        try {
          const NewFileRefusal refusal = writeNewFileAtomically(line.htmlFile, preview.page,
                                                                {pageBeginning, rights->isRoot()});
          switch (refusal.reason) {
            case NewFileRefusal::Reason::none:
              break;
            case NewFileRefusal::Reason::notReplaceable:
              writeErrorLine(edition, notWritten + line.htmlFile +
                                          ": exists and is not a page written by " +
                                          std::string(edition.programName));
              return failedExit;
            case NewFileRefusal::Reason::othersMayChange:
              writeErrorLine(edition, notWritten + unsafeDirectoryAdvice(refusal.hostPath));
              return failedExit;
          }
        } catch (const StepFailure& failure) {
          writeErrorLine(edition, notWritten + hostFailureText(failure));
          return failedExit;
        }
      }
      return preview.exitCode;
    }
    const bool live = standardOutputIsTerminal();
    // The first failure to write the screen; the run goes on and keeps its own exit code.
    int screenError = 0;
    const std::unique_ptr<Terminal> terminal = live ? standardOutputTerminal(screenError) : nullptr;
    Console console(terminal.get());
    const Host host{*files, systemClock(), console, environment, edition, *rights, listings};
    std::string failureLine;
    const int exitCode = runKeldran(host, line.argument, &failureLine);
    if (live) {
      console.finish();
    } else {
      screenError = writeStandardOutput(console.plainText());
    }
    if (screenError != 0) {
      writeErrorLine(edition, "the screen could not be written to standard output: " +
                                  systemErrorText(screenError));
    }
    if (exitCode == failedExit) writeErrorLine(edition, failureLine);
    return exitCode;
  } catch (const std::exception& error) {
    writeErrorLine(edition, error.what());
  } catch (...) {
    writeErrorLine(edition, "unexpected failure");
  }
  return failedExit;
}
