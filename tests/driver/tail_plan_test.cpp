// /PLAN reads the command tail as the run does: for the same list and
// options, what /PLAN says of the run is what the run then does, as the
// program runs from the command line (exit code, files made or not).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bbs_drive.h"

namespace {

using test::BbsDrive;
using test::Snapshot;
using test::TypicalDrive;

constexpr const char* kUsage = "\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]\r\n\r\n";
constexpr const char* kGoesThrough = "A run would go through.\r\n";
constexpr std::size_t kAreaBytes = 108;
constexpr std::size_t kTagBytes = 32;

enum class Verdict { Runs, Usage };

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The areas that /PLAN said a run would add: its lines "Area n: ...".
std::size_t PlannedAreas(const std::string& plan) {
  std::size_t n = 0;
  for (std::size_t at = plan.find("\nArea "); at != std::string::npos; at = plan.find("\nArea ", at + 1)) ++n;
  return plan.rfind("Area ", 0) == 0 ? n + 1 : n;
}

std::size_t FileBytes(const BbsDrive& drive, const char* file) {
  const std::string path = drive / file;
  return std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
}

// Runs tail with /PLAN and then without it, from the same files. /PLAN
// changes nothing; its verdict must be expected, and the run must then do
// what it says: a run that goes through adds the areas (and tags) that /PLAN
// listed; a usage message from /PLAN (exit 255, for /PLAN was asked for and
// cannot be done) is the run's usage message too (exit 0), with every file
// as it was.
void ExpectPlanHolds(const BbsDrive& drive, const std::vector<std::string>& tail, Verdict expected, bool tags) {
  const std::string name = testing::PrintToString(tail);
  const Snapshot before = drive.Take();
  const std::size_t areas_before = FileBytes(drive, test::kAreaFile);
  const std::size_t tags_before = FileBytes(drive, test::kEchoFile);
  std::vector<std::string> planned = tail;
  planned.push_back("/PLAN");
  const test::ChildResult plan = drive.Run(planned);
  ASSERT_EQ(drive.Take(), before) << name << ": /PLAN wrote";
  const Verdict verdict = plan.code == 0 && EndsWith(plan.output, kGoesThrough) ? Verdict::Runs : Verdict::Usage;
  EXPECT_EQ(verdict, expected) << name << ": " << plan.output << plan.errors;

  const test::ChildResult run = drive.Run(tail);
  if (verdict == Verdict::Runs) {
    const std::size_t areas = PlannedAreas(plan.output);
    EXPECT_GT(areas, 0u) << name << ": " << plan.output;
    EXPECT_EQ(run.code, 0) << name << ": " << run.output << run.errors;
    EXPECT_NE(run.output.find("Done.\r\n"), std::string::npos) << name << ": " << run.output;
    EXPECT_EQ(FileBytes(drive, test::kAreaFile), areas_before + areas * kAreaBytes) << name;
    EXPECT_EQ(FileBytes(drive, test::kEchoFile), tags_before + (tags ? areas * kTagBytes : 0)) << name;
  } else {
    EXPECT_EQ(plan.code, 255) << name;
    EXPECT_EQ(plan.output, kUsage) << name;
    EXPECT_EQ(run.code, 0) << name << ": " << run.output << run.errors;
    EXPECT_EQ(run.output, kUsage) << name;
    EXPECT_EQ(drive.Take(), before) << name << ": the run wrote";
  }
  drive.Restore(before);
}

TEST(PlanAndRun, ReadAListPathTooLongForAPathAlike) {
  TypicalDrive drive;
  const std::string over(256, 'X');
  ExpectPlanHolds(drive, {over}, Verdict::Usage, false);
  ExpectPlanHolds(drive, {over, "/TAGS"}, Verdict::Usage, true);
  ExpectPlanHolds(drive, {std::string(300, 'n') + ".lst", "/tags", "/NA"}, Verdict::Usage, true);
  // At the limit the path is a path, and this one is found.
  drive.Write(std::string(200, 'L'), "Alpha\r\nBeta\r\n");
  ExpectPlanHolds(drive, {std::string(200, 'l'), "/TAGS"}, Verdict::Runs, true);
}

#ifndef _WIN32
// A host path: Windows has no host beside its drives.
TEST(PlanAndRun, ReadAListNamedAsTheShellPassedItAlike) {
  TypicalDrive drive;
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
#endif

}  // namespace
