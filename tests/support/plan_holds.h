// /PLAN held against the run: the same command tail with /PLAN and without,
// from the same files; what /PLAN says of the run is what the run then does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bbs_drive.h"

namespace test {

inline constexpr const char* kPlanUsage = "\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]\r\n\r\n";
inline constexpr const char* kGoesThrough = "A run would go through.\r\n";
inline constexpr std::size_t kAreaBytes = 108;
inline constexpr std::size_t kTagBytes = 32;

enum class Verdict { Runs, Usage };

inline bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The areas that /PLAN said a run would add: its lines "Area n: ...".
inline std::size_t PlannedAreas(const std::string& plan) {
  std::size_t n = 0;
  for (std::size_t at = plan.find("\nArea "); at != std::string::npos; at = plan.find("\nArea ", at + 1)) ++n;
  return plan.rfind("Area ", 0) == 0 ? n + 1 : n;
}

inline std::size_t FileBytes(const BbsDrive& drive, const char* file) {
  const std::string path = drive / file;
  return std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
}

// Runs tail with /PLAN and then without it, from the same files. /PLAN
// changes nothing; its verdict must be expected, and the run must then do
// what it says: a run that goes through adds the areas (and tags) that /PLAN
// listed; a usage message from /PLAN (exit 255, for /PLAN was asked for and
// cannot be done) is the run's usage message too (exit 0), with every file
// as it was.
inline void ExpectPlanHolds(const BbsDrive& drive, const std::vector<std::string>& tail, Verdict expected, bool tags) {
  const std::string name = testing::PrintToString(tail);
  const Snapshot before = drive.Take();
  const std::size_t areas_before = FileBytes(drive, kAreaFile);
  const std::size_t tags_before = FileBytes(drive, kEchoFile);
  std::vector<std::string> planned = tail;
  planned.push_back("/PLAN");
  const ChildResult plan = drive.Run(planned);
  ASSERT_EQ(drive.Take(), before) << name << ": /PLAN wrote";
  const Verdict verdict = plan.code == 0 && EndsWith(plan.output, kGoesThrough) ? Verdict::Runs : Verdict::Usage;
  EXPECT_EQ(verdict, expected) << name << ": " << plan.output << plan.errors;

  const ChildResult run = drive.Run(tail);
  if (verdict == Verdict::Runs) {
    const std::size_t areas = PlannedAreas(plan.output);
    EXPECT_GT(areas, 0u) << name << ": " << plan.output;
    EXPECT_EQ(run.code, 0) << name << ": " << run.output << run.errors;
    EXPECT_NE(run.output.find("Done.\r\n"), std::string::npos) << name << ": " << run.output;
    EXPECT_EQ(FileBytes(drive, kAreaFile), areas_before + areas * kAreaBytes) << name;
    EXPECT_EQ(FileBytes(drive, kEchoFile), tags_before + (tags ? areas * kTagBytes : 0)) << name;
  } else {
    EXPECT_EQ(plan.code, 255) << name;
    EXPECT_EQ(plan.output, kPlanUsage) << name;
    EXPECT_EQ(run.code, 0) << name << ": " << run.output << run.errors;
    EXPECT_EQ(run.output, kPlanUsage) << name;
    EXPECT_EQ(drive.Take(), before) << name << ": the run wrote";
  }
  drive.Restore(before);
}

}  // namespace test
