#include "driver/plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "support/bbs_drive.h"

namespace {

using test::BbsDrive;

using Times = std::map<std::string, std::filesystem::file_time_type>;

// Every file and directory below the drive, with its modification time.
Times TimesOf(const BbsDrive& drive) {
  Times times;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive.Path())) {
    times[entry.path().string()] = entry.last_write_time();
  }
  return times;
}

std::string Trimmed(std::string s) { return s.erase(s.find_last_not_of(' ') + 1); }

struct DriveCase {
  const char* what;
  int areas;  // -1: no data files
  int users;
  bool indexes;  // the INDEXES directory is there
  std::string list;
  int plan_code;
};

const DriveCase kDrives[] = {
    {"fresh drive", -1, 0, true, "Alpha\r\nBeta\r\n", 0},
    {"with areas", 41, 7, true, "Alpha\r\n\r\n  \r\nBeta\r\n", 0},
    {"past area 1000", 1003, 2, true, "Alpha\r\nBeta\r\n", 1},
    {"near the limit", 6552, 1, true, "Alpha\r\nBeta\r\n", 255},
    {"at the limit, onto an index file in use", 6552, 1, true, "Alpha\r\n", 1},
    {"with duplicates", 3, 2, true, "c\r\nAlpha\r\n  ALPHA \r\n", 1},
    {"with missing INDEXES", 5, 3, false, "Alpha\r\n", 0},
    {"with a name cut and odd bytes", 5, 3, true, std::string(70, 'L') + "\r\nTab\there\r\n", 1},
};

TEST(Plan, SaysWhatTheRunThenDoesAndTouchesNothing) {
  const std::regex area_line("Area ([0-9]+): \"([^\"]*)\", (MSGS_[0-9]{3}\\.IDX) (exists|would be created|cannot be created)"
                             "(, echo tag \"([^\"]*)\")?\r");
  const std::regex user_line("USERMSGS: ([0-9]+) users, records of ([0-9]+) -> ([0-9]+) bytes, ([0-9]+) -> ([0-9]+) bytes\\.\r");
  for (const auto& c : kDrives) {
    BbsDrive drive;
    if (!c.indexes) std::filesystem::remove_all(drive / test::kIndexDir);
    if (c.areas >= 0) {
      drive.WriteAreas(c.areas);
      drive.WriteUsers(c.users, c.areas);
      if (c.indexes) {
        for (int n = 1; n <= std::min(c.areas, 1000); n += 2) {
          char name[40];
          std::snprintf(name, sizeof name, "%s/MSGS_%03d.IDX", test::kIndexDir, n % 1000);
          drive.Write(name, "");
        }
      }
    }
    drive.Write("NEW.LST", c.list);
    const test::Snapshot before = drive.Take();
    const Times times = TimesOf(drive);
    auto plan = drive.Run({"C:\\NEW.LST", "/TAGS", "/PLAN"});
    EXPECT_EQ(plan.code, c.plan_code) << c.what << ":\n" << plan.output;
    EXPECT_EQ(drive.Take(), before) << c.what;
    EXPECT_EQ(TimesOf(drive), times) << c.what;
    EXPECT_EQ(drive.Run({"C:\\NEW.LST", "/PLAN", "/TAGS"}).output, plan.output) << c.what;

    auto run = drive.Run({"C:\\NEW.LST", "/TAGS"});
    EXPECT_EQ(run.code, c.plan_code == 255 ? 255 : 0) << c.what << ": " << run.output;
    if (run.code != 0) continue;
    const std::string areas = test::ReadHostFile(drive / test::kAreaFile);
    const std::string tags = test::ReadHostFile(drive / test::kEchoFile);
    int planned = 0;
    for (std::sregex_iterator m(plan.output.begin(), plan.output.end(), area_line), end; m != end; ++m, ++planned) {
      const int n = std::stoi((*m)[1]);
      ASSERT_LE(static_cast<std::size_t>(n) * 108, areas.size()) << c.what;
      EXPECT_EQ(Trimmed(areas.substr(static_cast<std::size_t>(n - 1) * 108 + 48, 60)), (*m)[2].str()) << c.what;
      const bool index_there = std::filesystem::exists(drive / (std::string(test::kIndexDir) + "/" + (*m)[3].str()));
      EXPECT_EQ(index_there, (*m)[4] != "cannot be created") << c.what << " " << (*m)[3];
      const std::size_t tag_at = tags.size() - (areas.size() / 108 - static_cast<std::size_t>(n) + 1) * 32;
      EXPECT_EQ(static_cast<unsigned char>(tags[tag_at]) | (static_cast<unsigned char>(tags[tag_at + 1]) << 8), n);
      EXPECT_EQ(Trimmed(tags.substr(tag_at + 2, 30)), (*m)[6].str()) << c.what;
    }
    EXPECT_EQ(static_cast<std::size_t>(planned), areas.size() / 108 - static_cast<std::size_t>(std::max(c.areas, 0)))
        << c.what;
    std::smatch users;
    ASSERT_TRUE(std::regex_search(plan.output, users, user_line)) << plan.output;
    EXPECT_EQ(std::to_string(test::ReadHostFile(drive / test::kUserFile).size()), users[5].str()) << c.what;
    EXPECT_EQ(std::to_string(areas.size() / 108 * 5), users[3].str()) << c.what;
  }
}

TEST(Plan, NamesEachWarningAndCheck) {
  BbsDrive drive;
  drive.WriteAreas(3);
  drive.Write(test::kUserFile, std::string(2 * 15 + 4, 'u'));
  drive.Write("TEMPFILE.TMP", "left over");
  drive.Write("NEW.LST", "cccc\r\n" + std::string(61, 'L') + "\r\nBell\a\r\n");
  auto r = drive.Run({"C:\\NEW.LST", "/PLAN"});
  EXPECT_EQ(r.code, 1) << r.output;
  for (const char* text : {"  Warning: area 5: the name is cut to 60 bytes\r\n",
                           "  Warning: area 6: the name has bytes outside printable ASCII\r\n",
                           "  Warning: a run drops the partial user record of 4 bytes at its end\r\n",
                           "  TEMPFILE.TMP: a leftover, which a run would remove\r\n",
                           "  MSGBASES.DAT opens for writing\r\n", "  ECHOS.DAT would be created\r\n",
                           "  The run lock: free\r\n", "  The run record: none\r\n",
                           "A run would go through, with warnings.\r\n"}) {
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
  // The areas of WriteAreas are named by their bytes: area 3 is "cccc...".
  EXPECT_EQ(r.output.find("area 4: the name is taken"), std::string::npos) << r.output;
}

}  // namespace
