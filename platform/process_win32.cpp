// The process's environment, command line and standard streams on Windows.
//
// On a console the screen is drawn live through the console API, which every Windows console
// has: the screen model's operations (cursor position, colours, erase, reset) are the console's
// own calls, and the text between them is written as wide characters. The console's colours are
// given back as they were at exit. When standard output is not a console, the bytes go out as
// they are, which for the screen is the plain dump.

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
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

void setAttributes(WORD attributes) {
  consoleState.attributes = attributes;
  ::SetConsoleTextAttribute(consoleState.output, attributes);
}

// The error of the console or file call that just failed; never 0, so that it reads as a failure.
int lastError() {
  const DWORD error = ::GetLastError();
  return error == 0 ? ERROR_WRITE_FAULT : static_cast<int>(error);
}

// Writes bytes to a standard stream: text to a console as wide characters, so its code page
// does not matter, and bytes to a file or a pipe as they are. 0 when every byte went out, else
// the Windows error of the failure.
int writeAll(DWORD which, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(which);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return ERROR_INVALID_HANDLE;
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

// The live screen on the console. The console's attributes hold the text colours as the screen
// model numbers them (blue in bit 0, intensity in bit 3), the background in the next four bits.
// Text waits until the next other call, so a run of cells goes out in one write.
class ConsoleTerminal final : public Terminal {
 public:
  explicit ConsoleTerminal(int& firstError) : firstError_(firstError) {}

  void moveTo(int row, int column) override {
    sendText();
    moveCursor(row, column);
  }
  void setColours(uint8_t foreground, uint8_t background) override {
    sendText();
    setAttributes(static_cast<WORD>((foreground & 0x0F) | (background & 0x0F) << 4));
  }
  void eraseScreen() override {
    sendText();
    eraseWindow();
  }
  void write(std::string_view utf8) override { text_ += utf8; }
  void lineEnd() override { text_ += "\r\n"; }
  void bell() override { text_ += "\x07"; }
  void resetColours() override {
    sendText();
    setAttributes(consoleState.originalAttributes);
  }
  void flush() override { sendText(); }

 private:
  void sendText() {
    if (text_.empty()) return;
    if (!writeConsoleText(consoleState.output, text_) && firstError_ == 0) {
      firstError_ = lastError();
    }
    text_.clear();
  }

  int& firstError_;
  std::string text_;
};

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

std::unique_ptr<Terminal> standardOutputTerminal(int& firstError) {
  return std::make_unique<ConsoleTerminal>(firstError);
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
