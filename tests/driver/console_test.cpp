// What a redirected run writes, as a log or a pipe gets it: no colour
// sequences, and the platform's line ends (LF on the host, CR LF on Windows).
// AREAROLL_CONSOLE=dos gives the bytes of AREAROLL.COM instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bbs_drive.h"

namespace {

#ifdef _WIN32
constexpr bool kLfLineEnds = false;
#else
constexpr bool kLfLineEnds = true;
#endif

// DOS's bytes as this platform's log shows them, worked out here on their
// own: each "\e[" ... "m" left out, and on the host each CR before an LF.
std::string AsLogged(const std::string& dos_bytes) {
  std::string out;
  for (std::size_t i = 0; i < dos_bytes.size(); ++i) {
    if (dos_bytes.compare(i, 2, "\x1b[") == 0) {
      const std::size_t end = dos_bytes.find('m', i);
      if (end != std::string::npos &&
          dos_bytes.find_first_not_of("0123456789;", i + 2) == end) {
        i = end;
        continue;
      }
    }
    if (kLfLineEnds && dos_bytes[i] == '\r' && i + 1 < dos_bytes.size() && dos_bytes[i + 1] == '\n') continue;
    out += dos_bytes[i];
  }
  return out;
}

const std::string kLine = kLfLineEnds ? "\n" : "\r\n";

TEST(RedirectedConsole, HoldsNoColourAndThePlatformsLineEnds) {
  const struct {
    std::vector<std::string> tail;
    std::string logged;  // exactly, where the test names it
    int code;
  } cases[] = {
      {{"C:\\NEW.LST", "/TAGS", "/PLAN"}, "", 0},
      {{"C:\\NEW.LST", "/TAGS"}, "Adding areas...Updating user Last-Read's for 3 areas...Done." + kLine, 0},
      {{"/CHECK"}, "", 255},  // the records' bytes are no areas'
      {{"/UNDO", "/PLAN"}, "", 1},
      {{"C:\\GONE.LST"}, "File not found.  Use Arearoll <pathname> [/tags]" + kLine + kLine, 0},
      {{"C:\\NEW.LST", "/TGAS"}, "/TGAS is not an option: the options are /TAGS, /NA, /NEW, /PLAN" + kLine, 255},
      {{"--help"}, "", 0},
  };
  for (const auto& c : cases) {
    // The same run twice on drives alike: DOS's bytes, then the log's.
    test::TypicalDrive dos_drive;
    test::TypicalDrive log_drive;
    const auto dos = dos_drive.Run(c.tail, {{"AREAROLL_CONSOLE", "dos"}});
    const auto log = log_drive.Run(c.tail, {{"AREAROLL_CONSOLE", ""}});
    EXPECT_EQ(dos.code, c.code) << testing::PrintToString(c.tail) << dos.output;
    EXPECT_EQ(log.code, c.code) << testing::PrintToString(c.tail) << log.output;
    EXPECT_EQ(log.output, AsLogged(dos.output)) << testing::PrintToString(c.tail);
    EXPECT_EQ(log.output.find('\x1b'), std::string::npos) << testing::PrintToString(c.tail);
    if (kLfLineEnds) {
      EXPECT_EQ(log.output.find('\r'), std::string::npos) << testing::PrintToString(c.tail);
    }
    if (!c.logged.empty()) {
      EXPECT_EQ(log.output, c.logged) << testing::PrintToString(c.tail);
    }
    EXPECT_EQ(log_drive.Take(), dos_drive.Take()) << testing::PrintToString(c.tail);
  }
}

// The report of an error, in a log: its lines as the platform ends them, and
// no key is waited for.
TEST(RedirectedConsole, AnErrorReportIsLoggedWithThePlatformsLineEnds) {
  test::BbsDrive drive;
  std::filesystem::remove_all(drive / test::kSystemDir);
  drive.Write("NEW.LST", "Alpha\r\n");
  const auto dos = drive.Run({"C:\\NEW.LST"}, {{"AREAROLL_CONSOLE", "dos"}});
  const auto log = drive.Run({"C:\\NEW.LST"}, {{"AREAROLL_CONSOLE", ""}});
  EXPECT_EQ(dos.code, 255);
  EXPECT_EQ(log.code, 255);
  EXPECT_EQ(dos.output, "\x1b[0;32mAdding areas...\r\nPath not found in opening C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n");
  EXPECT_EQ(log.output, "Adding areas..." + kLine + "Path not found in opening C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT" + kLine);
}

// /CHECK says on standard error which host directory the BBS is, where that
// adds something: not on Windows, whose drive letters are DOS's.
TEST(RedirectedConsole, TheBbsPlaceIsSaidWhereItIsAHostPath) {
  test::TypicalDrive drive;
  const auto r = drive.Run({"/CHECK"});
#ifdef _WIN32
  EXPECT_EQ(r.errors, "");
#else
  EXPECT_EQ(r.errors, "arearoll: BBS: C:\\BBS\\GLOBAL is " + drive / "BBS/GLOBAL" + "\n");
#endif
}

}  // namespace
