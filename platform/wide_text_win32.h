// Conversions between the program's byte strings and the wide-character text of the Win32
// interfaces.
//
// Names, paths and environment values are held as bytes in the OEM code page, as a DOS program
// on the same machine sees them: the paths stored in the BBS's files are in that code page, and
// the screen shows code page 437. Both directions map every character; one that the OEM code page
// lacks becomes "?".
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace keldran {

inline std::wstring wideText(std::string_view text, UINT codePage = CP_OEMCP) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) ::MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

inline std::string narrowText(std::wstring_view text, UINT codePage = CP_OEMCP) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    ::WideCharToMultiByte(codePage, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  }
  return narrow;
}

}  // namespace keldran
