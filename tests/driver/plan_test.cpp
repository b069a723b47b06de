#include "driver/plan.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include <filesystem>
#include <functional>
#include <span>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "doslib/bits.h"
#include "platform/sys.h"
#include "support/bbs_drive.h"
#include "support/cut_off.h"
#include "platform/posix/sys-posix.h"
#include "support/in_process.h"
#include "support/records.h"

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

// A name as the plan shows it, with its \xNN back to the bytes.
std::string Unescaped(const std::string& shown) {
  std::string bytes;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    if (shown.compare(at, 2, "\\x") == 0 && at + 4 <= shown.size()) {
      bytes += static_cast<char>(std::stoi(shown.substr(at + 2, 2), nullptr, 16));
      at += 3;
    } else {
      bytes += shown[at];
    }
  }
  return bytes;
}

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
    {"with missing INDEXES", 5, 3, false, "Alpha\r\n", 1},
    {"with a name cut and odd bytes", 5, 3, true, std::string(70, 'L') + "\r\nCaf\x82 Talk\r\n", 1},
};

// Every area number, name, index file and echo tag that the plan printed
// (with /TAGS) is what the run after it did to a drive of old_areas areas,
// and so are USERMSGS's record length and size.
void ExpectTheRunDidAsPlanned(const BbsDrive& drive, const std::string& plan, int old_areas, const std::string& what) {
  const std::regex area_line("Area ([0-9]+): \"([^\"]*)\", (MSGS_[0-9]{3}\\.IDX) (exists|would be created|cannot be created)"
                             "(, echo tag \"([^\"]*)\")?\r");
  const std::regex user_line("USERMSGS: ([0-9]+) users?, records of ([0-9]+) -> ([0-9]+) bytes, ([0-9]+) -> ([0-9]+) bytes\\.\r");
  EXPECT_NE(plan.find("MSGBASES.DAT holds " + std::to_string(old_areas) + " areas."), std::string::npos)
      << what << ":\n" << plan;
  const std::string areas = test::ReadHostFile(drive / test::kAreaFile);
  const std::string tags = test::ReadHostFile(drive / test::kEchoFile);
  int planned = 0;
  for (std::sregex_iterator m(plan.begin(), plan.end(), area_line), end; m != end; ++m, ++planned) {
    const int n = std::stoi((*m)[1]);
    ASSERT_LE(static_cast<std::size_t>(n) * 108, areas.size()) << what;
    EXPECT_EQ(Trimmed(areas.substr(static_cast<std::size_t>(n - 1) * 108 + 48, 60)), Unescaped((*m)[2].str())) << what;
    const bool index_there = std::filesystem::exists(drive / (std::string(test::kIndexDir) + "/" + (*m)[3].str()));
    EXPECT_EQ(index_there, (*m)[4] != "cannot be created") << what << " " << (*m)[3];
    const std::size_t tag_at = tags.size() - (areas.size() / 108 - static_cast<std::size_t>(n) + 1) * 32;
    EXPECT_EQ(static_cast<unsigned char>(tags[tag_at]) | (static_cast<unsigned char>(tags[tag_at + 1]) << 8), n);
    EXPECT_EQ(Trimmed(tags.substr(tag_at + 2, 30)), Unescaped((*m)[6].str())) << what;
  }
  EXPECT_EQ(static_cast<std::size_t>(planned), areas.size() / 108 - static_cast<std::size_t>(old_areas)) << what;
  std::smatch users;
  ASSERT_TRUE(std::regex_search(plan, users, user_line)) << plan;
  EXPECT_EQ(std::to_string(test::ReadHostFile(drive / test::kUserFile).size()), users[5].str()) << what;
  EXPECT_EQ(std::to_string(areas.size() / 108 * 5), users[3].str()) << what;
}

