// The usage message keeps its bytes and exit code; one line on standard
// error says which mistake of the command line it answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bbs_drive.h"

namespace {

using test::BbsDrive;

// The bytes start with an escape sequence that turns the text red, and they end in CR LF on either
// platform. The hex escape stops at '[' because that is no hex digit.
constexpr const char* kUsage = "\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]\r\n\r\n";
#ifdef _WIN32
// Ends the reason on standard error, and the refusal on standard output when no DOS bytes are
// asked for. kUsage does not use it.
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// The rows below fill the fields by position, so their order counts. Each element of tail is one
// argument as the shell would pass it, so an element may hold a backslash without further quoting.
struct Case {
  std::vector<std::string> tail;
  int code;            // as ever: 0, or 255 where /PLAN, /CHECK or /UNDO is refused
  std::string reason;  // the line on standard error, after "arearoll: "
};

// Runs the cases one after another on the same drive and compares whole streams, so a second line
// on standard error would fail. The drive is compared once, after the last case: a mismatch there
// tells that some run changed a file, but not which one.
void ExpectReasons(const BbsDrive& drive, const std::vector<Case>& cases) {
  const test::Snapshot before = drive.Take();
  for (const Case& c : cases) {
    auto r = drive.Run(c.tail);
    EXPECT_EQ(r.code, c.code) << testing::PrintToString(c.tail);
    EXPECT_EQ(r.output, kUsage) << testing::PrintToString(c.tail);
    EXPECT_EQ(r.errors, "arearoll: " + c.reason + kLineEnd) << testing::PrintToString(c.tail);
  }
  EXPECT_EQ(drive.Take(), before);
}

// NEW.LST exists, so a row that names it is answered for its options and not for a missing list.
TEST(UsageReason, SaysWhichMistakeTheCommandLineHolds) {
  BbsDrive drive;
  drive.Write("NEW.LST", "Alpha\r\n");
  // Stands at the end of the two -n rows, where no single option is suggested; -na, by contrast,
  // is answered with /NA.
  const std::string options = "the options are /TAGS, /NA, /NEW, /PLAN, /CHECK, /UNDO, /REPAIR, --help and --version";
  // The code follows the options that the parser took, not the wording. "/undo x" gives 0 because
  // the parser reads it whole as a path, while "/UNDO /TAGS" is a refused mixture and gives 255.
  // In "C:\NEW.LST /plan /PLAN" the last word is cut off as the option and the first is left in
  // the list, so the message quotes /plan as typed.
  ExpectReasons(drive, {
      {{}, 0, "no list file is named: arearoll LISTFILE [/TAGS] (arearoll --help tells more)"},
      {{"/tags"}, 0, "no list file is named: arearoll LISTFILE [/TAGS] (arearoll --help tells more)"},
      {{"/PLAN"}, 255, "no list file is named: arearoll LISTFILE [/TAGS] (arearoll --help tells more)"},
      {{"-V"}, 0, "-V is not an option (the option is --version), and no file has that name"},
      {{"-v"}, 0, "-v is not an option (the option is --version), and no file has that name"},
      {{"--plan"}, 0, "--plan is not an option (the option is /PLAN), and no file has that name"},
      {{"-n"}, 0, "-n is not an option, and no file has that name; " + options},
      {{"-n", "/TAGS"}, 0, "-n is not an option, and no file has that name; " + options},
      {{"--version", "x"}, 0, "--version stands alone on the command line"},
      {{"--help", "x"}, 0, "--help stands alone on the command line"},
      {{"C:\\NEW.LST", "--help"}, 0, "--help stands alone on the command line"},
      {{"/REPAIR", "/TAGS"}, 0, "/REPAIR stands alone on the command line"},
      {{"/plan", "NEW.LST"}, 255, "/plan comes at the end, after the list file: arearoll LISTFILE [/TAGS] [/NA] [/NEW] [/PLAN]"},
      {{"/TAGS", "C:\\NEW.LST"}, 0, "/TAGS comes at the end, after the list file: arearoll LISTFILE [/TAGS] [/NA] [/NEW] [/PLAN]"},
      {{"/CHECK", "/TAGS"}, 255, "/CHECK stands alone on the command line"},
      {{"/check", "/plan"}, 255, "/CHECK stands alone on the command line"},
      {{"/UNDO", "/TAGS"}, 255, "/UNDO takes no option but /PLAN"},
      {{"/undo", "/new"}, 255, "/UNDO takes no option but /PLAN"},
      {{"/UNDO", "/NA", "/PLAN"}, 255, "/UNDO takes no option but /PLAN"},
      {{"/CHECK", "/NEW"}, 255, "/CHECK stands alone on the command line"},
      {{"/na", "C:\\NEW.LST"}, 0, "/na comes at the end, after the list file: arearoll LISTFILE [/TAGS] [/NA] [/NEW] [/PLAN]"},
      {{"C:\\NEW.LST", "/NEW", "x"}, 0, "/NEW comes at the end, after the list file: arearoll LISTFILE [/TAGS] [/NA] [/NEW] [/PLAN]"},
      {{"--new"}, 0, "--new is not an option (the option is /NEW), and no file has that name"},
      {{"-na", "/NEW"}, 0, "-na is not an option (the option is /NA), and no file has that name"},
      {{"/undo", "x"}, 0, "/undo takes no list file, and no option but /PLAN"},
      {{"/PLAN", "C:/PLAIN.LST"}, 255, "/PLAN comes at the end, after the list file: arearoll LISTFILE [/TAGS] [/NA] [/NEW] [/PLAN]"},
      {{"C:\\NEW.LST", "/NEW", "/NEW"}, 0, "/NEW is on the command line twice"},
      {{"C:\\NEW.LST", "/plan", "/PLAN"}, 255, "/plan is on the command line twice"},
      {{std::string(256, 'X')}, 0, "the command line holds 256 bytes, more than the 255 that a list path may have"},
  });
}

TEST(UsageReason, NamesThePathThatWasTriedForAMissingList) {
  BbsDrive drive;
  // Makes the third row meet a name that exists but is a directory, which has a reason of its own.
  drive.MakeDir("LISTS");
#ifdef _WIN32
  // The reason names the host's path. Here that is the DOS path itself, and drive_is stays empty
  // because no drive variable is reported.
  const std::string root = "C:\\";
  const std::string drive_is;
#else
  // C:\NEW.LST is looked for as NEW.LST directly under the drive's directory, and the reason ends
  // with the variable that mapped it.
  const std::string root = drive.Path() + "/";
  const std::string drive_is = " (AREAROLL_DRIVE_C=" + drive.Path() + ")";
#endif
  // The first two rows differ in /PLAN alone: the reason is the same, and the code goes from 0 to
  // 255.
  ExpectReasons(drive, {
      {{"C:\\NEW.LST"}, 0, "no list file C:\\NEW.LST: there is no " + root + "NEW.LST" + drive_is},
      {{"C:\\NEW.LST", "/PLAN"}, 255, "no list file C:\\NEW.LST: there is no " + root + "NEW.LST" + drive_is},
      {{"C:\\LISTS"}, 0, "no list file C:\\LISTS: " + root + "LISTS is a directory" + drive_is},
  });
}

// A word after the list that starts with '/' and is no option that ends the
// line can be no part of a DOS path: a typo in an option. It is named on
// standard output, the exit code is 255 and nothing is changed, whether the
// list is there or not.
TEST(NotAnOption, AWordAfterTheListThatIsNoOptionIsRefusedAndNamed) {
  test::TypicalDrive drive;
  // Names just the four options that may follow a list, unlike the full set in the usage reason
  // for -n.
  const std::string not_an_option = " is not an option: the options are /TAGS, /NA, /NEW, /PLAN";
  // The word named need not be the first one out of place: in "/PLAN /CHECK" it is /CHECK. A word
  // without a leading '/', such as --help after a list, takes the other way, with the usage
  // message and code 0.
  const struct {
    std::vector<std::string> tail;
    std::string said;  // the line on standard output, without its line end
  } cases[] = {
      {{"C:\\NEW.LST", "/TGAS"}, "/TGAS" + not_an_option},
      {{"C:\\NEW.LST", "/NEW", "/TAG"}, "/TAG" + not_an_option},
      {{"C:\\NEW.LST", "/tag", "/NEW"}, "/tag" + not_an_option},
      {{"C:\\NEW.LST", "/NA", "/NEWW", "/PLAN"}, "/NEWW" + not_an_option},
      {{"C:\\GONE.LST", "/TGAS"}, "/TGAS" + not_an_option},
      {{"C:\\NEW.LST", "/PLAN", "/CHECK"}, "/CHECK stands alone on the command line"},
      {{"C:\\NEW.LST", "/REPAIR"}, "/REPAIR stands alone on the command line"},
      {{"C:\\NEW.LST", "/UNDO"}, "/UNDO takes no list file, and no option but /PLAN"},
      {{"/CHECK", "/TGAS"}, "/TGAS" + not_an_option},
  };
  const test::Snapshot before = drive.Take();
  for (const auto& c : cases) {
    // The bytes of AREAROLL.COM, and those of a log on this platform.
    for (const char* console : {"dos", ""}) {
      // The value "dos" must give CR LF on either platform; the empty one gives the platform's own
      // line end. On Windows the two expectations are the same.
      const bool dos_bytes = *console != '\0';
      auto r = drive.Run(c.tail, {{"AREAROLL_CONSOLE", console}});
      EXPECT_EQ(r.code, 255) << testing::PrintToString(c.tail);
      EXPECT_EQ(r.output, c.said + (dos_bytes ? "\r\n" : kLineEnd)) << testing::PrintToString(c.tail);
      // The refusal is told on standard output alone, so no reason may follow on standard error.
      EXPECT_EQ(r.errors, "") << testing::PrintToString(c.tail);
      // Compared after each run, so that a failure names the tail that changed the drive.
      EXPECT_EQ(drive.Take(), before) << testing::PrintToString(c.tail);
    }
  }
}

}  // namespace
