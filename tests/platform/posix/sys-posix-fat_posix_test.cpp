// The BBS on a FAT16 drive: a disk image mounted read-write through fusefat
// (FUSE), which only a POSIX host with FUSE can do, as root. Every case runs
// on a drive there and on a twin in an ordinary temporary directory: both
// must end with the same files, and the runs with the same output and exit
// codes.
//
// FAT keeps no owners and no permission bits: fusefat shows every file as the
// mount's user's, mode 0700; it has no chown or chmod (ENOSYS), refuses a
// truncate that changes nothing (EPERM), and shows no block counts. Its
// writing (rw+, experimental in fusefat 0.1a) cannot extend a file smaller
// than one cluster once it has been opened again, and loses data where it
// extends a file that ends on a cluster's end: the image has clusters of 512
// bytes, and the drives' files grow from none of those sizes.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/bbs_drive.h"
#include "support/child_process.h"
#include "support/cut_off.h"

namespace {

namespace fs = std::filesystem;
using test::BbsDrive;
using test::ChildResult;

// The path of the tool name on the PATH or in the system's directories;
// empty where there is none.
std::string Tool(const std::string& name) {
  std::string dirs = "/usr/sbin:/sbin";
  if (const char* path = std::getenv("PATH")) dirs = std::string(path) + ":" + dirs;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Runs a tool with its arguments; what it wrote goes to *said.
bool RunTool(const std::vector<std::string>& argv, std::string* said = nullptr) {
  ChildResult r = test::RunInChild([&] {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  });
  if (said != nullptr) *said = r.output + r.errors;
  return r.exited && r.code == 0;
}

dev_t DeviceOf(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 ? facts.st_dev : 0;
}

void Pause() {
  const struct timespec pause = {0, 10 * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
}

// A FAT16 image in a temporary directory, mounted while the test runs.
// fusefat runs in the foreground as the test's child: it ends, and its mount
// with it (auto_unmount), when the test process ends in any way.
class FatDrive : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a FUSE mount takes root here";
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) GTEST_SKIP() << "no usable /dev/fuse (" << std::strerror(errno) << ")";
    ::close(fuse);
    fusefat_ = Tool("fusefat");
    fusermount_ = Tool("fusermount");
    if (fusermount_.empty()) fusermount_ = Tool("fusermount3");
    const std::string mkfs = Tool("mkfs.fat");
    if (fusefat_.empty() || fusermount_.empty() || mkfs.empty()) {
      GTEST_SKIP() << "fusefat, fusermount and mkfs.fat are needed (tools/setup.sh test installs fusefat and "
                      "dosfstools)";
    }
    const std::string image = dir_ / "FAT16.IMG";
    mount_ = dir_.MakeDir("mnt");
    { std::ofstream(image, std::ios::binary); }
    fs::resize_file(image, 8u << 20);
    std::string said;
    ASSERT_TRUE(RunTool({mkfs, "-F", "16", "-s", "1", image}, &said)) << said;

    const std::string log = dir_ / "fusefat.log";
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(126);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      ::execl(fusefat_.c_str(), "fusefat", "-f", "-o", "rw+,auto_unmount", image.c_str(), mount_.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Mounted once the directory lies on another device; a fusefat that
    // ends first could not mount.
    const dev_t outside = DeviceOf(dir_.Path());
    for (int tries = 0; tries < 1000; ++tries) {
      if (DeviceOf(mount_) != outside) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        GTEST_SKIP() << "fusefat could not mount the image: " << test::ReadHostFile(log);
      }
      Pause();
    }
    FAIL() << "fusefat did not mount the image: " << test::ReadHostFile(log);
  }

  void TearDown() override {
    if (pid_ <= 0) return;
    // fusefat ends once its file system is unmounted; a mount that is busy
    // still goes when it does.
    if (!RunTool({fusermount_, "-u", mount_})) ::kill(pid_, SIGTERM);
    int status = 0;
    for (int tries = 0; tries < 500 && ::waitpid(pid_, &status, WNOHANG) != pid_; ++tries) Pause();
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (DeviceOf(mount_) != DeviceOf(dir_.Path())) RunTool({fusermount_, "-u", "-z", mount_});
  }