TEST(Plan, SaysWhatTheRunThenDoesAndTouchesNothing) {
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
    // An index file that the plan said cannot be made, the run warns of.
    const bool index_lost = plan.output.find(" cannot be created") != std::string::npos;
    EXPECT_EQ(run.code, c.plan_code == 255 ? 255 : index_lost ? 1 : 0) << c.what << ": " << run.output;
    if (run.code == 255) continue;
    ExpectTheRunDidAsPlanned(drive, plan.output, std::max(c.areas, 0), c.what);
  }
}

TEST(Plan, NamesEachWarningAndCheck) {
  BbsDrive drive;
  drive.WriteAreas(3);
  drive.Write(test::kUserFile, std::string(2 * 15 + 4, 'u'));
  drive.Write("TEMPFILE.TMP", "left over");
  drive.Write("NEW.LST", "cccc\r\n" + std::string(61, 'L') + "\r\nDel\x7f\r\n");
  auto r = drive.Run({"C:\\NEW.LST", "/PLAN"});
  EXPECT_EQ(r.code, 1) << r.output;
  const std::string cut = "  Warning: line 2 is cut to 60 bytes: area 5 is named \"" + std::string(60, 'L') + "\".\r\n";
  for (const char* text : {cut.c_str(),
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

// A count of 1 takes its noun in the singular, any other count the plural.
TEST(Plan, SaysOneAreaAndOneUser) {
  struct Case {
    int areas;
    int users;
    std::string list;
    std::vector<std::string> says;
    std::string user_tail = {};  // bytes past the whole user records
  };
  const Case cases[] = {
      {1, 1, "Alpha\r\n",
       {"MSGBASES.DAT holds 1 area. A run would add:\r\n", "\r\n1 area, 0 blank lines that add nothing.\r\n",
        "\r\nUSERMSGS: 1 user, records of 5 -> 10 bytes, 5 -> 10 bytes.\r\n"}},
      {2, 2, "Alpha\r\nBeta\r\n",
       {"MSGBASES.DAT holds 2 areas. A run would add:\r\n", "\r\n2 areas, 0 blank lines that add nothing.\r\n",
        "\r\nUSERMSGS: 2 users, records of 10 -> 20 bytes, 20 -> 40 bytes.\r\n"}},
      {0, 0, "Alpha\r\nBeta\r\nGamma\r\n",
       {"MSGBASES.DAT holds 0 areas. A run would add:\r\n", "\r\n3 areas, 0 blank lines that add nothing.\r\n",
        "\r\nUSERMSGS: 0 users, records of 0 -> 15 bytes, 0 -> 0 bytes.\r\n"}},
      {1, 1, "Alpha\r\n\r\n",
       {"\r\n1 area, 1 blank line that adds nothing.\r\n",
        "\r\n  Warning: a run drops the partial user record of 1 byte at its end\r\n"},
       "u"},
      {2, 1, "\r\nAlpha\r\n \r\n",
       {"\r\n1 area, 2 blank lines that add nothing.\r\n",
        "\r\n  Warning: a run drops the partial user record of 2 bytes at its end\r\n"},
       "uu"},
  };
  for (const auto& c : cases) {
    BbsDrive drive;
    drive.WriteAreas(c.areas);
    drive.Write(test::kUserFile, drive.WriteUsers(c.users, c.areas) + c.user_tail);
    drive.Write("NEW.LST", c.list);
    auto r = drive.Run({"C:\\NEW.LST", "/PLAN"});
    for (const std::string& text : c.says) EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
}

// The names of the list on the host: every byte outside printable ASCII as
// \xNN, in the area's name and its echo tag alike; the files get the bytes.
TEST(Plan, ShowsBytesOutsidePrintableAsciiAsHex) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"Plain ASCII ~ name", "Plain ASCII ~ name"},
      {"Del\x7f", "Del\\x7F"},
      {"\x80" "Euro", "\\x80Euro"},
      {"End\xff", "End\\xFF"},
      {"Caf\x82 (CP437)", "Caf\\x82 (CP437)"},
      {"Caf\xe9 (Latin-1)", "Caf\\xE9 (Latin-1)"},
      {"\x20\x7e\x7f", " ~\\x7F"},
  };
  for (const auto& c : cases) {
    BbsDrive drive;
    drive.Write("NEW.LST", c.name + "\r\n");
    auto r = drive.Run({"C:\\NEW.LST", "/TAGS", "/PLAN"});
    // Each name fits an echo tag's 30 bytes.
    const std::string line =
        "Area 1: \"" + c.shown + "\", MSGS_001.IDX would be created, echo tag \"" + c.shown + "\"\r\n";
    EXPECT_NE(r.output.find(line), std::string::npos) << c.shown << "\n" << r.output;
    EXPECT_EQ(drive.Run({"C:\\NEW.LST", "/TAGS"}).code, 0);
    EXPECT_EQ(Trimmed(test::ReadHostFile(drive / test::kAreaFile).substr(48, 60)), c.name);
  }
}

// A name that an area has already, or an earlier line of the list: the
// warning names that area.
TEST(Plan, NamesTheAreaThatHasTheNameAlready) {
  struct Case {
    const char* what;
    std::string list;
    std::string warning;
  };
  const std::string old_area_2 = std::string(60, 'b');  // WriteAreas's second area
  const Case cases[] = {
      {"an existing area", "New\r\n" + old_area_2 + "\r\n",
       "  Warning: area 5: the name is taken already, by area 2\r\n"},
      {"an earlier line, past a blank one, in other case", "One\r\n\r\nTwo\r\n  two\r\n",
       "  Warning: area 6: the name is taken already, by line 3\r\n"},
  };
  for (const auto& c : cases) {
    BbsDrive drive;
    drive.WriteAreas(3);
    drive.Write("NEW.LST", c.list);
    auto r = drive.Run({"C:\\NEW.LST", "/PLAN"});
    EXPECT_EQ(r.code, 1) << c.what << ":\n" << r.output;
    EXPECT_NE(r.output.find(c.warning), std::string::npos) << c.what << ":\n" << r.output;
  }
}

// USERMSGS's directory missing is said as such, not as another disk.
TEST(Plan, SaysWhereTheSystemDirectoryIsMissing) {
  struct Case {
    bool system_dir;
    std::string check;
    int code;
  };
  const Case cases[] = {
      {true, "  TEMPFILE.TMP beside USERMSGS: on the same disk\r\n", 0},
      {false, "  TEMPFILE.TMP beside USERMSGS: the directory C:\\BBS\\GLOBAL\\SYSTEM is missing\r\n", 255},
  };
  for (const auto& c : cases) {
    BbsDrive drive;
    if (!c.system_dir) std::filesystem::remove_all(drive / test::kSystemDir);
    drive.Write("NEW.LST", "Alpha\r\n");
    auto r = drive.Run({"C:\\NEW.LST", "/PLAN"});
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_NE(r.output.find(c.check), std::string::npos) << r.output;
  }
}

// The host directory of the BBS: one line on standard error before the
// plan's and the check's own, which stay as DOS prints them.
TEST(Plan, NamesTheHostDirectoryOfTheBbsOnStandardError) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"C:\\NEW.LST", "/PLAN"},
                                               std::vector<std::string>{"/CHECK"}}) {
    BbsDrive drive;
    drive.Write("NEW.LST", "Alpha\r\n");
    auto r = drive.Run(args);
    EXPECT_EQ(r.errors, "arearoll: BBS: C:\\BBS\\GLOBAL is " + drive / "BBS/GLOBAL" + "\n") << args[0];
    EXPECT_EQ(r.output.find("arearoll: BBS:"), std::string::npos) << r.output;
  }
}

