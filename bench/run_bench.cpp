// Times arearoll, as the bench preset builds it, against the floors of its
// work, all cases side by side in one run, on the same file system with the
// page cache warm, and reports arearoll's peak RSS.
//
//   arearoll_bench [path/to/arearoll [path/to/area_floor]]
//
// Whole runs are timed against the durable floor: dd bs=1M conv=fsync
// copying USERMSGS to a new file in its directory, then renaming the copy
// over USERMSGS, which is the least that a run which flushes its new file
// must do; plain dd is shown beside it. The area phase (from the start of
// the process to the message that ends the phase) is timed against
// area_floor, which makes only the calls that the phase cannot avoid.
// Each case runs in pairs, arearoll and its floor one after the other; the
// ratio is the median of the pairs' ratios.
//
// AREAROLL_BENCH_DIR picks where the drives are made (default /tmp);
// AREAROLL_BENCH_REPS the pairs per case (default 7); AREAROLL_BENCH_ONLY
// one table alone: whole, areas or lists. Targets are reported,
// never enforced: the exit status is 0 whenever every run completed.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#ifndef AREAROLL_AREA_FLOOR
#define AREAROLL_AREA_FLOOR "area_floor"
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kAreaRecordBytes = 108;
constexpr std::int64_t kEchoRecordBytes = 32;
constexpr std::int64_t kUserBytesPerArea = 5;
constexpr int kDefaultReps = 7;
constexpr long kRssTargetKb = 4 * 1024;
constexpr double kAreaTarget = 1.5;
constexpr std::size_t kChunkBytes = 1 << 20;
// Index files are named by the area number modulo this.
constexpr std::int64_t kIndexNames = 1000;
// What a run prints when its area phase is over.
constexpr char kAreaPhaseOver[] = "Updating user Last-Read's";
constexpr char kFloorDone[] = "done";

struct Shape {
  std::int64_t users;
  std::int64_t old_areas;
  std::int64_t new_areas;
  std::int64_t index_files;  // MSGS_nnn.IDX there before the run
};

struct WholeCase {
  Shape shape;
  double target;  // against the durable floor
};

struct AreaCase {
  const char* label;
  Shape shape;
};

// A whole run may cost at most this much more than the durable floor, at
// every shape: the largest is the most a USERMSGS can hold, 32767 users of
// 6553 areas (1.07 GB).
constexpr double kWholeTarget = 1.15;
constexpr std::array kWholeCases{
    WholeCase{{32767, 100, 3, 100}, kWholeTarget},
    WholeCase{{32767, 1000, 3, 1000}, kWholeTarget},
    WholeCase{{2000, 6000, 500, 1000}, kWholeTarget},
    WholeCase{{32767, 6550, 3, 1000}, kWholeTarget},
};

constexpr std::array kAreaCases{
    AreaCase{"6553 new, fresh BBS", {0, 0, 6553, 0}},
    AreaCase{"6553 new, 1000 IDX there", {0, 0, 6553, 1000}},
    // Without users: the widened copy of USERMSGS comes before the area
    // records now, and would be timed with the phase.
    AreaCase{"6000 + 500, no users", {0, 6000, 500, 1000}},
};

struct Sample {
  double seconds;  // to the marker, or to the end without one
  long max_rss_kb;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Area names for the list: subjects crossed with the kinds of board a BBS
// keeps for each, then numbered, so every line is a distinct, plausible name.
std::vector<std::string> AreaNames(std::int64_t count) {
  static const char* const kSubjects[] = {
      "Retro Computing", "Amiga",        "Atari ST",      "Commodore 64", "ZX Spectrum",
      "Apple II",        "MSX",          "DOS Games",     "Ham Radio",    "Astronomy",
      "Chess",           "Photography",  "Model Trains",  "Aviation",     "Fishing",
      "Gardening",       "Cooking",      "Science Fiction", "Fantasy Books", "Jazz",
      "Heavy Metal",     "Classical Music", "Film",       "Television",   "Football",
      "Cycling",         "Motorcycles",  "Classic Cars",  "Electronics",  "Linux",
      "OS/2",            "Windows",      "Networking",    "Modems",       "FidoNet",
      "BBS Software",    "Pascal",       "C Programming", "Assembly",     "Basic",
      "Genealogy",       "History",      "Politics",      "Philosophy",   "Travel",
      "Pets",            "Woodworking",  "Board Games",   "Role Playing", "Comics",
  };
  static const char* const kKinds[] = {
      "", " Talk", " Help", " Trading Post", " News",
      " Programming", " Hardware", " Software", " Classifieds", " Off Topic",
  };
  std::vector<std::string> names;
  for (int round = 0; static_cast<std::int64_t>(names.size()) < count; ++round) {
    for (const char* kind : kKinds) {
      for (const char* subject : kSubjects) {
        if (static_cast<std::int64_t>(names.size()) == count) return names;
        char name[64];
        if (round == 0) {
          std::snprintf(name, sizeof name, "%s%s", subject, kind);
        } else {
          std::snprintf(name, sizeof name, "%s%s %d", subject, kind, round + 1);
        }
        names.emplace_back(name);
      }
    }
  }
  return names;
}

void WriteFilled(const fs::path& path, std::int64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(kChunkBytes);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 7 + 1);
  while (bytes > 0) {
    auto n = static_cast<std::streamsize>(std::min<std::int64_t>(bytes, kChunkBytes));
    out.write(chunk.data(), n);
    bytes -= n;
  }
  if (!out) Fail("writing " + path.string());
}

