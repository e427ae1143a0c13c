/*
 * Forks a child that runs the body over a FaultFileSystem, whose hook sends the description of the
 * chosen operation through a pipe and leaves with status 99. The parent reads the pipe, reaps the
 * child and judges by that status. The directory change happens in the child, so the caller's own
 * stays.
 */
#include "tests/support/killed_child_posix.h"

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/fault_file_system.h"
#include "tests/support/test_support.h"

namespace keldran::testing {

bool killedBefore(const std::string& dir, int n, const std::function<void(const Host&)>& body,
                  std::string& operation) {
  return killedWhen(
      dir, [n](int count, const std::string&) { return count >= n; }, body, operation);
}

bool killedWhen(const std::string& dir, const std::function<bool(int, const std::string&)>& now,
                const std::function<void(const Host&)>& body, std::string& operation) {
  int pipe[2];
  if (::pipe(pipe) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    TestHost t;
    FaultFileSystem faults(*t.files);
    int count = 0;
    faults.beforeEach([&](const std::string& description) {
      if (!now(++count, description)) return;
      (void)!::write(pipe[1], description.data(), description.size());
      ::_exit(99);
    });
    if (::chdir(dir.c_str()) != 0) ::_exit(1);
    body(t.host(faults));
    ::_exit(0);
  }
  ::close(pipe[1]);
  char text[512];
  // Returns 0 once the child has ended without writing, because the parent closed its own write
  // end first.
  const ssize_t got = ::read(pipe[0], text, sizeof text);
  operation.assign(text, got > 0 ? static_cast<size_t>(got) : 0);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A body that finished gives 0 and a failed chdir gives 1.
  return WIFEXITED(status) && WEXITSTATUS(status) == 99;
}

}  // namespace keldran::testing
