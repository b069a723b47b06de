// Times arearoll /CHECK, as the bench preset builds it, on drives of 6553
// areas and ECHOS.DAT files of ever more tags, with names and tags all
// distinct and all alike. The duplicate search must grow no faster than the
// files: ten times the tags take at most ten times as long, and 60,000 tags
// are judged within a second.
//
//   check_bench [path/to/arearoll]
//
// AREAROLL_BENCH_DIR picks where the drives are made (default /tmp);
// AREAROLL_BENCH_REPS the runs per case (default 5), whose median counts.
// Targets are reported, never enforced: the exit status is 0 whenever every
// run completed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef AREAROLL_EXE
#define AREAROLL_EXE "arearoll"
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kAreas = 6553;
constexpr std::size_t kAreaRecordBytes = 108;
constexpr std::size_t kAreaNameAt = 48;
constexpr std::size_t kNameBytes = 60;
constexpr std::size_t kTagBytes = 30;
constexpr int kDefaultReps = 5;
constexpr double kSecondsTarget = 1.0;
constexpr double kGrowthTarget = 10.0;  // the time of ten times the tags, against one
constexpr int kBaseTags = 60000;
constexpr int kTenTimesTags = 600000;

struct Shape {
  const char* label;
  bool alike;  // one name for every area and one text for every tag
};

constexpr Shape kShapes[] = {{"distinct names and tags", false}, {"one name, one tag", true}};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

std::string Padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

// 6553 areas, no users, no index files, and tags records naming the areas in
// turn: every area is tagged, and most of them many times.
void MakeDrive(const fs::path& root, const Shape& shape, int tags) {
  const fs::path system = root / "BBS" / "GLOBAL" / "SYSTEM";
  fs::create_directories(system);
  fs::create_directories(root / "BBS" / "GLOBAL" / "INDEXES");
  std::string areas(kAreas * kAreaRecordBytes, '\0');
  for (int n = 0; n < kAreas; ++n) {
    areas.replace(n * kAreaRecordBytes + kAreaNameAt, kNameBytes,
                  Padded(shape.alike ? "General Chat" : "Area " + std::to_string(n + 1), kNameBytes));
  }
  std::ofstream(system / "MSGBASES.DAT", std::ios::binary) << areas;
  std::ofstream echoes(system / "ECHOS.DAT", std::ios::binary);
  for (int n = 0; n < tags; ++n) {
    const int area = n % kAreas + 1;
    echoes << static_cast<char>(area & 0xFF) << static_cast<char>(area >> 8)
           << Padded(shape.alike ? "FIDONEWS" : "TAG" + std::to_string(n), kTagBytes);
  }
  std::ofstream(system / "USERMSGS", std::ios::binary);
  if (!echoes) Fail("writing ECHOS.DAT");
}

using Clock = std::chrono::steady_clock;

// Runs arearoll /CHECK on the drive, its output thrown away, and returns the
// seconds from the fork to its end. /CHECK warns of what these drives hold
// (exit 1); anything else is a failure of the bench.
double TimeCheck(const std::string& exe, const fs::path& drive) {
  std::fflush(stdout);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == -1) Fail("fork");
  if (pid == 0) {
    if (::chdir(drive.c_str()) != 0) ::_exit(127);
    ::setenv("AREAROLL_DRIVE_C", drive.c_str(), 1);
    if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
      ::_exit(127);
    }
    ::execl(exe.c_str(), exe.c_str(), "/CHECK", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) Fail("waitpid");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
    Fail("arearoll /CHECK ended with wait status " + std::to_string(status));
  }
  return seconds;
}

double MedianSeconds(const std::string& exe, const fs::path& work, const Shape& shape, int tags, int reps) {
  const fs::path drive = work / "drive";
  fs::remove_all(drive);
  MakeDrive(drive, shape, tags);
  TimeCheck(exe, drive);  // the files in the page cache
  std::vector<double> seconds;
  for (int i = 0; i < reps; ++i) seconds.push_back(TimeCheck(exe, drive));
  fs::remove_all(drive);
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

const char* Verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

}  // namespace

int main(int argc, char** argv) {
  std::string exe = argc > 1 ? argv[1] : AREAROLL_EXE;
  if (exe.find('/') != std::string::npos) exe = fs::absolute(exe).string();
  const int reps = std::max(1, std::atoi(EnvOr("AREAROLL_BENCH_REPS", std::to_string(kDefaultReps)).c_str()));
  std::string tmpl = (fs::path(EnvOr("AREAROLL_BENCH_DIR", "/tmp")) / "arearoll-check-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = tmpl;
  int rc = 0;
  std::printf("arearoll: %s\nwork dir: %s, medians of %d runs\n\n", exe.c_str(), work.c_str(), reps);
  std::printf("/CHECK beside %d areas\n", kAreas);
  std::printf("%-24s %12s %10s %6s %12s %10s %6s %8s %6s\n", "case", "tags", "s", "<1 s", "tags x10", "s", "<1 s",
              "growth", "<=10");
  try {
    for (const Shape& shape : kShapes) {
      const double base = MedianSeconds(exe, work, shape, kBaseTags, reps);
      const double ten = MedianSeconds(exe, work, shape, kTenTimesTags, reps);
      const double growth = ten / base;
      std::printf("%-24s %12d %10.4f %6s %12d %10.4f %6s %8.2f %6s\n", shape.label, kBaseTags, base,
                  Verdict(base <= kSecondsTarget), kTenTimesTags, ten, Verdict(ten <= kSecondsTarget), growth,
                  Verdict(growth <= kGrowthTarget));
      std::fflush(stdout);
    }
    std::printf("\ngrowth: the time of ten times the tags over the time of the first case's\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "check_bench: %s\n", e.what());
    rc = 1;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return rc;
}