// The plan of three areas for 7 users' records of 41 areas in a sparse
// USERMSGS of size bytes: its USERMSGS line, the bytes of the partial
// record, and the space needed (the records widened to 220 bytes, the area
// records, tags and 64 KB).
void ExpectLargeUserFilePlanned(std::uintmax_t size, const std::string& users, const std::string& partial,
                                const std::string& space) {
  BbsDrive drive;
  drive.WriteAreas(41);
  drive.WriteUsers(7, 41);
  drive.Write("NEW.LST", "Alpha\r\nBeta\r\nGamma\r\n");
  std::error_code e;
  std::filesystem::resize_file(drive / test::kUserFile, size, e);
  if (e) GTEST_SKIP() << "the temporary file system refuses a sparse file of " << size << " bytes: " << e.message();
  auto r = drive.Run({"C:\\NEW.LST", "/PLAN"});
  for (const std::string& text : {users + "\r\n",
                                  "  Warning: a run drops the partial user record of " + partial + " bytes at its end\r\n",
                                  "  Space: " + space + " bytes needed (the widened USERMSGS in TEMPFILE.TMP, the "
                                  "new records and tags, a reserve), "}) {
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  }
}

TEST(Plan, PrintsSizesOfTenDigits) {
  ExpectLargeUserFilePlanned(1000000005u,
                             "USERMSGS: 4878048 users, records of 205 -> 220 bytes, 1000000005 -> 1073170560 bytes.",
                             "165", "1073236624");
}

