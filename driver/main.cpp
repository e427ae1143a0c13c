// The program's entry point: the host's services, one run, what is left on the screen, and the
// lines on standard output and standard error that a cron job or a batch file reads.
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/run.h"
#include "io/console.h"
#include "io/failure.h"
#include "io/recording_file_system.h"
#include "platform/new_file.h"
#include "platform/platform.h"
#include "preview/check.h"
#include "preview/html_page.h"
#include "preview/json_report.h"
#include "preview/page_input.h"
#include "preview/report.h"
#include "preview/run_account.h"
#include "run/error_text.h"
#include "run/safety.h"
#include "run/warnings.h"

namespace {

using namespace keldran;

#ifdef KELDRAN_OS2_EDITION
constexpr const Edition& edition = os2Edition;
#else
constexpr const Edition& edition = dosEdition;
#endif

// The warnings the run held, one line each on standard error, in the order they were met.
void writeWarnings(const RunState& state) {
  for (const std::string& line : warningLines(state.run.warnings)) writeErrorLine(edition, line);
}

// What a run, a preview and a check share: the host's services, and the notice of how this host
// takes the environment, held as the run's first warning.
struct Services {
  explicit Services(const CommandLine& line)
      : environment(processEnvironment()),
        files(makeRealFileSystem(environment, listings)),
        rights(makeRealRights(*files, listings)) {
    if (line.asOf) {
      dayClock.emplace(systemClock(), line.asOf->year, line.asOf->month, line.asOf->day);
    }
  }
  Clock& clock() { return dayClock ? static_cast<Clock&>(*dayClock) : systemClock(); }
  void start(RunState& state, bool asOf) const {
    state.run.asOfDate = asOf;
    if (const std::string notice = environmentNotice(environment); !notice.empty()) {
      warn(state.run, "", notice);
    }
  }

  Environment environment;
  DirectoryCache listings;
  std::unique_ptr<FileSystem> files;
  std::unique_ptr<Rights> rights;
  std::optional<DayClock> dayClock;
};

// A preview's services: the host's, behind a file system that changes nothing, and no screen.
// A check is a preview too.
struct PreviewHost {
  explicit PreviewHost(const CommandLine& line)
      : services(line),
        recording(makeRecordingFileSystem(*services.files)),
        host{*recording, services.clock(), silent,           services.environment,
             edition,    *services.rights, services.listings} {}

  // Reads and decides over `state`, made for `host`, as a run would; the exit code a run would
  // end with.
  int run(RunState& state, const CommandLine& line) const {
    state.run.previewing = true;
    services.start(state, line.asOf.has_value());
    return runWhole(state, line.argument);
  }

