#include "bbsdata/repeats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "doslib/bits.h"
#include "support/temp_dir.h"

namespace {

// Records of 16 bytes: two bytes of their own, a text field of 12, two more.
constexpr std::uint16_t kBytes = 16;
constexpr std::uint16_t kOffset = 2;
constexpr std::uint16_t kSize = 12;

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) c = dos::UpperCase(c);
  return text;
}

// The texts of count records, drawn from distinct texts, in changing case and
// with spaces around some: many repeat, the first of each at no set place.
std::vector<std::string> Texts(int count, int distinct) {
  std::vector<std::string> texts;
  std::uint32_t state = 12345;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    std::string text = "t" + std::to_string((state >> 8) % static_cast<std::uint32_t>(distinct));
    if (state & 0x10000u) text = Upper(text);
    if (state & 0x20000u) text = "  " + text;
    texts.push_back(text);
  }
  return texts;
}

std::string FileOf(const std::vector<std::string>& texts) {
  std::string bytes;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string record(kBytes, '\0');
    record[0] = static_cast<char>(i);
    record.replace(kOffset, kSize, (texts[i] + std::string(kSize, ' ')).substr(0, kSize));
    record[kBytes - 1] = '#';
    bytes += record;
  }
  return bytes;
}

// Each repeat, by its record, and the earliest record of its text.
std::map<std::int32_t, std::int32_t> Expected(const std::vector<std::string>& texts) {
  std::map<std::int32_t, std::int32_t> out;
  std::map<std::string, std::int32_t> first;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto [at, added] = first.emplace(Upper(Trimmed(texts[i])), static_cast<std::int32_t>(i));
    if (!added) out[static_cast<std::int32_t>(i)] = at->second;
  }
  return out;
}

struct Found {
  std::map<std::int32_t, std::int32_t> repeats;
  int told_twice = 0;
  int wrong_bytes = 0;
  dos::Failure failure;
};

Found Read(const std::string& path, std::int32_t count, std::size_t block_bytes, std::size_t slots,
           const std::string& file) {
  std::vector<std::uint8_t> block(block_bytes);
  std::vector<std::uint8_t> table(slots * 8);
  bbs::RepeatReader reader({path, count, kBytes, kOffset, kSize}, block, table);
  Found found;
  bbs::Repeat repeat;
  while (reader.Next(repeat)) {
    if (!found.repeats.emplace(repeat.index, repeat.first).second) ++found.told_twice;
    const std::string bytes(repeat.record.begin(), repeat.record.end());
    if (bytes != file.substr(static_cast<std::size_t>(repeat.index) * kBytes, kBytes)) ++found.wrong_bytes;
  }
  found.failure = reader.Failed();
  return found;
}

// Tables from the least (one text at a time) to one that holds every text;
// the small ones fill up and split their shares of the hashes.
TEST(RepeatReader, TellsEachRepeatOnceWithTheEarliestRecordWhateverTheTable) {
  struct Case {
    int records;
    int distinct;
    std::size_t block_bytes;
    std::size_t slots;
  };
  const Case cases[] = {
      {400, 150, kBytes, 2},      {400, 150, 7 * kBytes, 8},  {400, 150, 100, 8},
      {1000, 700, 4096, 64},      {1000, 40, 4096, 16},       {300, 300, 4096, 16},
      {1000, 700, 65536, 65536},  {0, 1, 4096, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.records << " records of " << c.distinct << " texts, " << c.slots
                                    << " slots, blocks of " << c.block_bytes << " bytes");
    test::TempDir dir;
    const std::vector<std::string> texts = Texts(c.records, c.distinct);
    const std::string file = FileOf(texts);
    const std::string path = dir.Write("RECORDS.DAT", file);
    const Found found = Read(path, c.records, c.block_bytes, c.slots, file);
    EXPECT_FALSE(found.failure);
    EXPECT_EQ(found.told_twice, 0);
    EXPECT_EQ(found.wrong_bytes, 0);
    EXPECT_EQ(found.repeats, Expected(texts));
  }
}

// The records past count are not judged; a file shorter than count is a
// failure to read, a missing one a failure to open.
TEST(RepeatReader, JudgesTheFirstRecordsAndNamesWhatFailed) {
  test::TempDir dir;
  const std::vector<std::string> texts = {"a", "b", "A", "c", "b", "c"};
  const std::string file = FileOf(texts);
  const std::string path = dir.Write("RECORDS.DAT", file);

  const Found first_four = Read(path, 4, 4096, 8, file);
  EXPECT_FALSE(first_four.failure);
  EXPECT_EQ(first_four.repeats, (std::map<std::int32_t, std::int32_t>{{2, 0}}));

  const Found past_end = Read(path, 7, 4096, 8, file);
  EXPECT_EQ(past_end.failure.Error(), dos::DosError::DeviceIo);
  EXPECT_EQ(past_end.failure.Step(), "reading");

  const Found missing = Read(dir / "MISSING.DAT", 3, 4096, 8, file);
  EXPECT_EQ(missing.failure.Error(), dos::DosError::FileNotFound);
  EXPECT_EQ(missing.failure.Step(), "opening");
  EXPECT_TRUE(missing.repeats.empty());
}

// Only the first record of each key from 1 to keys is judged: a later
// record of a key, and one of a key out of range, neither repeats nor is
// repeated. Each repeat comes with the earliest record's bytes.
TEST(RepeatReader, JudgesTheFirstRecordOfEachKeyAlone) {
  struct Keyed {
    std::uint16_t key;
    std::string text;
  };
  const std::vector<Keyed> records = {
      {1, "one"}, {2, "two"}, {1, "TWO"}, {9, "one"}, {0, "two"}, {3, "Two"}, {4, "one"}, {3, "one"}, {5, "five"},
  };
  std::string file;
  for (const Keyed& r : records) {
    std::string record(kBytes, '\0');
    record[0] = static_cast<char>(r.key & 0xFF);
    record[1] = static_cast<char>(r.key >> 8);
    record.replace(kOffset, kSize, (r.text + std::string(kSize, ' ')).substr(0, kSize));
    file += record;
  }
  for (const std::size_t slots : {std::size_t{2}, std::size_t{64}}) {
    SCOPED_TRACE(testing::Message() << slots << " slots");
    test::TempDir dir;
    const std::string path = dir.Write("KEYED.DAT", file);
    std::vector<std::uint8_t> block(3 * kBytes);
    std::vector<std::uint8_t> table(slots * 8);
    bbs::TextField field{path, static_cast<std::int32_t>(records.size()), kBytes, kOffset, kSize, 0, 5};
    bbs::RepeatReader reader(field, block, table);
    std::map<std::int32_t, std::int32_t> found;
    int wrong_first_bytes = 0;
    bbs::Repeat repeat;
    while (reader.Next(repeat)) {
      found[repeat.index] = repeat.first;
      const std::string first(repeat.first_record.begin(), repeat.first_record.end());
      if (first != file.substr(static_cast<std::size_t>(repeat.first) * kBytes, kBytes)) ++wrong_first_bytes;
    }
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(wrong_first_bytes, 0);
    EXPECT_EQ(found, (std::map<std::int32_t, std::int32_t>{{5, 1}, {6, 0}}));
  }
}

}  // namespace
