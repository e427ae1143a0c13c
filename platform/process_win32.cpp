// The process's environment, command line and standard streams on Windows.
//
// On a console the screen is drawn with the same virtual-terminal sequences as on Linux: the
// console is switched to them at start and given back as it was at exit. A console that cannot
// take them (one older than Windows 10) counts as no terminal, so the run ends with the plain
// screen dump instead of a screen full of escape codes.

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "platform/platform.h"
#include "platform/text.h"
#include "platform/wide_text_win32.h"

namespace keldran {

namespace {

struct ConsoleState {
  bool liveScreen = false;  // standard output is a console that takes the sequences
  HANDLE output = INVALID_HANDLE_VALUE;
  DWORD originalMode = 0;
};

ConsoleState consoleState;

bool isConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

void restoreConsole() {
  if (!consoleState.liveScreen) return;
  ::SetConsoleMode(consoleState.output, consoleState.originalMode);
}

// Writes UTF-8 bytes: as wide text to a console, so its code page does not matter, and as they
// are to a file or a pipe.
bool writeAll(DWORD which, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  if (isConsole(handle)) {
    std::wstring wide = wideText(bytes, CP_UTF8);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 16384));
      if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) {
        return false;
      }
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

// Names are upper-cased: Windows finds environment variables without regard to case, and the
// program asks for them in upper case.
Environment processEnvironment() {
  Environment environment;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return environment;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    std::wstring_view text = entry;
    // Entries that begin with "=" are the shell's current directories per drive.
    size_t equals = text.find(L'=', 1);
    if (text.front() == L'=' || equals == text.npos) continue;
    std::string name = narrowText(text.substr(0, equals));
    upperCaseInPlace(name);
    environment.emplace(std::move(name), narrowText(text.substr(equals + 1)));
  }
  ::FreeEnvironmentStringsW(block);
  return environment;
}

std::string environmentValue(const Environment& environment, std::string_view name) {
  auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

// The arguments as Windows passed them, split by the system's own rules and taken in the OEM
// code page; argc and argv (in the ANSI code page) are not used.
std::string commandLineTail(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return {};
  std::string tail;
  for (int i = 1; i < count; ++i) {
    if (i > 1) tail += ' ';
    tail += narrowText(arguments[i]);
  }
  ::LocalFree(arguments);
  return tail;
}

bool standardOutputIsTerminal() {
  return consoleState.liveScreen;
}

bool writeStandardOutput(std::string_view bytes) {
  return writeAll(STD_OUTPUT_HANDLE, bytes);
}

void writeStandardError(std::string_view bytes) {
  (void)writeAll(STD_ERROR_HANDLE, bytes);
}

void preparePlatform() {
  // Failures are reported by the program, never by a system dialogue box that waits for a key.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output == INVALID_HANDLE_VALUE || output == nullptr || !::GetConsoleMode(output, &mode)) {
    return;
  }
  const DWORD wanted = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  if (!::SetConsoleMode(output, wanted)) return;
  consoleState.liveScreen = true;
  consoleState.output = output;
  consoleState.originalMode = mode;
  std::atexit(restoreConsole);
}

}  // namespace keldran