void MakeDrive(const fs::path& root, const Shape& shape) {
  const fs::path system = root / "BBS" / "GLOBAL" / "SYSTEM";
  fs::create_directories(system);
  const fs::path indexes = root / "BBS" / "GLOBAL" / "INDEXES";
  fs::create_directories(indexes);
  for (std::int64_t area = 1; area <= std::min(shape.index_files, kIndexNames); ++area) {
    char name[16];
    std::snprintf(name, sizeof name, "MSGS_%03lld.IDX", static_cast<long long>(area % kIndexNames));
    std::ofstream{indexes / name};
  }
  WriteFilled(system / "MSGBASES.DAT", shape.old_areas * kAreaRecordBytes);
  WriteFilled(system / "ECHOS.DAT", shape.old_areas * kEchoRecordBytes);
  WriteFilled(system / "USERMSGS", shape.users * shape.old_areas * kUserBytesPerArea);
  std::ofstream list(root / "NEW.LST", std::ios::binary);
  for (const std::string& name : AreaNames(shape.new_areas)) list << name << "\r\n";
  if (!list) Fail("writing the area list");
}

// Reads the file through once so the timed run finds it in the page cache.
void WarmRead(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd == -1) Fail("opening " + path.string());
  std::vector<char> buf(kChunkBytes);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
  ::close(fd);
}

// Copies the pristine drive over the working one, outside any timing, and
// writes it back so the timed part does not pay for the copy's dirty pages.
void ResetDrive(const fs::path& pristine, const fs::path& drive) {
  fs::remove_all(drive);
  fs::copy(pristine, drive, fs::copy_options::recursive);
  ::sync();
  WarmRead(drive / "BBS" / "GLOBAL" / "SYSTEM" / "USERMSGS");
}

using Clock = std::chrono::steady_clock;

// Runs argv in dir with its standard output into a pipe, and times it from
// the fork to the first output that holds marker (to its end where marker is
// empty). The peak RSS comes back through wait4; Linux counts in it the pages
// that the child still shares with this process when it execs, so the table
// shows that floor too.
Sample Time(const std::vector<std::string>& argv, const fs::path& dir, const std::string& marker = {},
           int expected_exit = 0) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) Fail("pipe");
  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == -1) Fail("fork");
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("AREAROLL_DRIVE_C", dir.c_str(), 1);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  auto marked = Clock::time_point{};
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
    if (!marker.empty() && marked == Clock::time_point{} && said.find(marker) != std::string::npos) {
      marked = Clock::now();
    }
  }
  ::close(out[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) Fail("wait4");
  const auto stop = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_exit) {
    Fail(argv[0] + " ended with wait status " + std::to_string(status) + ": " + said);
  }
  if (!marker.empty() && marked == Clock::time_point{}) Fail(argv[0] + " never printed " + marker);
  const auto end = marker.empty() ? stop : marked;
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct Pairs {
  std::vector<double> run_s, floor_s, ratio, info_s, info_ratio;
  long rss_kb = 0;
};

std::string Label(const Shape& shape) {
  char label[64];
  std::snprintf(label, sizeof label, "%lld x %lld + %lld", static_cast<long long>(shape.users),
                static_cast<long long>(shape.old_areas), static_cast<long long>(shape.new_areas));
  return label;
}

