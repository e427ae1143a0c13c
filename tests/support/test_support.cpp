/*
 * Helpers that the tests share: temporary trees that live as long as their TempDir object,
 * conversions between text and bytes, log and line splitting, and dates in packed form. Failures
 * to set up or read a file are thrown as exceptions, while the clean-up in the destructor passes
 * error codes that it ignores. Dates are reckoned from FakeClock, not from the system's clock.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include "io/failure.h"

namespace keldran::testing {

Bytes toBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string toString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A name that nobody else holds: creating the directory fails when it exists, so the loop keeps
// drawing names until one is new.
TempDir::TempDir() {
  // One generator serves the whole process, so successive objects go on drawing from the same
  // sequence.
  static std::mt19937_64 names{std::random_device{}()};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Six letters and digits, as short as the names the screen tests expect to fit.
    std::string name = "keldran-test-";
    for (int i = 0; i < 6; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[names() % 36];
    std::error_code error;
    // Returns false both for a name that exists and for an error, so either one leads to another
    // draw, up to 100 in all.
    if (std::filesystem::create_directory(base / name, error)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot make a temp directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files and directories must not keep the tree from going away.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // The loop reaches a directory before it goes down into it, so the owner's rights are back by
    // the time its entries are listed.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(std::string_view name, std::string_view contents) const {
  write(name, toBytes(contents));
}

void TempDir::write(std::string_view name, const Bytes& contents) const {
  std::filesystem::path file = path_ / name;
  // Lets a name such as "msg/local.sql" be written without making "msg" first.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(contents.data()),
            static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

Bytes TempDir::read(std::string_view name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + (path_ / name).string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string TempDir::readText(std::string_view name) const {
  return toString(read(name));
}

bool TempDir::has(std::string_view name) const {
  return std::filesystem::exists(path_ / name);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // The order in which a directory lists its entries is unspecified; sorting lets tests compare
  // whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> logTexts(std::string_view log) {
  constexpr size_t stampLength = 23;
  std::vector<std::string> texts;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find("\r\n", start);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(start, end - start);
    // A stamp is "* ", 15 characters that are not checked, and " KELD " at offsets 17 to 22. Lines
    // without this shape are kept whole.
    const bool stamped = line.size() >= stampLength && line.substr(0, 2) == "* " &&
                         line.substr(stampLength - 6, 6) == " KELD ";
    texts.emplace_back(stamped ? line.substr(stampLength) : line);
    // Steps over the CR LF. After a final line end start equals the size, so no empty text is
    // added; without one it lies past the size, which also ends the loop.
    start = end + 2;
  }
  return texts;
}

void makeReadOnly(const std::filesystem::path& path) {
  using std::filesystem::perms;
  std::filesystem::permissions(path, perms::owner_write | perms::group_write | perms::others_write,
                               std::filesystem::perm_options::remove);
}

// Gives 0 when the action finishes; exceptions of other types pass through to the caller.
int failureCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const StepFailure& failure) {
    return failure.errorCode;
  }
  return 0;
}

uint16_t packedDate(int year, int month, int day) {
  // The year since 1980 starts at bit 9, the month at bit 5 and the day at bit 0: 15 March 1997 is
  // 17 * 512 + 3 * 32 + 15 = 8815. Years 1980 to 2107 fit the 16 bits.
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

uint16_t daysAgo(int days) {
  using namespace std::chrono;
  const LocalTime today = FakeClock().now();
  // Subtracting on a count of days crosses month and year ends correctly: one day before 1 January
  // is 31 December of the year before.
  const year_month_day date{sys_days{year{today.year} / today.month / today.day} -
                            std::chrono::days{days}};
  return packedDate(static_cast<int>(date.year()), static_cast<int>(unsigned(date.month())),
                    static_cast<int>(unsigned(date.day())));
}

// Members are built in the order of their declaration, so environment and listings must stand
// before files in the class.
TestHost::TestHost(const Edition& edition)
    : files(makeRealFileSystem(environment, listings)), edition(edition) {}

std::vector<std::string> textLines(std::string_view text) {
  std::vector<std::string> result;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    // Drops one CR, so LF and CR LF texts give equal lines. Blank lines are kept, and empty text
    // gives no lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

}  // namespace keldran::testing
