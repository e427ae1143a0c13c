/*
 * Runs a program in a forked child and hands back its exit code and what it wrote. The parent
 * builds the argument and environment arrays before the fork; the child sets up its descriptors,
 * folder and user, in that order, then becomes the program. Both streams go through files in a
 * fresh temporary directory, so the parent can simply wait and read them afterwards without
 * draining pipes.
 */
#include "tests/program/program_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace keldran::testing {

namespace {

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory,
                         const std::map<std::string, std::string>& environment,
                         const RunOptions& options) {
  char outputPattern[] = "/tmp/keldran-output-XXXXXX";
  if (mkdtemp(outputPattern) == nullptr) throw std::runtime_error("mkdtemp");
  const std::filesystem::path outputDir = outputPattern;
  const std::filesystem::path outFile = outputDir / "stdout";
  const std::filesystem::path errFile = outputDir / "stderr";

  std::vector<std::string> envStrings = {"PATH=/usr/bin:/bin"};
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);
  // The pointers are taken only once envStrings is complete, since a later push_back could move
  // the strings and leave them dangling. argv below follows the same order.
  std::vector<char*> envp;
  for (auto& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& entry : argStrings) argv.push_back(entry.data());
  argv.push_back(nullptr);

  // The pipe of Output::closedPipe, and one that holds the child back until its reader is gone.
  int screenPipe[2] = {-1, -1};
  int goAhead[2] = {-1, -1};
  if (options.output == Output::closedPipe && (pipe(screenPipe) != 0 || pipe(goAhead) != 0)) {
    throw std::runtime_error("pipe");
  }

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = -1;
    switch (options.output) {
      case Output::file:
        out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
      case Output::closedPipe: {
        close(screenPipe[0]);
        // The child must drop its own copy of the writing end, or the read below would never see
        // end of file.
        close(goAhead[1]);
        char byte;
        if (read(goAhead[0], &byte, 1) < 0) _exit(126);
        out = screenPipe[1];
        break;
      }
      case Output::fullDevice:
        out = open("/dev/full", O_WRONLY);
        break;
      case Output::closed:
        break;
    }
    // Opened before the change of user: mkdtemp makes a directory that only its owner may enter.
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || err < 0 || chdir(directory.c_str()) != 0) _exit(126);
    if (options.output != Output::closed && out < 0) _exit(126);
    dup2(in, 0);
    if (out >= 0) {
      dup2(out, 1);
    } else {
      close(1);
    }
    dup2(err, 2);
    if (options.user >= 0) {
      const auto id = static_cast<uid_t>(options.user);
      // The order matters: after setuid the process would no longer have the right to change its
      // groups.
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(125);
    }
    // There is no PATH search, and a relative program path is resolved against the new directory,
    // as chdir has already happened.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (options.output == Output::closedPipe) {
    // The reader goes before the program may write: every write to the pipe fails.
    close(screenPipe[0]);
    close(screenPipe[1]);
    close(goAhead[0]);
    close(goAhead[1]);  // end of file: the child goes on
  }
  int status = 0;
  waitpid(child, &status, 0);
  ProgramResult result;
  // A child ended by a signal has no exit status and yields -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Unless the output is Output::file, this file was never created and slurp returns an empty
  // string.
  result.standardOutput = slurp(outFile);
  result.standardError = slurp(errFile);
  std::filesystem::remove_all(outputDir);
  return result;
}

}  // namespace keldran::testing
