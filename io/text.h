// Small text rules shared by every part: upper case as DOS has it, blanks, fields of a fixed
// width, path separators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keldran {

// The letters of DOS names: A to Z and a to z, and nothing else, change case.
inline bool isUpperLetter(char c) {
  return c >= 'A' && c <= 'Z';
}
inline bool isLowerLetter(char c) {
  return c >= 'a' && c <= 'z';
}
inline bool isLetter(char c) {
  return isUpperLetter(c) || isLowerLetter(c);
}
inline char lowerLetter(char c) {
  return isUpperLetter(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char upperLetter(char c) {
  return isLowerLetter(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only the letters a to z change.
inline void upperCaseInPlace(std::string& text) {
  for (char& c : text) c = upperLetter(c);
}
inline std::string upperCase(std::string_view text) {
  std::string result(text);
  upperCaseInPlace(result);
  return result;
}
inline std::string lowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lowerLetter(c);
  return result;
}

// Blank means the space character only.
inline std::string_view trimLeadingBlanks(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}
inline std::string_view trimTrailingBlanks(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}
inline std::string_view trimBlanks(std::string_view text) {
  return trimTrailingBlanks(trimLeadingBlanks(text));
}

// Fields of a fixed width. A text longer than its field stays whole; where a field keeps only the
// part that fits, the caller cuts it first (lastCharacters, or a substr for the first ones).
inline std::string leftAligned(std::string_view text, size_t width) {
  std::string field(text);
  if (field.size() < width) field.resize(width, ' ');
  return field;
}
inline std::string rightAligned(std::string_view text, size_t width, char fill = ' ') {
  if (text.size() >= width) return std::string(text);
  return std::string(width - text.size(), fill) + std::string(text);
}
inline std::string_view lastCharacters(std::string_view text, size_t count) {
  return text.size() > count ? text.substr(text.size() - count) : text;
}

// The last `digits` decimal digits of `value`, with zeros before them to fill the field: "07",
// "2345" for 12345 in four.
inline std::string zeroPadded(uint64_t value, size_t digits) {
  return rightAligned(lastCharacters(std::to_string(value), digits), digits, '0');
}

// `text` as it may stand in a message: every control byte (below 0x20, and 0x7F) becomes "?", so
// a name or a path taken from a data file can neither add a line to the log, end it with Ctrl-Z
// nor send an escape sequence to a terminal.
inline std::string printableText(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return result;
}

// A whole number with a comma between each group of three digits: "4,498,000", "-1,250", "999".
inline std::string groupedNumber(int64_t value) {
  // The digits of the magnitude, taken as unsigned so that the most negative value has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string reversed;
  for (int digits = 0; digits == 0 || magnitude != 0; ++digits, magnitude /= 10) {
    if (digits > 0 && digits % 3 == 0) reversed += ',';
    reversed += static_cast<char>('0' + magnitude % 10);
  }
  if (value < 0) reversed += '-';
  return std::string(reversed.rbegin(), reversed.rend());
}

// On this host "/" separates path components as well as "\".
inline bool isPathSeparator(char c) {
  return c == '\\' || c == '/';
}

inline bool endsWithSeparator(std::string_view path) {
  return !path.empty() && isPathSeparator(path.back());
}

// `path` with a "\" added unless it ends in a separator already, so a name can follow it.
inline std::string withTrailingSeparator(std::string path) {
  if (!endsWithSeparator(path)) path += '\\';
  return path;
}

// Position of the separator that begins the first "\" + name (or "/" + name) in `text`, with the
// name in exact case; npos when there is none.
inline size_t findSeparatedName(std::string_view text, std::string_view name) {
  for (size_t at = text.find(name, 1); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if (isPathSeparator(text[at - 1])) return at - 1;
  }
  return std::string_view::npos;
}

}  // namespace keldran
