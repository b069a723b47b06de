// The run record's bytes, spelled out: the record is read back by later
// runs, by other builds (AREAROLL.COM, arearoll.exe) and after an upgrade, so
// every field must stay where it is.
#include "bbsdata/journal.h"


#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "doslib/bits.h"

namespace {

void Put16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v & 0xFFFF));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// A run that adds areas 42 to 44 with echo tags over a MSGBASES.DAT ending in
// 3 bytes of a partial record, from C:\WORK; ECHOS.DAT was made by the run.
bbs::Journal GoldenJournal() {
  bbs::Journal j;
  j.area_file.old_size = 41 * 108 + 3;
  j.echo_file.old_size = 1312;
  j.echo_file.created = true;
  j.user_file.old_size = 1435;
  j.tags_wanted = true;
  j.old_areas = 41;
  j.new_areas = 3;
  j.users = 7;
  j.area_crc = 0xA1B2C3D4u;
  j.tag_crc = 0x0F1E2D3Cu;
  const std::uint8_t partial[] = {'x', 'y', 'z'};
  j.SaveAreaBytes(41 * 108, partial);
  j.PlanIndex(42);
  j.PlanIndex(44);
  j.temp_path = bbs::DataPath("\\WORK\\TEMPFILE.TMP");
  return j;
}

// The same record, byte by byte, at the offsets of the format.
std::string GoldenBytes(std::uint16_t state) {
  std::string b(512, '\0');
  b.replace(0, 4, "ARUN");
  Put16(b, 4, 1);        // version
  Put16(b, 6, state);
  Put16(b, 8, 1);        // kind: a run that adds areas
  Put16(b, 10, 2 | 8);   // made ECHOS.DAT, /TAGS
  Put32(b, 12, 41 * 108 + 3);
  Put32(b, 16, 1312);
  Put32(b, 20, 1435);
  Put16(b, 24, 41);
  Put16(b, 26, 3);
  Put32(b, 28, 7);
  Put32(b, 32, 0xA1B2C3D4u);
  Put32(b, 36, 0x0F1E2D3Cu);
  Put16(b, 40, 3);
  b.replace(42, 3, "xyz");
  b[150 + 42 / 8] = static_cast<char>((1 << (42 % 8)) | (1 << (44 % 8)));
  const std::string temp = "\\WORK\\TEMPFILE.TMP";
  Put16(b, 276, static_cast<std::uint16_t>(temp.size()));
  b.replace(278, temp.size(), temp);
  Put32(b, 508, dos::Crc32(0, std::span(reinterpret_cast<const std::uint8_t*>(b.data()), 508)));
  return b;
}

std::string BytesOf(const bbs::RunRecord& r) { return std::string(reinterpret_cast<const char*>(r.bytes), 512); }

TEST(RunRecordFormat, EncodesEveryFieldAtItsPlace) {
  for (std::uint16_t state : {std::uint16_t{1}, std::uint16_t{2}}) {
    bbs::RunRecord record{};
    GoldenJournal().Encode(record, state);
    EXPECT_EQ(BytesOf(record), GoldenBytes(state)) << "state " << state;
  }
}

TEST(RunRecordFormat, DecodesTheGoldenRecord) {
  const std::string golden = GoldenBytes(2);
  bbs::RunRecord record{};
  std::copy(golden.begin(), golden.end(), reinterpret_cast<char*>(record.bytes));
  bbs::Journal j;
  ASSERT_TRUE(j.Decode(record, "C:\\"));
  EXPECT_EQ(j.area_file.old_size, 41 * 108 + 3);
  EXPECT_EQ(j.echo_file.old_size, 1312);
  EXPECT_EQ(j.user_file.old_size, 1435);
  EXPECT_FALSE(j.area_file.created);
  EXPECT_TRUE(j.echo_file.created);
  EXPECT_FALSE(j.user_file.created);
  EXPECT_TRUE(j.tags_wanted);
  EXPECT_EQ(j.old_areas, 41);
  EXPECT_EQ(j.new_areas, 3);
  EXPECT_EQ(j.users, 7);
  EXPECT_EQ(j.area_crc, 0xA1B2C3D4u);
  EXPECT_EQ(j.tag_crc, 0x0F1E2D3Cu);
  EXPECT_EQ(std::string(j.SavedAreaBytes().begin(), j.SavedAreaBytes().end()), "xyz");
  EXPECT_EQ(j.SavedAreaPos(), 41 * 108);
  for (int slot = 0; slot < 1000; ++slot) EXPECT_EQ(j.IndexPlanned(slot), slot == 42 || slot == 44) << slot;
  EXPECT_EQ(j.temp_path.View(), "\\WORK\\TEMPFILE.TMP");
  EXPECT_EQ(j.temp_file.name.View(), "C:\\WORK\\TEMPFILE.TMP");
  EXPECT_EQ(j.area_file.name.View(), "C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT");
  EXPECT_EQ(j.echo_file.name.View(), "C:\\BBS\\GLOBAL\\SYSTEM\\ECHOS.DAT");
  EXPECT_EQ(j.user_file.name.View(), "C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS");
  EXPECT_EQ(j.record_path.View(), "C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN");
}

}  // namespace