// Whole runs against the durable floor, with plain dd for information.
Pairs MeasureWhole(const std::string& exe, const fs::path& work, const Shape& shape, int reps) {
  const fs::path pristine = work / "pristine";
  const fs::path drive = work / "drive";
  fs::remove_all(pristine);
  MakeDrive(pristine, shape);
  const fs::path users = drive / "BBS" / "GLOBAL" / "SYSTEM" / "USERMSGS";
  const fs::path copy = drive / "BBS" / "GLOBAL" / "SYSTEM" / "USERMSGS.NEW";
  const std::int64_t widened = shape.users * (shape.old_areas + shape.new_areas) * kUserBytesPerArea;
  const std::vector<std::string> roll{exe, "C:\\NEW.LST", "/TAGS"};
  const std::vector<std::string> dd{"dd", "if=" + users.string(), "of=" + copy.string(), "bs=1M",
                                    "status=none"};
  std::vector<std::string> dd_fsync = dd;
  dd_fsync.push_back("conv=fsync");

  Pairs p;
  for (int i = 0; i < reps; ++i) {
    ResetDrive(pristine, drive);
    Sample s = Time(roll, drive);
    if (static_cast<std::int64_t>(fs::file_size(users)) != widened) Fail("USERMSGS has the wrong size");
    p.rss_kb = std::max(p.rss_kb, s.max_rss_kb);

    ResetDrive(pristine, drive);
    const auto start = Clock::now();
    Time(dd_fsync, drive);
    if (::rename(copy.c_str(), users.c_str()) != 0) Fail("renaming the copy over USERMSGS");
    const double floor_s = std::chrono::duration<double>(Clock::now() - start).count();

    ResetDrive(pristine, drive);
    p.info_s.push_back(Time(dd, drive).seconds);
    p.run_s.push_back(s.seconds);
    p.floor_s.push_back(floor_s);
    p.ratio.push_back(s.seconds / floor_s);
  }
  fs::remove_all(drive);
  fs::remove_all(pristine);
  return p;
}

// The area phase against area_floor on the same drive.
Pairs MeasureAreas(const std::string& exe, const std::string& floor, const fs::path& work, const Shape& shape,
                   int reps) {
  const fs::path pristine = work / "pristine";
  const fs::path drive = work / "drive";
  fs::remove_all(pristine);
  MakeDrive(pristine, shape);
  const std::vector<std::string> roll{exe, "C:\\NEW.LST", "/TAGS"};
  const std::vector<std::string> bare{floor, "NEW.LST", std::to_string(shape.old_areas),
                                      std::to_string(shape.index_files)};
  std::vector<std::string> flushed = bare;
  flushed.push_back("flush");
  const fs::path areas = drive / "BBS" / "GLOBAL" / "SYSTEM" / "MSGBASES.DAT";
  const auto written = static_cast<std::uintmax_t>((shape.old_areas + shape.new_areas) * kAreaRecordBytes);
  Pairs p;
  for (int i = 0; i < reps; ++i) {
    ResetDrive(pristine, drive);
    Sample s = Time(roll, drive, kAreaPhaseOver);
    if (fs::file_size(areas) != written) Fail("MSGBASES.DAT has the wrong size after arearoll");
    p.rss_kb = std::max(p.rss_kb, s.max_rss_kb);

    ResetDrive(pristine, drive);
    Sample f = Time(bare, drive, kFloorDone);
    if (fs::file_size(areas) != written) Fail("MSGBASES.DAT has the wrong size after area_floor");

    ResetDrive(pristine, drive);
    Sample ff = Time(flushed, drive, kFloorDone);
    p.run_s.push_back(s.seconds);
    p.floor_s.push_back(f.seconds);
    p.ratio.push_back(s.seconds / f.seconds);
    p.info_s.push_back(ff.seconds);
    p.info_ratio.push_back(s.seconds / ff.seconds);
  }
  fs::remove_all(drive);
  fs::remove_all(pristine);
  return p;
}

const char* Verdict(bool ok) { return ok ? "PASS" : "FAIL"; }

// Long lists with /NEW on a BBS of 100 areas: every line a repeat of a few
// names (the run adds them once and skips the rest), or every line distinct
// (the run is refused at the line that passes the area limit). Each case at
// two lengths, ten times apart.
struct ListCase {
  const char* label;
  bool distinct;
  int exit_code;
};
constexpr std::array kListCases{
    ListCase{"repeats of 4 names", false, 0},
    ListCase{"all distinct", true, 255},
};
constexpr std::int64_t kListLines = 1000000;
constexpr double kListTargetSeconds = 1.0;
constexpr double kListGrowthTarget = 10.0;

