// The process's environment, command line and standard streams.

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

extern char** environ;

namespace keldran {

namespace {

// 0 when every byte was written, else the errno of the write that failed.
int writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    if (count == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return 0;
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
