// The process's environment, command line and standard streams.

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor_posix.h"
#include "platform/platform.h"

extern char** environ;

namespace keldran {

namespace {

// 0 when every byte was written, else the errno of the write that failed.
int writeAll(int descriptor, std::string_view bytes) {
  return writeFully(descriptor, bytes.data(), bytes.size(), std::nullopt, EIO);
}

}  // namespace

Environment processEnvironment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    size_t equals = text.find('=');
    if (equals == text.npos) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// The drive map is this host's own stand-in for DOS drives: nothing to tell.
std::string environmentNotice(const Environment& /*environment*/) {
  return {};
}

bool standardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

std::unique_ptr<Terminal> standardOutputTerminal(int& firstError) {
  return std::make_unique<AnsiTerminal>([&firstError](std::string_view bytes) {
    const int error = writeStandardOutput(bytes);
    if (firstError == 0) firstError = error;
  });
}

int writeStandardOutput(std::string_view bytes) {
  return writeAll(STDOUT_FILENO, bytes);
}

void writeStandardError(std::string_view bytes) {
  (void)writeAll(STDERR_FILENO, bytes);
}

void preparePlatform() {
  // A reader that goes away (a closed pipe, a cron mailer that gave up) must not end the run
  // between two renames; the failed write is reported instead.
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace keldran
