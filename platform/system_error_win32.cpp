// The system's own text for a Windows error number (GetLastError), from FormatMessageW.

#include <windows.h>

#include "platform/platform.h"
#include "platform/wide_text_win32.h"

namespace keldran {

// The text without its closing full stop and line end, so that it reads like the POSIX texts
// inside a message line: "The system cannot find the file specified".
std::string systemErrorText(int systemError) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(systemError), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length != 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "Windows error " + std::to_string(systemError);
  return narrowText(text);
}

}  // namespace keldran
