// The reason for the usage message where it depends on the host: the drive
// variables, host paths, and what a shell does to a backslash. Host only:
// Windows has no drive map, and its shell keeps backslashes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/bbs_drive.h"

namespace {

using test::BbsDrive;

constexpr const char* kUsage = "\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]\r\n\r\n";

struct Case {
  std::vector<std::string> tail;
  std::map<std::string, std::string> env;  // beside AREAROLL_DRIVE_C, the drive
  std::string reason;                      // the line on standard error, after "arearoll: "
};

TEST(UsageReason, NamesTheDriveVariablesAndTheHostPath) {
  BbsDrive drive;
  drive.Write("NEW.LST", "Alpha\r\n");
  drive.Write(".HIDDEN.LST", "Alpha\r\n");
  const test::Snapshot before = drive.Take();
  const std::string c = " (AREAROLL_DRIVE_C=" + drive.Path() + ")";
  // Set but empty, AREAROLL_DRIVE_C maps nothing, and C: is the host's /.
  const std::string unmapped = " (AREAROLL_DRIVE_C is not set, so C: is /)";
  const std::string no_list = "no list file C:\\NEW.LST: there is no /NEW.LST";
  if (std::filesystem::exists("/NEW.LST")) GTEST_SKIP() << "this machine has a /NEW.LST";
  const std::vector<Case> cases = {
      {{"D:\\NEW.LST"}, {}, "no list file D:\\NEW.LST: drive D: is no host directory, for AREAROLL_DRIVE_D is not set"},
      {{"D:\\NEW.LST"},
       {{"AREAROLL_DRIVE_d", drive.Path()}},
       "no list file D:\\NEW.LST: drive D: is no host directory, for AREAROLL_DRIVE_D is not set; "
       "AREAROLL_DRIVE_d is set, but only AREAROLL_DRIVE_D is read"},
      {{"C:\\NEW.LST"},
       {{"AREAROLL_DRIVE_C", ""}, {"AREAROLL_DRIVE_c", drive.Path()}},
       no_list + unmapped + "; AREAROLL_DRIVE_c is set, but only AREAROLL_DRIVE_C is read"},
      {{"C:\\NEW.LST"},
       {{"AREAROLL_DRIVE_C", ""}, {"AREAROLL_DRVE_C", drive.Path()}},
       no_list + unmapped + "; is AREAROLL_DRVE_C a mistyped AREAROLL_DRIVE_C?"},
      {{"C:\\NEW.LST"},
       {{"AREAROLL_DRIVE_C", ""}, {"arearoll_drive_x", "/"}, {"AREAROLL_DRIVE__C", drive.Path()}},
       no_list + unmapped + "; is AREAROLL_DRIVE__C a mistyped AREAROLL_DRIVE_C?"},
      {{"C:\\NOPE\\NEW.LST"}, {}, "no list file C:\\NOPE\\NEW.LST: there is no " + drive / "NOPE/NEW.LST" + c},
      // A host path is tried as it is, then the DOS way.
      {{"../lists/new.lst"},
       {},
       "no list file ../lists/new.lst: there is no " + drive / "../lists/new.lst" + ", nor, read as a DOS path, " +
           drive / "LISTS/NEW.LST" + c},
      // What bash leaves of an unquoted C:\NOPE.LST.
      {{"C:NOPE.LST"},
       {},
       "no list file C:NOPE.LST, in C:'s current directory (a shell drops the \\ of an unquoted C:\\NOPE.LST: "
       "quote it, 'C:\\NOPE.LST', or write / for \\): there is no " + drive / "NOPE.LST" + c},
      {{"C:\\.HIDDEN.LST"},
       {},
       "no list file C:\\.HIDDEN.LST: " + drive / ".HIDDEN.LST" +
           " is hidden (a name that starts with a dot), and a list file cannot be, as under DOS" + c},
  };
  for (const Case& t : cases) {
    auto r = drive.Run(t.tail, t.env);
    EXPECT_EQ(r.code, 0) << testing::PrintToString(t.tail);
    EXPECT_EQ(r.output, kUsage) << testing::PrintToString(t.tail);
    EXPECT_EQ(r.errors, "arearoll: " + t.reason + "\n") << testing::PrintToString(t.tail);
  }
  EXPECT_EQ(drive.Take(), before);
}

// /CHECK, which names the BBS's host directory, gives the hint that the
// reason for a missing list gives: a drive variable that is not read.
TEST(UsageReason, CheckNamesADriveVariableThatIsNotRead) {
  test::TypicalDrive drive;
  if (std::filesystem::exists("/BBS")) GTEST_SKIP() << "this machine has a /BBS";
  const test::Snapshot before = drive.Take();
  const struct {
    std::map<std::string, std::string> env;
    std::string hint;
  } cases[] = {
      {{{"AREAROLL_DRIVE_C", ""}, {"AREAROLL_DRIVE_c", drive.Path()}},
       "; AREAROLL_DRIVE_c is set, but only AREAROLL_DRIVE_C is read"},
      {{{"AREAROLL_DRIVE_C", ""}, {"AREAROLL_DRVE_C", drive.Path()}}, "; is AREAROLL_DRVE_C a mistyped AREAROLL_DRIVE_C?"},
      {{{"AREAROLL_DRIVE_C", ""}}, ""},
  };
  for (const auto& c : cases) {
    auto r = drive.Run({"/CHECK"}, c.env);
    EXPECT_EQ(r.code, 255);
    EXPECT_EQ(r.output, "No BBS here: no directory C:\\BBS\\GLOBAL\r\n");
    EXPECT_EQ(r.errors, "arearoll: BBS: C:\\BBS\\GLOBAL is /BBS/GLOBAL" + c.hint + "\n") << c.hint;
  }
  EXPECT_EQ(drive.Take(), before);
}

}  // namespace