  Services services;
  std::unique_ptr<RecordingFileSystem> recording;
  Console silent;
  Host host;
};

// Writes `text` on standard output; false, after the line that says so, when it could not be.
bool writeOutput(std::string_view text, std::string_view what) {
  const int error = writeStandardOutput(text);
  if (error == 0) return true;
  writeErrorLine(edition,
                 "the " + std::string(what) +
                     " could not be written to standard output: " + systemErrorText(error));
  return false;
}

// A preview changes nothing: the report (or the JSON document) is the whole output, and the page
// the only file it writes.
int preview(const CommandLine& line) {
  PreviewHost preview(line);
  RunState state(preview.host);
  const bool withPage = !line.htmlFile.empty();
  state.run.countCallerLogMonths = withPage;
  const int exitCode = preview.run(state, line);
  // The report and the page are made of what the steps recorded, not of what they would write.
  preview.recording->forgetContents();
  const std::string report = line.json ? jsonReport(state, "preview") : previewReport(state);
  if (!writeOutput(report, "report")) return failedExit;
  writeWarnings(state);
  if (!withPage) return exitCode;
  // After the run's steps, through the process's own rights: the only file a preview creates or
  // changes. It never lands on a file the run uses, nor replaces a file that is not a page.
  const std::string notWritten = "the page was not written: ";
  if (preview.recording->runUses(entrySignature(line.htmlFile))) {
    writeErrorLine(edition, notWritten + line.htmlFile + ": is a file the run uses");
    return failedExit;
  }
  try {
    const NewFileRefusal refusal =
        writeNewFileAtomically(line.htmlFile, htmlPage(pageInput(state)),
                               {pageBeginning, preview.services.rights->isRoot()});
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
  return exitCode;
}

// A check is a preview, completed by a look at the files the preview's steps did not reach,
// whose findings go to standard output.
int check(const CommandLine& line) {
  PreviewHost preview(line);
  RunState state(preview.host);
  preview.run(state, line);
  surveyFiles(state);
  const CheckReport report = checkReport(state);
  const std::string text = (line.quiet ? std::string() : report.findings) + report.lastLine;
  if (!writeOutput(text, "check")) return failedExit;
  return report.exitCode;
}

// An undo's preview: the lines that say what an undo would restore and how, and nothing changed.
int undoPreview(const CommandLine& line) {
  PreviewHost preview(line);
  RunState state(preview.host);
  state.run.previewing = true;
  preview.services.start(state, false);
  std::vector<std::string> lines;
  const int exitCode = undoWhole(state, line.argument, &lines);
  if (lines.empty()) {
    // Stopped before the journal was read: the stop says why.
    for (const RunStop& stop : state.run.outcome.stops) lines.push_back(stop.message);
  }
  std::string report;
  for (const std::string& text : lines) report += text + "\n";
  if (!writeOutput(report, "report")) return failedExit;
  writeWarnings(state);
  if (exitCode == failedExit) writeErrorLine(edition, state.run.outcome.failureLine);
  return exitCode;
}

int run(const CommandLine& line, bool undo = false) {
  Services services(line);
  // The first failure to write the screen; the run goes on and keeps its own exit code.
  int screenError = 0;
  const bool live = !line.quiet && standardOutputIsTerminal();
  const std::unique_ptr<Terminal> terminal = live ? standardOutputTerminal(screenError) : nullptr;
  Console console(terminal.get());
  const Host host{*services.files, services.clock(), console,          services.environment,
                  edition,         *services.rights, services.listings};
  RunState state(host);
  services.start(state, false);
  const int exitCode = undo ? undoWhole(state, line.argument) : runWhole(state, line.argument);
  if (live) {
    console.finish();
  } else if (!line.quiet) {
    screenError = writeStandardOutput(console.plainText());
  }
  if (screenError != 0) {
    writeErrorLine(edition, "the screen could not be written to standard output: " +
                                systemErrorText(screenError));
  }
  if (line.summary) {
    // An empty line parts it from the screen written before it.
    const std::string summary = line.json ? jsonReport(state, "run") : runSummary(state);
    writeOutput(line.quiet ? summary : "\n" + summary, "summary");
  }
  writeWarnings(state);
  if (exitCode == failedExit) writeErrorLine(edition, state.run.outcome.failureLine);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    preparePlatform();
    const CommandLine line = parseCommandLine(commandLineArguments(argc, argv));
    switch (line.action) {
      case Action::help:
        return writeStandardOutput(usageText(edition)) == 0 ? 0 : failedExit;
      case Action::version:
        return writeStandardOutput(versionText(edition)) == 0 ? 0 : failedExit;
      case Action::badOption:
      case Action::misplaced:
      case Action::conflict:
        writeErrorLine(edition, commandLineErrorText(edition, line));
        return failedExit;
      case Action::check:
        return check(line);
      case Action::preview:
        return preview(line);
      case Action::run:
        return run(line);
      case Action::undo:
        return run(line, true);
      case Action::undoPreview:
        return undoPreview(line);
    }
  } catch (const std::exception& error) {
    writeErrorLine(edition, error.what());
  } catch (...) {
    writeErrorLine(edition, "unexpected failure");
  }
  return failedExit;
}
