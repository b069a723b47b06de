// What /PLAN says of a drive against what the run then does on it: for each
// case the plan's exit code and verdict, then the run, which must end as the
// plan said, make the index files that the plan said it would make and leave
// missing those it said it could not. Host only: named pipes, permissions
// that only an unprivileged user meets, and runs cut off by a kill.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/bbs_drive.h"
#include "support/cut_off.h"

namespace {

using test::BbsDrive;

// 41 areas, 7 users, tags for every area, and a list of three names.
void Typical(BbsDrive& drive) {
  drive.WriteAreas(41);
  drive.Write(test::kEchoFile, std::string(41 * 32, 'e'));
  drive.WriteUsers(7, 41);
  drive.Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
}

void MakeFifo(const BbsDrive& drive, const char* file) {
  std::filesystem::remove(drive / file);
  ASSERT_EQ(::mkfifo((drive / file).c_str(), 0644), 0);
}

struct VerdictCase {
  const char* what;
  std::function<void(BbsDrive&)> setup;
  std::vector<std::string> tail;  // the run's; the plan's adds /PLAN
  bool as_nobody;                 // run as an unprivileged user where the tests are root's, for whom
                                  // permissions do not hold
  int code;                       // of the plan, and so of the run
  const char* verdict;            // the plan's last line
  const char* reason = nullptr;   // where given, the plan and the run both say it
};

// The plan's last line, without its line end.
std::string LastLine(const std::string& output) {
  std::string text = output.substr(0, output.size() - 2);
  return text.substr(text.rfind("\r\n") == std::string::npos ? 0 : text.rfind("\r\n") + 2);
}

// Every index file that the plan named is there after the run where the plan
// said that it exists or would be created, and missing where it said that it
// cannot be made.
void ExpectIndexFilesAsPlanned(const BbsDrive& drive, const std::string& plan, const std::string& what) {
  const std::regex area_line("Area [0-9]+: \"[^\"]*\", (MSGS_[0-9]{3}\\.IDX) (exists|would be created|cannot be [a-z :]+)");
  int named = 0;
  for (std::sregex_iterator it(plan.begin(), plan.end(), area_line), end; it != end; ++it, ++named) {
    const bool made = (*it)[2] == "exists" || (*it)[2] == "would be created";
    EXPECT_EQ(std::filesystem::exists(drive / (std::string(test::kIndexDir) + "/" + (*it)[1].str())), made) << what << ": " << (*it)[0];
  }
  EXPECT_GT(named, 0) << what << ": the plan named no index file:\n" << plan;
}

TEST(PlanVerdict, TheRunEndsAsItsPlanSaid) {
  const std::vector<std::string> kList = {"C:\\NEW.LST", "/TAGS"};
  const std::vector<std::string> kUndo = {"/UNDO"};
  const VerdictCase cases[] = {
      {"a plain run", Typical, kList, false, 0, "A run would go through."},
      {"a current directory where TEMPFILE.TMP cannot be made",
       [](BbsDrive& d) {
         Typical(d);
         std::filesystem::permissions(d.Path(), std::filesystem::perms(0555));
       },
       kList, true, 255, "A run would be refused."},
      {"a file of another's in the current directory under the name the plan tries",
       [](BbsDrive& d) {
         Typical(d);
         d.Write("AREAROLL.$$P", "not the plan's");
       },
       kList, false, 0, "A run would go through."},
      {"TEMPFILE.TMP an empty directory",
       [](BbsDrive& d) {
         Typical(d);
         d.MakeDir("TEMPFILE.TMP");
       },
       kList, false, 255, "A run would be refused.", "TEMPFILE.TMP is not a regular file"},
      {"TEMPFILE.TMP a directory that holds a file",
       [](BbsDrive& d) {
         Typical(d);
         d.Write("TEMPFILE.TMP/OLD.TMP", "kept");
       },
       kList, false, 255, "A run would be refused.", "TEMPFILE.TMP is not a regular file"},
      {"an index directory where no file can be made",
       [](BbsDrive& d) {
         Typical(d);
         std::filesystem::permissions(d / test::kIndexDir, std::filesystem::perms(0555));
       },
       kList, true, 1, "A run would go through, with warnings."},
      {"USERMSGS a named pipe",
       [](BbsDrive& d) {
         Typical(d);
         MakeFifo(d, test::kUserFile);
       },
       kList, false, 255, "C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS is not a regular file"},
      {"ECHOS.DAT a named pipe",
       [](BbsDrive& d) {
         Typical(d);
         MakeFifo(d, test::kEchoFile);
       },
       kList, false, 255, "C:\\BBS\\GLOBAL\\SYSTEM\\ECHOS.DAT is not a regular file"},
      {"more areas than user records hold",
       [](BbsDrive& d) {
         Typical(d);
         d.WriteAreas(6551);
         d.WriteUsers(2, 6551);
       },
       kList, false, 255, "A run would be refused."},
      {"USERMSGS of another width",
       [](BbsDrive& d) {
         Typical(d);
         d.WriteUsers(7, 43);
       },
       kList, false, 255, "A run would be refused."},
      {"user records and no areas",
       [](BbsDrive& d) {
         Typical(d);
         std::filesystem::remove(d / test::kAreaFile);
       },
       kList, false, 255, "A run would be refused."},
      {"/UNDO of a run cut off before its commit point",
       [](BbsDrive& d) {
         Typical(d);
         test::CutOffRun(d, "C:\\NEW.LST /TAGS", true);
       },
       kUndo, false, 1, "No run to take back."},
      {"/UNDO of a run cut off after its commit point",
       [](BbsDrive& d) {
         Typical(d);
         test::CutOffRun(d, "C:\\NEW.LST", false);
       },
       kUndo, false, 0, "/UNDO would take them back."},
      {"/UNDO beside a torn run record",
       [](BbsDrive& d) {
         Typical(d);
         d.Write(test::kRunRecord, "torn");
       },
       kUndo, false, 1, "No run to take back."},
  };
  for (const auto& c : cases) {
    BbsDrive drive;
    ASSERT_NO_FATAL_FAILURE(c.setup(drive)) << c.what;
    const test::Snapshot before = drive.Take();
    std::vector<std::string> plan_tail = c.tail;
    plan_tail.push_back("/PLAN");
    auto plan = drive.Run(plan_tail, {}, c.as_nobody);
    EXPECT_EQ(plan.code, c.code) << c.what << ":\n" << plan.output;
    EXPECT_EQ(LastLine(plan.output), c.verdict) << c.what << ":\n" << plan.output;
    EXPECT_EQ(drive.Take(), before) << c.what << ": the plan changed the drive";

    auto run = drive.Run(c.tail, {}, c.as_nobody);
    EXPECT_EQ(run.code, plan.code) << c.what << ": the plan said\n" << plan.output << "the run said\n" << run.output;
    if (c.reason != nullptr) {
      EXPECT_NE(plan.output.find(c.reason), std::string::npos) << c.what << ": the plan said\n" << plan.output;
      EXPECT_NE(run.output.find(c.reason), std::string::npos) << c.what << ": the run said\n" << run.output;
    }
    if (plan.code == 255) {
      EXPECT_EQ(drive.Take(), before) << c.what << ": a refused run changed the drive";
    } else if (c.tail == kList) {
      ExpectIndexFilesAsPlanned(drive, plan.output, c.what);
      EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile).size(), 44u * 108) << c.what;
    } else {
      // /UNDO leaves the areas of before the cut-off run.
      EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile).size(), 41u * 108) << c.what;
    }
    // Give the drive back to root, whose TempDir removes it.
    std::filesystem::permissions(drive.Path(), std::filesystem::perms(0755));
    if (std::filesystem::exists(drive / test::kIndexDir)) {
      std::filesystem::permissions(drive / test::kIndexDir, std::filesystem::perms(0755));
    }
  }
}

}  // namespace
