#include "bbsdata/duplicates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/records.h"
#include "support/temp_dir.h"

namespace {

std::string AreaFile(const std::vector<std::string>& names) {
  std::string bytes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string record(bbs::AreaRecord::kBytes, '\0');
    record.replace(bbs::AreaRecord::kAreaName, bbs::AreaRecord::kAreaNameSize,
                   (names[i] + std::string(bbs::AreaRecord::kAreaNameSize, ' ')).substr(0, bbs::AreaRecord::kAreaNameSize));
    bytes += record;
  }
  return bytes;
}

std::string EchoFile(const std::vector<std::pair<std::uint16_t, std::string>>& tags) {
  std::string bytes;
  for (const auto& [area, tag] : tags) {
    std::string record(bbs::EchoTagRecord::kBytes, '\0');
    record[bbs::EchoTagRecord::kAreaNumber] = static_cast<char>(area & 0xFF);
    record[bbs::EchoTagRecord::kAreaNumber + 1] = static_cast<char>(area >> 8);
    record.replace(bbs::EchoTagRecord::kEchoTag, bbs::EchoTagRecord::kEchoTagSize,
                   (tag + std::string(bbs::EchoTagRecord::kEchoTagSize, ' ')).substr(0, bbs::EchoTagRecord::kEchoTagSize));
    bytes += record;
  }
  return bytes;
}

std::vector<std::pair<std::int32_t, std::int32_t>> Pairs(const bbs::Duplicates& found) {
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (int i = 0; i < std::min(found.count, bbs::Duplicates::kNamed); ++i) {
    out.emplace_back(found.named[i].area, found.named[i].first);
  }
  return out;
}

// The echo tags come in no order of their areas: a tag's lowest area is the
// one named, whichever record of the tag comes first; an area's later tag
// records count for nothing. Areas of one name share a tag, or each has one
// of its own.
TEST(FindDuplicates, NamesTheLowestAreaOfEachTagWhateverTheOrderOfTheRecords) {
  test::TempDir dir;
  const std::string areas = dir.Write("MSGBASES.DAT", AreaFile({"A", "B", "a", "C", "b", "c", "D"}));
  const std::string echoes = dir.Write(
      "ECHOS.DAT", EchoFile({{5, "X"}, {3, "Y"}, {2, "x"}, {1, "y"}, {4, "Z"}, {2, "Q"}, {6, "W"}, {9, "Z"}, {7, "Q"}}));
  bbs::SharedNames found;
  ASSERT_FALSE(bbs::FindDuplicates(areas, 7, echoes, 9, found));
  EXPECT_EQ(Pairs(found.tags), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 1}, {5, 2}}));
  EXPECT_EQ(found.tags.count, 2);
  EXPECT_EQ(Pairs(found.names), (std::vector<std::pair<std::int32_t, std::int32_t>>{{3, 1}, {5, 2}}));
  EXPECT_EQ(Pairs(found.names_tagged_apart), (std::vector<std::pair<std::int32_t, std::int32_t>>{{6, 4}}));
}

}  // namespace