double MeasureList(const std::string& exe, const fs::path& work, const ListCase& c, std::int64_t lines, int reps) {
  const fs::path pristine = work / "pristine";
  const fs::path drive = work / "drive";
  fs::remove_all(pristine);
  MakeDrive(pristine, {10, 100, 0, 100});
  {
    static const char* const kFew[] = {"Retro Computing", "BBS Software", "Off Topic", "Chess"};
    std::ofstream list(pristine / "NEW.LST", std::ios::binary | std::ios::trunc);
    for (std::int64_t i = 0; i < lines; ++i) {
      if (c.distinct) {
        list << "Area number " << i << "\r\n";
      } else {
        list << kFew[i % 4] << "\r\n";
      }
    }
    if (!list) Fail("writing the long list");
  }
  std::vector<double> seconds;
  for (int i = 0; i < reps; ++i) {
    ResetDrive(pristine, drive);
    WarmRead(drive / "NEW.LST");
    seconds.push_back(Time({exe, "C:\\NEW.LST", "/NEW"}, drive, {}, c.exit_code).seconds);
  }
  fs::remove_all(drive);
  fs::remove_all(pristine);
  return Median(seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe = argc > 1 ? argv[1] : AREAROLL_EXE;
  std::string floor = argc > 2 ? argv[2] : AREAROLL_AREA_FLOOR;
  // The runs start in the drive's directory.
  if (exe.find('/') != std::string::npos) exe = fs::absolute(exe).string();
  if (floor.find('/') != std::string::npos) floor = fs::absolute(floor).string();
  const int reps = std::max(1, std::atoi(EnvOr("AREAROLL_BENCH_REPS", std::to_string(kDefaultReps).c_str()).c_str()));
  std::string tmpl = (fs::path(EnvOr("AREAROLL_BENCH_DIR", "/tmp")) / "arearoll-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = tmpl;

  int rc = 0;
  std::printf("arearoll: %s\narea floor: %s\nwork dir: %s, medians of %d pairs\n\n", exe.c_str(),
              floor.c_str(), work.c_str(), reps);
  try {
    const std::string only = EnvOr("AREAROLL_BENCH_ONLY", "");
    if (only.empty() || only == "whole") {
    std::printf("Whole runs (arearoll C:\\NEW.LST /TAGS) against the durable floor\n");
    std::printf("%-22s %10s %10s %6s %6s %6s %8s %8s %6s\n", "users x old + new", "arearoll s",
                "durable s", "ratio", "target", "", "dd s", "RSS KB", "");
    for (const WholeCase& c : kWholeCases) {
      Pairs p = MeasureWhole(exe, work, c.shape, reps);
      const double ratio = Median(p.ratio);
      std::printf("%-22s %10.3f %10.3f %6.2f %6.2f %6s %8.3f %8ld %6s\n", Label(c.shape).c_str(),
                  Median(p.run_s), Median(p.floor_s), ratio, c.target, Verdict(ratio <= c.target),
                  Median(p.info_s), p.rss_kb, Verdict(p.rss_kb < kRssTargetKb));
      std::fflush(stdout);
    }
    }
    if (only.empty() || only == "areas") {
    std::printf("\nArea phase (to \"%s\") against area_floor\n", kAreaPhaseOver);
    std::printf("%-28s %10s %10s %6s %6s %6s %8s %6s %12s %6s\n", "case", "arearoll s", "floor s", "ratio",
                "target", "", "RSS KB", "", "+flushes s", "ratio");
    for (const AreaCase& c : kAreaCases) {
      Pairs p = MeasureAreas(exe, floor, work, c.shape, reps);
      const double ratio = Median(p.ratio);
      std::printf("%-28s %10.4f %10.4f %6.2f %6.2f %6s %8ld %6s %12.4f %6.2f\n", c.label, Median(p.run_s),
                  Median(p.floor_s), ratio, kAreaTarget, Verdict(ratio <= kAreaTarget), p.rss_kb,
                  Verdict(p.rss_kb < kRssTargetKb), Median(p.info_s), Median(p.info_ratio));
      std::fflush(stdout);
    }
    }
    if (only.empty() || only == "lists") {
    std::printf("\nLong lists (arearoll C:\\NEW.LST /NEW, a BBS of 100 areas), whole runs\n");
    std::printf("%-22s %12s %10s %6s %6s %10s %6s %6s\n", "case", "lines", "seconds", "target", "", "1/10 s", "ratio",
                "");
    for (const ListCase& c : kListCases) {
      const double tenth = MeasureList(exe, work, c, kListLines / 10, reps);
      const double whole = MeasureList(exe, work, c, kListLines, reps);
      const double growth = whole / tenth;
      std::printf("%-22s %12lld %10.3f %6.2f %6s %10.3f %6.2f %6s\n", c.label, static_cast<long long>(kListLines),
                  whole, kListTargetSeconds, Verdict(whole <= kListTargetSeconds), tenth, growth,
                  Verdict(growth <= kListGrowthTarget));
      std::fflush(stdout);
    }
    }
    std::printf("\ndurable: dd bs=1M conv=fsync of USERMSGS to a new file beside it, then a rename over it\n");
    std::printf("dd: the same copy without the flush and the rename, for information\n");
    std::printf("+flushes: area_floor with the flushes of a run's area phase (run record, its directory,\n"
                "  MSGBASES.DAT, ECHOS.DAT, INDEXES), for information\n");
    std::printf("RSS target: under %ld KB; RSS of a spawn (/bin/true): %ld KB\n", kRssTargetKb,
                Time({"true"}, work).max_rss_kb);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arearoll_bench: %s\n", e.what());
    rc = 1;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return rc;
}
