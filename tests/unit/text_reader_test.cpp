/*
 * Checks how files are read as text lines and as blocks, and how buffered writing puts them
 * together, on real files in a temporary directory. The text tests write a file and take lines
 * until the reader reports the end. The stream tests use buffers far smaller than the data, so
 * that reads and writes cross their edges, and cover what happens past the end of the file and
 * when a writer goes away unflushed.
 */
#include "io/text_reader.h"

#include <gtest/gtest.h>

#include "io/failure.h"
#include "io/stream.h"
#include "tests/support/test_support.h"

namespace keldran {
namespace {

using testing::TempDir;

// Asking atEnd before each readLine is required, since reading on at the end fails. The lines are
// returned as copies, so they outlive the reader and the directory.
std::vector<std::string> linesOf(std::string_view contents) {
  TempDir dir;
  dir.write("T.TXT", contents);
  const Environment environment;
  DirectoryCache listings;
  auto files = makeRealFileSystem(environment, listings);
  auto file = files->open((dir / "T.TXT").string(), OpenMode::read);
  TextReader reader(*file);
  std::vector<std::string> lines;
  while (!reader.atEnd()) lines.push_back(reader.readLine());
  return lines;
}

TEST(TextReader, LineEndsCtrlZAndNul) {
  struct Case {
    // A view made with the sv suffix carries its length, so contents with a NUL byte inside are
    // not cut short there.
    std::string_view contents;
    std::vector<std::string> lines;
  };
  using namespace std::string_view_literals;
  // In "one\r\r\ntwo" the first CR alone ends "one", and the second CR with its LF ends an empty
  // line. A line end that closes the file starts no further line.
  const Case cases[] = {
      {""sv, {}},
      {"one"sv, {"one"}},
      {"one\r\ntwo\r\n"sv, {"one", "two"}},
      {"one\ntwo\n"sv, {"one", "two"}},
      {"one\rtwo"sv, {"one", "two"}},
      {"one\r\r\ntwo"sv, {"one", "", "two"}},
      {"one\r\0\ntwo"sv, {"one", "two"}},  // CR NUL LF is one line end
      {"o\0ne\r\n"sv, {"one"}},            // NUL bytes are dropped
      {"one\r\n\x1Atwo\r\n"sv, {"one"}},   // Ctrl-Z ends the text
      {"one\x1A"sv, {"one"}},
      {"\r\n"sv, {""}},
      {"caf\xE9 \t;x\r\n"sv, {"caf\xE9 \t;x"}},  // other bytes are carried as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linesOf(c.contents), c.lines) << testing::toString(testing::toBytes(c.contents));
  }
}

TEST(TextReader, ReadingPastTheEndFailsWith62) {
  TempDir dir;
  dir.write("T.TXT", "\x1A rest");
  const Environment environment;
  DirectoryCache listings;
  auto files = makeRealFileSystem(environment, listings);
  auto file = files->open((dir / "T.TXT").string(), OpenMode::read);
  TextReader reader(*file);
  // Ctrl-Z is the first byte, so the reader is at its end at once, although more bytes follow.
  EXPECT_TRUE(reader.atEnd());
  // While this scope lives, a failure carries the number of its location, checked below as 2007.
  LocationScope here{Location::callbackFile};
  try {
    reader.readLine();
    FAIL() << "no failure";
  } catch (const StepFailure& failure) {
    EXPECT_EQ(failure.errorCode, 62);
    EXPECT_EQ(failure.locationNumber, 2007);
  }
}

TEST(TextReader, LinesLongerThanTheBufferStayWhole) {
  // The line fills the buffer three times and leaves 7 bytes over, so it has to be joined across
  // several fills.
  std::string longLine(3 * streamBufferSize + 7, 'x');
  auto lines = linesOf(longLine + "\r\nend");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], longLine);
  EXPECT_EQ(lines[1], "end");
}

TEST(Streams, WindowedReadsWritesAndZerosPastTheEnd) {
  TempDir dir;
  const Environment environment;
  DirectoryCache listings;
  auto files = makeRealFileSystem(environment, listings);
  const std::string path = (dir / "D.BIN").string();
  {
    auto file = files->open(path, OpenMode::create);
    BufferedWriter writer(*file, 0, 16);
    // Byte n of the file has the value n for the first 100 bytes, so a read can be checked by its
    // offset alone.
    for (int i = 0; i < 100; ++i) writer.write(std::string(1, static_cast<char>(i)));
    writer.write(std::string(40, 'z'));  // larger than the buffer
    // The count is taken before the flush, so it includes bytes still waiting in the buffer: 100 +
    // 40.
    EXPECT_EQ(writer.written(), 140u);
    writer.flush();
    file->close();
  }
  auto file = files->open(path, OpenMode::read);
  BlockReader reader(*file, 32);
  std::vector<uint8_t> out(8);
  EXPECT_EQ(reader.readAt(50, out), 8u);
  EXPECT_EQ(out[0], 50);
  EXPECT_EQ(out[7], 57);
  // The file has 140 bytes. The same buffer held 50 to 57 before, so out[4] being 0 shows that the
  // remainder is cleared and not left as it was.
  EXPECT_EQ(reader.readAt(136, out), 4u);  // 4 bytes left, the rest reads as 0
  EXPECT_EQ(out[3], 'z');
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(reader.readAt(1000, out), 0u);
  EXPECT_EQ(out[0], 0);
  // A view across the window's end reads the window again from its start; one at the end of
  // the file is shorter, and past it empty.
  for (const uint64_t at : {uint64_t{20}, uint64_t{30}, uint64_t{61}}) {
    const std::span<const uint8_t> seen = reader.view(at, 8);
    ASSERT_EQ(seen.size(), 8u) << at;
    EXPECT_EQ(seen[0], at);
    EXPECT_EQ(seen[7], at + 7);
  }
  EXPECT_EQ(reader.view(136, 8).size(), 4u);
  EXPECT_EQ(reader.view(136, 8)[3], 'z');
  EXPECT_TRUE(reader.view(140, 8).empty());
  std::vector<uint8_t> all(140);
  // A 16-byte buffer must refill several times to deliver all 140 bytes in one call; the next call
  // finds the end and returns 0.
  SequentialReader sequential(*file, 0, 16);
  EXPECT_EQ(sequential.read(all), 140u);
  EXPECT_EQ(all[99], 99);
  EXPECT_EQ(sequential.read(all), 0u);
}

TEST(Streams, DroppedWriterWritesNothingThatWasNotFlushed) {
  TempDir dir;
  const Environment environment;
  DirectoryCache listings;
  auto files = makeRealFileSystem(environment, listings);
  auto file = files->open((dir / "D.BIN").string(), OpenMode::create);
  {
    // The inner block ends the writer's life before the length is checked: its destructor must not
    // write the buffered bytes, so a record given up halfway leaves the file empty.
    BufferedWriter writer(*file);
    writer.write(std::string_view("half a record"));
  }
  EXPECT_EQ(file->length(), 0u);
}

}  // namespace
}  // namespace keldran