TEST(Plan, CountsAUserFilePast2GBytesIn64Bits) {
  if (sizeof(dos::SysFileFacts::size) < sizeof(std::int64_t)) {
    GTEST_SKIP() << "this build measures files in 32 bits";
  }
  ExpectLargeUserFilePlanned(3221225472u,
                             "USERMSGS: 15713294 users, records of 205 -> 220 bytes, 3221225472 -> 3456924680 bytes.",
                             "202", "3456990744");
}

// A drive of 3 areas and a partial one and 2 users after a run of one name
// that was cut off: after its commit (its record then says "in progress"
// again), or before it (killed at the replace of USERMSGS, with its area,
// tag and index file written and TEMPFILE.TMP made).
void RunThenCutOff(BbsDrive& drive, bool before_commit = false) {
  drive.WriteAreas(3);
  drive.Write(test::kAreaFile, test::ReadHostFile(drive / test::kAreaFile) + std::string(50, 'z'));
  drive.WriteUsers(2, 3);
  drive.Write("NEW.LST", "Alpha\r\n");
  ASSERT_NO_FATAL_FAILURE(test::CutOffRun(drive, before_commit ? "C:\\NEW.LST /TAGS" : "C:\\NEW.LST", before_commit));
  if (before_commit) {
    ASSERT_TRUE(std::filesystem::exists(drive / "BBS/GLOBAL/INDEXES/MSGS_004.IDX"));
  }
}

// A plan without the lines that differ between a drive with a cut-off run
// and that drive once repaired: the repair's own line before the areas,
// what the run record holds, the verdict, and the free space.
std::string WithoutRepairLines(const std::string& plan) {
  const std::regex differ("^[^\r]*\r\n(?=MSGBASES.DAT holds )|  The run record: [^\r]*\r\n|"
                          "A run would go through[^\r]*\r\n|[0-9]+ free");
  return std::regex_replace(plan, differ, "");
}

