// /PLAN reads the command tail as the run does: for the same list and
// options, what /PLAN says of the run is what the run then does, as the
// program runs from the command line (exit code, files made or not).
#include <gtest/gtest.h>

#include <string>

#include "support/plan_holds.h"

namespace {

using test::ExpectPlanHolds;
using test::Verdict;

TEST(TailForPlanAndRun, ReadAListPathTooLongForAPathAlike) {
  test::TypicalDrive drive;
  const std::string over(256, 'X');
  ExpectPlanHolds(drive, {over}, Verdict::Usage, false);
  ExpectPlanHolds(drive, {over, "/TAGS"}, Verdict::Usage, true);
  ExpectPlanHolds(drive, {std::string(300, 'n') + ".lst", "/tags", "/NA"}, Verdict::Usage, true);
  // At the limit the path is a path, and this one is found.
  drive.Write(std::string(200, 'L'), "Alpha\r\nBeta\r\n");
  ExpectPlanHolds(drive, {std::string(200, 'l'), "/TAGS"}, Verdict::Runs, true);
}

}  // namespace