  // A new empty directory on the FAT drive.
  std::string FatDir(const std::string& name) const {
    const std::string dir = mount_ + "/" + name;
    fs::create_directory(dir);
    return dir;
  }

  test::TempDir dir_;
  std::string mount_;
  std::string fusefat_;
  std::string fusermount_;
  pid_t pid_ = -1;
};

// The example drive's files, written into drive.
void FillWithExample(BbsDrive& drive) {
  const fs::path example = fs::path(AREAROLL_SOURCE_DIR) / "examples/drive-c";
  for (const auto& entry : fs::recursive_directory_iterator(example)) {
    if (!entry.is_regular_file()) continue;
    drive.Write(entry.path().lexically_relative(example).generic_string(), test::ReadHostFile(entry.path()));
  }
}

// The names whose bytes differ between two drives, with their sizes (-1
// for none); empty when the drives hold the same files.
std::string Differences(const test::Snapshot& a, const test::Snapshot& b) {
  std::string differences;
  auto size = [](const test::Snapshot& s, const std::string& name) {
    auto it = s.find(name);
    return it == s.end() ? std::string("-1") : std::to_string(it->second.size());
  };
  test::Snapshot names = a;
  names.insert(b.begin(), b.end());
  for (const auto& [name, bytes] : names) {
    if (a.count(name) != b.count(name) || a.at(name) != b.at(name)) {
      differences += name + " (" + size(a, name) + " bytes, " + size(b, name) + " elsewhere) ";
    }
  }
  return differences;
}

// What a case's runs said, one line each: exit code, then standard output.
using Said = std::vector<std::string>;

void Ran(Said* said, const ChildResult& r) {
  said->push_back(std::to_string(r.code) + " " + r.output);
}

struct Case {
  const char* what;
  std::function<void(BbsDrive&)> fill;
  std::function<void(const BbsDrive&, Said*)> steps;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"the example run", FillWithExample,
       [](const BbsDrive& drive, Said* said) { Ran(said, drive.Run({"C:\\NEW.LST", "/TAGS"})); }},
      {"the example run without tags", FillWithExample,
       [](const BbsDrive& drive, Said* said) { Ran(said, drive.Run({"C:\\NEW.LST"})); }},
      {"/UNDO of the example run", FillWithExample,
       [](const BbsDrive& drive, Said* said) {
         Ran(said, drive.Run({"C:\\NEW.LST", "/TAGS"}));
         Ran(said, drive.Run({"/UNDO"}));
       }},
      {"a kill before the commit, then the next run", FillWithExample,
       [](const BbsDrive& drive, Said* said) {
         test::CutOffRun(drive, "C:\\NEW.LST /TAGS", true);
         Ran(said, drive.Run({"C:\\NEW.LST", "/TAGS"}));
       }},
      {"a kill after the commit, then the next run", FillWithExample,
       [](const BbsDrive& drive, Said* said) {
         test::CutOffRun(drive, "C:\\NEW.LST /TAGS", false);
         drive.Write("MORE.LST", "Chess\r\n");
         Ran(said, drive.Run({"C:\\MORE.LST", "/TAGS"}));
       }},
  };
  return cases;
}

TEST_F(FatDrive, RunsUndoAndRepairLeaveTheFilesThatTheyLeaveElsewhere) {
  int n = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    BbsDrive fat(FatDir("CASE" + std::to_string(++n)));
    BbsDrive plain;
    c.fill(fat);
    c.fill(plain);
    ASSERT_EQ(Differences(fat.Take(), plain.Take()), "");
    Said on_fat;
    Said on_plain;
    c.steps(fat, &on_fat);
    c.steps(plain, &on_plain);
    Ran(&on_fat, fat.Run({"/CHECK"}));
    Ran(&on_plain, plain.Run({"/CHECK"}));
    EXPECT_EQ(on_fat, on_plain);
    EXPECT_EQ(on_fat.back().substr(0, 2), "0 ") << on_fat.back();
    EXPECT_EQ(Differences(fat.Take(), plain.Take()), "");
  }
}

}  // namespace
