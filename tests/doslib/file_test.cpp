// The routines of doslib/file.h through the backend of the platform the
// tests run on, on real files: searches, opens, offsets and records.
// file_posix_test.cpp holds what only a POSIX host can show.
#include "doslib/file.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <span>
#include <string>

#include "platform/sys.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace dos {
namespace {

using test::TempDir;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearDriveMap();
    std::string error;
    ASSERT_EQ(test::StartBackend(&error), DosError::None) << error;
    ASSERT_FALSE(dir_.Path().empty());
  }
  void TearDown() override { test::ResetBackendFaults(); }

  test::EnvGuard env_;
  TempDir dir_;
};

TEST_F(FileTest, FindReturnsOneWhenTimePlusDateIs65535) {
  std::string path = dir_.Write("ROLLOVER.DAT", "r");
  // 2026-12-22 20:19:18 local: date 23958 + time 41577 = 65535.
  ASSERT_TRUE(test::SetLocalMtime(path, 2026, 12, 22, 20, 19, 18));
  FindInfo info{};
  EXPECT_EQ(FileFind(dir_ / "ROLLOVER.DAT", info), 1);
  std::uint16_t date = static_cast<std::uint16_t>(info.bytes[FindInfo::kDateOffset] |
                                                  (info.bytes[FindInfo::kDateOffset + 1] << 8));
  EXPECT_EQ(date, 23958);

  // Two seconds back (20:19:16) the sum is 65534, plus 1; two seconds on
  // (20:19:20) it is 65536, which wraps to 0, plus 1.
  ASSERT_TRUE(test::SetLocalMtime(path, 2026, 12, 22, 20, 19, 16));
  EXPECT_EQ(FileFind(dir_ / "ROLLOVER.DAT", info), 65535);
  ASSERT_TRUE(test::SetLocalMtime(path, 2026, 12, 22, 20, 19, 20));
  EXPECT_EQ(FileFind(dir_ / "ROLLOVER.DAT", info), 1);
}

TEST_F(FileTest, OpenInAMissingDirectoryFails) {
  EXPECT_EQ(FileOpen(dir_ / "INDEXES/MSGS_042.IDX", ShareMode), -1);
  EXPECT_EQ(FileLastError(), DosError::PathNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "INDEXES"));
  // Reading only: a missing file is not created.
  EXPECT_EQ(FileOpen(dir_ / "NONE.DAT", ReadShareMode), -1);
  EXPECT_EQ(FileLastError(), DosError::FileNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "NONE.DAT"));
}

TEST_F(FileTest, OpensLongHostNames) {
  // DOS stops at 63 bytes; the host takes up to 255.
  std::string name = dir_ / (std::string(120, 'l') + ".DAT");
  ASSERT_GT(name.size(), 63u);
  Handle h = FileOpen(name, ShareMode);
  ASSERT_GE(h, 0);
  FileClose(h);
  EXPECT_TRUE(std::filesystem::exists(name));
}

TEST_F(FileTest, SizeLeavesThePointerAtTheEnd) {
  dir_.Write("USERMSGS", std::string(220, 'u'));
  Handle h = FileOpen(dir_ / "USERMSGS", ShareMode);
  ASSERT_GE(h, 0);
  std::int32_t size = -1;
  EXPECT_EQ(FileSize(h, &size), DosError::None);
  EXPECT_EQ(size, 220);
  std::int32_t at = -1;
  EXPECT_EQ(SysSeek(h, 0, 1, &at), DosError::None);
  EXPECT_EQ(at, 220);
  FileClose(h);
}

TEST_F(FileTest, ReadAtChangesOnlyTheBytesRead) {
  std::string content(220, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i);
  dir_.Write("DATA.DAT", content);
  Handle h = FileOpen(dir_ / "DATA.DAT", ShareMode);
  ASSERT_GE(h, 0);
  std::array<std::uint8_t, 128> buffer;
  buffer.fill(0xEE);
  IoResult r = FileReadAt(h, 215, buffer);
  EXPECT_EQ(r.error, DosError::None);
  EXPECT_EQ(r.bytes, 5);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(buffer[i], 215 + i);
  for (std::size_t i = 5; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
  FileClose(h);
}

TEST_F(FileTest, PutRecordWritesItsBytes) {
  dir_.Write("MSGBASES.DAT", std::string(400, 'A'));
  Handle h = FileOpen(dir_ / "MSGBASES.DAT", ShareMode);
  ASSERT_GE(h, 0);
  std::array<std::uint8_t, 108> record;
  record.fill('B');
  EXPECT_EQ(FilePutRecord(h, 3, 108, record.data()), DosError::None);
  FileClose(h);
  std::string after = test::ReadHostFile(dir_ / "MSGBASES.DAT");
  EXPECT_EQ(after, std::string(216, 'A') + std::string(108, 'B') + std::string(76, 'A'));
}

// An append goes to the end, wherever this handle's pointer is and whoever
// wrote last, and leaves the pointer past its bytes; a write at a place after
// it is not appended.
TEST_F(FileTest, AppendsGoToTheEndWhereverThePointerIs) {
  const std::string path = dir_.Write("ECHOS.DAT", "abc");
  Handle h = FileOpen(path, ShareMode);
  Handle other = FileOpen(path, ShareMode);
  ASSERT_GE(h, 0);
  ASSERT_GE(other, 0);
  auto bytes = [](const char* text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text), std::char_traits<char>::length(text));
  };
  ASSERT_EQ(FileAppend(other, bytes("XYZ")), DosError::None);
  ASSERT_EQ(FileAppend(h, bytes("12")), DosError::None);
  std::int32_t at = -1;
  EXPECT_EQ(SysSeek(h, 0, 1, &at), DosError::None);
  EXPECT_EQ(at, 8);
  ASSERT_EQ(FileWriteAt(h, 0, bytes("Q")), DosError::None);
  // other's pointer is past what it appended.
  ASSERT_EQ(FileWrite(other, bytes("R")), DosError::None);
  ASSERT_EQ(FileAppend(h, bytes("!")), DosError::None);
  EXPECT_EQ(SysSeek(h, 0, 1, &at), DosError::None);
  EXPECT_EQ(at, 9);
  FileClose(h);
  FileClose(other);
  EXPECT_EQ(test::ReadHostFile(path), "QbcXYZR2!");
}

}  // namespace
}  // namespace dos