TEST(Plan, JudgesTheRepairOfACutOffRunAsTheRunThenDoes) {
  struct Case {
    const char* what;
    std::function<void(BbsDrive&)> cut;
    int plan_code;
    const char* says;
    int areas_then = 4;  // the areas that the run finds once it has repaired
    bool before_commit = false;
  };
  const Case cases[] = {
      {"committed, then cut off", [](BbsDrive&) {}, 1,
       "A run would first repair the cut-off run: Completed a cut-off run: its 1 area stays, and USERMSGS is widened "
       "for it.\r\n"},
      {"cut off before its commit point", [](BbsDrive&) {}, 1,
       "A run would first repair the cut-off run: Rolled back a cut-off run: 1 area taken back, USERMSGS as it "
       "was.\r\nMSGBASES.DAT holds 3 areas. A run would add:\r\n"
       "Area 4: \"Alpha\", MSGS_004.IDX would be created, echo tag \"Alpha\"\r\n",
       3, true},
      {"cut off before its commit point, its area changed since",
       [](BbsDrive& d) {
         d.Write("TEMPFILE.TMP", "half");
         std::string areas = test::ReadHostFile(d / test::kAreaFile);
         areas[3 * 108 + 60] = 'x';
         d.Write(test::kAreaFile, areas);
       },
       255, "A run would refuse to repair the cut-off run of C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN:"},
      {"torn", [](BbsDrive& d) { d.Write(test::kRunRecord, "torn"); }, 1,
       "A run would first remove the torn run record"},
      // The completed run's done record is what USERMSGS is judged by: an
      // area added since, by hand, leaves it a record too narrow.
      {"committed, then cut off, an area added since",
       [](BbsDrive& d) { d.Write(test::kAreaFile, test::ReadHostFile(d / test::kAreaFile) + std::string(108, 'h')); },
       255, "\r\n  USERMSGS has records of 4 areas; MSGBASES.DAT has 5 areas\r\n"},
  };
  for (const auto& c : cases) {
    BbsDrive drive;
    ASSERT_NO_FATAL_FAILURE(RunThenCutOff(drive, c.before_commit));
    c.cut(drive);
    const test::Snapshot before = drive.Take();
    const Times times = TimesOf(drive);
    auto plan = drive.Run({"C:\\NEW.LST", "/TAGS", "/PLAN"});
    EXPECT_EQ(plan.code, c.plan_code) << c.what << ":\n" << plan.output;
    EXPECT_NE(plan.output.find(c.says), std::string::npos) << c.what << ":\n" << plan.output;
    EXPECT_EQ(drive.Take(), before) << c.what;
    EXPECT_EQ(TimesOf(drive), times) << c.what;
    // The plan is the one of the drive once repaired, the repair's lines
    // aside.
    BbsDrive repaired;
    repaired.Restore(before);
    auto repair = repaired.Run({"/REPAIR"});
    auto model = repaired.Run({"C:\\NEW.LST", "/TAGS", "/PLAN"});
    if (c.plan_code != 255) {
      EXPECT_EQ(repair.code, 0) << c.what << ": " << repair.output;
      EXPECT_EQ(WithoutRepairLines(plan.output), WithoutRepairLines(model.output)) << c.what;
    }
    auto run = drive.Run({"C:\\NEW.LST", "/TAGS"});
    EXPECT_EQ(run.code, c.plan_code == 255 ? 255 : 1) << c.what << ": " << run.output;
    if (run.code == 1) ExpectTheRunDidAsPlanned(drive, plan.output, c.areas_then, c.what);
  }
}

TEST(Plan, WithoutLocksACutOffRunIsRefusedAsTheRunRefusesIt) {
  BbsDrive drive;
  ASSERT_NO_FATAL_FAILURE(RunThenCutOff(drive));
  const test::Snapshot before = drive.Take();
  // A file system without record locks: every lock call fails.
  auto no_locks = [] { dos::PosixFailNth(dos::PosixCall::Fcntl, 1, ENOLCK, 0); };
  auto plan = test::RunInProcess(drive, "C:\\NEW.LST /PLAN", no_locks);
  EXPECT_EQ(plan.code, 255);
  EXPECT_NE(plan.output.find("  The run record: left by a cut-off run, which a run without the run lock "
                             "refuses (arearoll /REPAIR)\r\nA run would be refused.\r\n"),
            std::string::npos)
      << plan.output;
  EXPECT_EQ(drive.Take(), before);
  EXPECT_EQ(test::RunInProcess(drive, "C:\\NEW.LST", no_locks).code, 255);
  EXPECT_EQ(drive.Take(), before);
}

}  // namespace
