// The process's environment, command line and standard streams on Windows.
//
// On a console the screen is drawn live through the console API, which every Windows console
// has: the few sequences the screen model sends (cursor position, colours, erase, reset) are
// carried out with the console's own calls and the text between them written as wide
// characters. The console's colours are given back as they were at exit. When standard output is
// not a console, the bytes go out as they are, which for the screen is the plain dump.

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "io/text.h"
#include "platform/platform.h"
#include "platform/wide_text_win32.h"

namespace keldran {

namespace {

struct ConsoleState {
  bool liveScreen = false;  // standard output is a console
  HANDLE output = INVALID_HANDLE_VALUE;
  WORD originalAttributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
  WORD attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
};

ConsoleState consoleState;

bool isConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode);
}

void restoreConsole() {
  if (consoleState.liveScreen) {
    ::SetConsoleTextAttribute(consoleState.output, consoleState.originalAttributes);
  }
}

bool writeConsoleText(HANDLE handle, std::string_view utf8) {
  std::wstring wide = wideText(utf8, CP_UTF8);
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

// An ANSI colour number (0 to 7, red in bit 0) as the console's colour bits (blue in bit 0).
WORD consoleColour(int ansi) {
  return static_cast<WORD>(((ansi & 1) ? FOREGROUND_RED : 0) | ((ansi & 2) ? FOREGROUND_GREEN : 0) |
                           ((ansi & 4) ? FOREGROUND_BLUE : 0));
}

void applyColours(const std::vector<int>& parameters) {
  WORD& attributes = consoleState.attributes;
  for (int value : parameters.empty() ? std::vector<int>{0} : parameters) {
    if (value == 0) {
      attributes = consoleState.originalAttributes;
    } else if (value >= 30 && value <= 37) {
      attributes = static_cast<WORD>((attributes & 0xF0) | consoleColour(value - 30));
    } else if (value >= 90 && value <= 97) {
      attributes =
          static_cast<WORD>((attributes & 0xF0) | consoleColour(value - 90) | FOREGROUND_INTENSITY);
    } else if (value >= 40 && value <= 47) {
      attributes = static_cast<WORD>((attributes & 0x0F) | consoleColour(value - 40) << 4);
    } else if (value >= 100 && value <= 107) {
      attributes = static_cast<WORD>((attributes & 0x0F) | consoleColour(value - 100) << 4 |
                                     BACKGROUND_INTENSITY);
    }
  }
  ::SetConsoleTextAttribute(consoleState.output, attributes);
}

// Row and column from 1, counted from the top of the console's window.
void moveCursor(int row, int column) {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!::GetConsoleScreenBufferInfo(consoleState.output, &screen)) return;
  COORD at{static_cast<SHORT>(std::max(column, 1) - 1),
           static_cast<SHORT>(screen.srWindow.Top + std::max(row, 1) - 1)};
  ::SetConsoleCursorPosition(consoleState.output, at);
}

// Blanks the console's window in the current colours; the cursor goes to its top left.
void eraseWindow() {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!::GetConsoleScreenBufferInfo(consoleState.output, &screen)) return;
  const SHORT width = screen.dwSize.X;
  for (SHORT row = screen.srWindow.Top; row <= screen.srWindow.Bottom; ++row) {
    DWORD done = 0;
    ::FillConsoleOutputCharacterW(consoleState.output, L' ', static_cast<DWORD>(width),
                                  COORD{0, row}, &done);
    ::FillConsoleOutputAttribute(consoleState.output, consoleState.attributes,
                                 static_cast<DWORD>(width), COORD{0, row}, &done);
  }
  moveCursor(1, 1);
}

// Carries out the screen's bytes on the console: CSI sequences ending in H, m or J, and text.
bool drawOnConsole(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t escape = bytes.find('\x1b');
    if (!writeConsoleText(consoleState.output, bytes.substr(0, escape))) return false;
    if (escape == bytes.npos) return true;
    bytes.remove_prefix(escape + 1);
    if (bytes.empty() || bytes.front() != '[') continue;
    bytes.remove_prefix(1);
    std::vector<int> parameters{0};
    size_t at = 0;
    for (; at < bytes.size() && ((bytes[at] >= '0' && bytes[at] <= '9') || bytes[at] == ';');
         ++at) {
      if (bytes[at] == ';') {
        parameters.push_back(0);
      } else if (parameters.back() < 10000) {
        parameters.back() = parameters.back() * 10 + (bytes[at] - '0');
      }
    }
    if (at == bytes.size()) return true;
    const char command = bytes[at];
    bytes.remove_prefix(at + 1);
    if (command == 'H') {
      moveCursor(parameters[0], parameters.size() > 1 ? parameters[1] : 1);
    } else if (command == 'm') {
      applyColours(parameters);
    } else if (command == 'J') {
      eraseWindow();
    }
  }
  return true;
}

// The error of the console or file call that just failed; never 0, so that it reads as a failure.
int lastError() {
  const DWORD error = ::GetLastError();
  return error == 0 ? ERROR_WRITE_FAULT : static_cast<int>(error);
}

// Writes bytes to a standard stream: the screen's to a live console through the console API,
// other text to a console as wide characters, so its code page does not matter, and bytes to a
// file or a pipe as they are. 0 when every byte went out, else the Windows error of the failure.
int writeAll(DWORD which, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return ERROR_INVALID_HANDLE;
  if (which == STD_OUTPUT_HANDLE && consoleState.liveScreen) {
    return drawOnConsole(bytes) ? 0 : lastError();
  }
  if (isConsole(handle)) return writeConsoleText(handle, bytes) ? 0 : lastError();
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 20));
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return lastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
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

// The arguments as Windows passed them, split by the system's own rules and taken in the OEM
// code page; argc and argv (in the ANSI code page) are not used.
std::vector<std::string> commandLineArguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return {};
  std::vector<std::string> taken;
  for (int i = 1; i < count; ++i) taken.push_back(narrowText(arguments[i]));
  ::LocalFree(arguments);
  return taken;
}

bool standardOutputIsTerminal() {
  return consoleState.liveScreen;
}

int writeStandardOutput(std::string_view bytes) {
  return writeAll(STD_OUTPUT_HANDLE, bytes);
}

void writeStandardError(std::string_view bytes) {
  (void)writeAll(STD_ERROR_HANDLE, bytes);
}

void preparePlatform() {
  // Failures are reported by the program, never by a system dialogue box that waits for a key.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen;
  if (!isConsole(output) || !::GetConsoleScreenBufferInfo(output, &screen)) return;
  consoleState.liveScreen = true;
  consoleState.output = output;
  consoleState.originalAttributes = screen.wAttributes;
  consoleState.attributes = screen.wAttributes;
  std::atexit(restoreConsole);
}

}  // namespace keldran
