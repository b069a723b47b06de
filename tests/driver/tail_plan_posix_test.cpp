// /PLAN and the run read a list named as the shell passed it alike: a host
// path, beside the drive, which only a POSIX host has.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/plan_holds.h"

namespace {

using test::ExpectPlanHolds;
using test::Verdict;

TEST(TailForPlanAndRun, ReadAListNamedAsTheShellPassedItAlike) {
  test::TypicalDrive drive;
  test::TempDir place;
  const std::string list = place.Write("lists/new.lst", "Alpha\r\nBeta\r\n");
  const std::string relative = std::filesystem::relative(list, drive.Path()).string();
  ASSERT_EQ(relative.rfind("../", 0), 0u) << relative;
  ExpectPlanHolds(drive, {relative}, Verdict::Runs, false);
  ExpectPlanHolds(drive, {relative, "/TAGS"}, Verdict::Runs, true);
  ExpectPlanHolds(drive, {relative + "/tags"}, Verdict::Runs, true);
  ExpectPlanHolds(drive, {list, "/new", "/Tags"}, Verdict::Runs, true);
  ExpectPlanHolds(drive, {"  " + relative + "  ", "/NEW"}, Verdict::Runs, false);
  ExpectPlanHolds(drive, {relative + ".gone"}, Verdict::Usage, false);
  ExpectPlanHolds(drive, {relative, "/TAGS", "/TAGS"}, Verdict::Usage, true);
}

}  // namespace
