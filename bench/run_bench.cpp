// Times whole arearoll runs against dd copying the same USERMSGS, on the same
// file system with the page cache warm, and reports arearoll's peak RSS.
//
//   arearoll_bench [path/to/arearoll]
//
// AREAROLL_BENCH_DIR picks where the drives are made (default /tmp);
// AREAROLL_BENCH_REPS the repetitions per measurement (default 5).
// Targets are reported, never enforced: the exit status is 0 whenever every
// run completed.
#include <fcntl.h>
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
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef AREAROLL_EXE
#define AREAROLL_EXE "arearoll"
#endif

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kAreaRecordBytes = 108;
constexpr std::int64_t kEchoRecordBytes = 32;
constexpr std::int64_t kUserBytesPerArea = 5;
constexpr int kDefaultReps = 5;
constexpr double kRatioTarget = 1.3;
constexpr long kRssTargetKb = 8 * 1024;
constexpr std::size_t kChunkBytes = 1 << 20;
// Index files are named by the area number modulo this.
constexpr std::int64_t kIndexNames = 1000;

struct Shape {
  std::int64_t users;
  std::int64_t old_areas;
  std::int64_t new_areas;
};

constexpr std::array kShapes{
    Shape{32767, 100, 3},
    Shape{32767, 1000, 3},
    Shape{2000, 6000, 500},
};

struct Sample {
  double seconds;
  long max_rss_kb;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Area names for the list: subjects crossed with the kinds of board a BBS
// keeps for each, so every line is a distinct, plausible name.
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
  for (const char* kind : kKinds) {
    for (const char* subject : kSubjects) {
      if (static_cast<std::int64_t>(names.size()) == count) return names;
      names.push_back(std::string(subject) + kind);
    }
  }
  if (static_cast<std::int64_t>(names.size()) < count) Fail("not enough area names");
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
  for (std::int64_t area = 1; area <= std::min(shape.old_areas, kIndexNames); ++area) {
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
}

// Runs argv in dir with its console in `console`; the peak RSS comes back
// through wait4. Linux counts in it the pages the child still shares with
// this process when it execs, so the table shows that floor too.
Sample Time(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& console) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == -1) Fail("fork");
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("AREAROLL_DRIVE_C", dir.c_str(), 1);
    int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out != -1) ::dup2(out, STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) Fail("wait4");
  const auto stop = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(console);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Fail(argv[0] + " ended with wait status " + std::to_string(status) + ": " + said);
  }
  return {std::chrono::duration<double>(stop - start).count(), usage.ru_maxrss};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct Row {
  Shape shape;
  double arearoll_s;
  double dd_s;
  double dd_fsync_s;
  double dd_replace_s;  // dd over an existing copy, flushed: the same work as a run
  long rss_kb;
};

Row Measure(const std::string& exe, const fs::path& work, const Shape& shape, int reps) {
  const fs::path pristine = work / "pristine";
  const fs::path drive = work / "drive";
  fs::remove_all(pristine);
  MakeDrive(pristine, shape);
  const fs::path users = drive / "BBS" / "GLOBAL" / "SYSTEM" / "USERMSGS";
  const fs::path copy = drive / "COPY";
  const fs::path console = work / "console.txt";
  const std::int64_t widened = shape.users * (shape.old_areas + shape.new_areas) * kUserBytesPerArea;
  const std::vector<std::string> roll{exe, "C:\\NEW.LST", "/TAGS"};
  std::vector<std::string> dd{"dd", "if=" + users.string(), "of=" + copy.string(), "bs=1M",
                              "status=none"};
  std::vector<std::string> dd_fsync = dd;
  dd_fsync.push_back("conv=fsync");

  std::vector<double> roll_s, dd_s, dd_fsync_s, dd_replace_s;
  long rss = 0;
  for (int i = 0; i < reps; ++i) {
    ResetDrive(pristine, drive);
    WarmRead(users);
    Sample s = Time(roll, drive, console);
    if (static_cast<std::int64_t>(fs::file_size(users)) != widened) Fail("USERMSGS has the wrong size");
    roll_s.push_back(s.seconds);
    rss = std::max(rss, s.max_rss_kb);

    for (auto [args, out] : {std::pair{&dd, &dd_s}, std::pair{&dd_fsync, &dd_fsync_s}}) {
      ResetDrive(pristine, drive);
      WarmRead(users);
      out->push_back(Time(*args, drive, console).seconds);
    }
    // Like a run, this dd frees the old file's space (O_TRUNC over a copy of
    // the same size) and flushes the new bytes to the disk.
    ResetDrive(pristine, drive);
    fs::copy_file(users, copy);
    ::sync();
    WarmRead(users);
    dd_replace_s.push_back(Time(dd_fsync, drive, console).seconds);
  }
  fs::remove_all(drive);
  fs::remove_all(pristine);
  return {shape, Median(roll_s), Median(dd_s), Median(dd_fsync_s), Median(dd_replace_s), rss};
}

}  // namespace

int main(int argc, char** argv) {
  std::string exe = argc > 1 ? argv[1] : AREAROLL_EXE;
  // The runs start in the drive's directory.
  if (exe.find('/') != std::string::npos) exe = fs::absolute(exe).string();
  const int reps = std::max(1, std::atoi(EnvOr("AREAROLL_BENCH_REPS", std::to_string(kDefaultReps).c_str()).c_str()));
  std::string tmpl = (fs::path(EnvOr("AREAROLL_BENCH_DIR", "/tmp")) / "arearoll-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = tmpl;

  int rc = 0;
  std::printf("arearoll: %s\nwork dir: %s, medians of %d runs\n\n", exe.c_str(), work.c_str(), reps);
  std::printf("%-18s %10s %8s %6s %10s %10s %6s %8s  %-8s %-6s\n", "users x old+new", "arearoll s",
              "dd s", "ratio", "dd+fsync s", "dd-over s", "ratio", "RSS KB", "ratio ok", "RSS ok");
  try {
    for (const Shape& shape : kShapes) {
      Row r = Measure(exe, work, shape, reps);
      const double ratio = r.arearoll_s / r.dd_s;
      const double like_ratio = r.arearoll_s / r.dd_replace_s;
      char label[64];
      std::snprintf(label, sizeof label, "%lld x %lld+%lld", static_cast<long long>(shape.users),
                    static_cast<long long>(shape.old_areas), static_cast<long long>(shape.new_areas));
      std::printf("%-18s %10.3f %8.3f %6.2f %10.3f %10.3f %6.2f %8ld  %-8s %-6s\n", label, r.arearoll_s,
                  r.dd_s, ratio, r.dd_fsync_s, r.dd_replace_s, like_ratio, r.rss_kb,
                  ratio <= kRatioTarget ? "PASS" : "FAIL", r.rss_kb < kRssTargetKb ? "PASS" : "FAIL");
      std::fflush(stdout);
    }
    std::printf("\ntargets: arearoll <= %.1f x dd, peak RSS < %ld KB\n", kRatioTarget, kRssTargetKb);
    std::printf("dd-over: dd conv=fsync onto an existing copy of USERMSGS, which it truncates\n");
    std::printf("RSS floor of a spawn (/bin/true): %ld KB\n",
                Time({"true"}, work, work / "console.txt").max_rss_kb);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arearoll_bench: %s\n", e.what());
    rc = 1;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return rc;
}
