/*
 * Checks arearoll::ReadTextLine against real files written to a temporary directory and opened
 * through the dos layer. ReadAll starts at position 0 and hands the same position and block back
 * to each call, so a case fixes both the text of every line and the offset at which the next one
 * starts. A position of -1 ends the walk, and it already comes with the last line, not with an
 * extra empty one.
 */
#include "doslib/linereader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "doslib/file.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using Lines = std::vector<std::pair<std::string, std::int32_t>>;

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearDriveMap();
    std::string error;
    ASSERT_EQ(test::StartBackend(&error), dos::DosError::None) << error;
  }

  // Every line of a list file with these bytes, with the position after it.
  Lines ReadAll(const std::string& bytes) {
    std::string path = dir_.Write("LIST.TXT", bytes);
    dos::Handle h = dos::FileOpen(path, dos::ReadShareMode);
    // This is EXPECT rather than ASSERT because the fatal form can only return from a void
    // function.
    EXPECT_GT(h, 0);
    arearoll::LineBlock block;
    Lines lines;
    std::int32_t pos = 0;
    // The body runs before the test, so an empty file still gives one entry. The cap of 100 lines
    // ends the loop if the position never reaches -1.
    do {
      std::string_view line = arearoll::ReadTextLine(h, pos, block);
      lines.emplace_back(std::string(line), pos);
    } while (pos != -1 && lines.size() < 100);
    dos::FileClose(h);
    return lines;
  }

  test::EnvGuard env_;
  test::TempDir dir_;
};

struct ReaderCase {
  const char* what;
  std::string bytes;
  Lines expected;
};

TEST_F(LineReaderTest, SplitsLists) {
  const std::string a127(127, 'a');
  const std::string b200(200, 'b');
  const std::string c4095(4095, 'c');
  const std::string d5000(5000, 'd');
  const std::string e129(129, 'e');
  // Positions are byte offsets: 4095 bytes and CR LF put the next line at 4097, and of 5000 bytes
  // 4096 are kept while the position still moves to 5002. In the zero byte case B ends at offset 4
  // and reading resumes at 6, so V is lost. Strings with a zero byte need an explicit length.
  const ReaderCase cases[] = {
      {"two lines", "A\r\nB\r\n", {{"A", 3}, {"B", -1}}},
      {"empty line", "A\r\n\r\nB\r\n", {{"A", 3}, {"", 5}, {"B", -1}}},
      {"empty file", "", {{"", -1}}},
      {"line end only", "\r\n", {{"", -1}}},
      {"one byte", "X", {{"X", -1}}},
      {"two bytes", "XY", {{"XY", -1}}},
      {"short last line", "A\r\nBC", {{"A", 3}, {"BC", -1}}},
      {"last line is only its bytes", "A\r\nBCD", {{"A", 3}, {"BCD", -1}}},
      {"129 bytes without line end", e129, {{e129, -1}}},
      {"200 bytes after a line", "A\r\n" + b200, {{"A", 3}, {b200, -1}}},
      {"zero byte ends the last line", std::string("A\r\nB\0VWXYZ", 10), {{"A", 3}, {"B", 6}, {"WXYZ", -1}}},
      {"zero byte inside a line", std::string("A\0B\r\nC\r\n", 8), {{std::string("A\0B", 3), 5}, {"C", -1}}},
      {"lone CR stays", "AB\rCD\r\n", {{"AB\rCD", -1}}},
      {"LF line ends", "A\nB\nC\n", {{"A", 2}, {"B", 4}, {"C", -1}}},
      {"mixed line ends", "A\r\nB\nC", {{"A", 3}, {"B", 5}, {"C", -1}}},
      {"200-byte line", b200 + "\r\n", {{b200, -1}}},
      {"CR last in the first block", a127 + "\r\n", {{a127, -1}}},
      {"CR last in the first block, more after", a127 + "\r\nX\r\n", {{a127, 129}, {"X", -1}}},
      {"4095-byte line", c4095 + "\r\nZ\r\n", {{c4095, 4097}, {"Z", -1}}},
      {"overlong line is one piece", d5000 + "\r\nZ\r\n", {{d5000.substr(0, 4096), 5002}, {"Z", -1}}},
      {"overlong last line", d5000, {{d5000.substr(0, 4096), -1}}},
      {"Ctrl-Z at the end", "A\r\nB\x1a", {{"A", 3}, {"B", -1}}},
      {"Ctrl-Z after the last line end", "A\r\n\x1a", {{"A", -1}}},
      {"Ctrl-Z inside stays", "A\x1a" "B\r\n", {{"A\x1a" "B", -1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAll(c.bytes), c.expected) << c.what;
  }
}

TEST_F(LineReaderTest, TurnsANegativeHandlePositive) {
  std::string path = dir_.Write("LIST.TXT", "A\r\nB\r\n");
  dos::Handle h = dos::FileOpen(path, dos::ReadShareMode);
  ASSERT_GT(h, 0);
  // The handle is passed by reference: the call must store the positive value back as well as read
  // through it.
  dos::Handle negative = static_cast<dos::Handle>(-h);
  arearoll::LineBlock block;
  std::int32_t pos = 0;
  EXPECT_EQ(arearoll::ReadTextLine(negative, pos, block), "A");
  EXPECT_EQ(negative, h);
  EXPECT_EQ(pos, 3);
  dos::FileClose(h);
}

TEST_F(LineReaderTest, StopsOnAPositionOutsideTheFile) {
  std::string path = dir_.Write("LIST.TXT", "A\r\nB\r\n");
  dos::Handle h = dos::FileOpen(path, dos::ReadShareMode);
  arearoll::LineBlock block;
  // The file has 6 bytes, offsets 0 to 5, so 6 is the first position past the end.
  for (std::int32_t start : {-1, -7, 6, 100}) {
    std::int32_t pos = start;
    EXPECT_EQ(arearoll::ReadTextLine(h, pos, block), "") << start;
    EXPECT_EQ(pos, -1) << start;
  }
  dos::FileClose(h);
}

}  // namespace
