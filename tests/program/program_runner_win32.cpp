// The process runner on Windows: the program is started with CreateProcessW in the chosen
// folder, with a new environment block, standard input from NUL and both output streams into
// files. It is started without a console: a console would be served by a helper process that
// can hold the output files open after the program has ended.
#include "tests/program/program_runner.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace keldran::testing {

namespace {

std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::wstring wide(const std::string& text) {
  return std::filesystem::path(text).wstring();
}

// One argument quoted by the rules that the C run-time and CommandLineToArgvW split by.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring inherited(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// A file the child writes to, inherited as one of its standard handles.
HANDLE inheritableFile(const std::filesystem::path& path, bool forWriting) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle =
      ::CreateFileW(path.c_str(), forWriting ? GENERIC_WRITE : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                    forWriting ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  return handle;
}

std::filesystem::path freshOutputDirectory() {
  static std::mt19937_64 names{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "keldran-output-" << std::hex << names();
    if (std::filesystem::create_directory(base / name.str())) return base / name.str();
  }
  throw std::runtime_error("cannot make an output directory");
}

}  // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& directory,
                         const std::map<std::string, std::string>& environment,
                         const RunOptions& options) {
  // Another user, and a device that is always full, are POSIX things; the tests that need them
  // are not built here.
  if (options.user != -1 || options.output == Output::fullDevice) {
    throw std::runtime_error("runProgram: that run option needs a POSIX host");
  }
  // Taken against this process's own folder, as the build gave it, before the child's folder.
  const std::wstring programPath = std::filesystem::absolute(wide(program)).wstring();
  const std::filesystem::path outputDir = freshOutputDirectory();

  // Only PATH and SystemRoot come from this process; the system needs the second to start a
  // program at all.
  std::wstring block;
  for (const wchar_t* name : {L"PATH", L"SystemRoot"}) {
    block += std::wstring(name) + L"=" + inherited(name) + L'\0';
  }
  for (const auto& [name, value] : environment) block += wide(name) + L"=" + wide(value) + L'\0';
  block += L'\0';

  std::wstring commandLine = quoted(programPath);
  for (const std::string& argument : arguments) commandLine += L" " + quoted(wide(argument));

  HANDLE in = inheritableFile(L"NUL", false);
  HANDLE out = nullptr;  // Output::closed: no standard output at all
  if (options.output == Output::file) {
    out = inheritableFile(outputDir / "stdout", true);
  } else if (options.output == Output::closedPipe) {
    // The reading end is closed before the program starts, so every write to the pipe fails.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reader = nullptr;
    if (!::CreatePipe(&reader, &out, &inherit, 0)) throw std::runtime_error("cannot make a pipe");
    ::CloseHandle(reader);
  }
  HANDLE err = inheritableFile(outputDir / "stderr", true);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const std::wstring folder = std::filesystem::absolute(directory).wstring();
  const BOOL started = ::CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr,
                                        TRUE, CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS,
                                        block.data(), folder.c_str(), &startup, &process);
  ::CloseHandle(in);
  if (out != nullptr) ::CloseHandle(out);
  ::CloseHandle(err);
  ProgramResult result;
  if (started) {
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    if (::GetExitCodeProcess(process.hProcess, &exitCode)) {
      result.exitCode = static_cast<int>(exitCode);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  if (options.output == Output::file) result.standardOutput = slurp(outputDir / "stdout");
  result.standardError = slurp(outputDir / "stderr");
  std::filesystem::remove_all(outputDir);
  if (!started) throw std::runtime_error("cannot start " + program);
  return result;
}

}  // namespace keldran::testing
