// Data files that are no regular files, where only a POSIX host can make
// them: named pipes, devices, symbolic links to nothing; and what the host
// does to a run from outside: SIGQUIT, RLIMIT_FSIZE, a heap that runs out.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/child_process.h"
#include "support/in_process.h"
#include "support/records.h"

namespace {

using test::BbsDrive;
using test::TypicalDrive;

// A run that outlasts this is taken to hang: the alarm ends it, and the test
// fails on the signal. The wait bound of a run is 1 second here.
constexpr unsigned kWatchdogSeconds = 20;

namespace fs = std::filesystem;

// What stands at a name, without following a link: its type, and a link's
// target.
std::string Shape(const std::string& path) {
  const fs::file_status status = fs::symlink_status(path);
  std::string shape = std::to_string(static_cast<int>(status.type()));
  if (status.type() == fs::file_type::symlink) shape += " -> " + fs::read_symlink(path).string();
  return shape;
}

// Every name below a directory, with its shape and a regular file's bytes.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    names.push_back(path + " " + Shape(path) +
                    (entry.is_regular_file() && !entry.is_symlink() ? " " + test::ReadHostFile(path) : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The run of args on drive, ended by the watchdog if it hangs.
test::ChildResult Guarded(const BbsDrive& drive, const std::vector<std::string>& args,
                          const std::function<void()>& before_exec = [] {}) {
  return test::RunProgramWith(args, drive.Path(), {{"AREAROLL_WAIT_SECONDS", "1"}}, false, [&] {
    before_exec();
    ::alarm(kWatchdogSeconds);
  });
}

struct Layout {
  const char* what;
  // Makes path what the layout says; outside is a directory beyond the drive.
  std::function<void(const std::string& path, const std::string& outside)> make;
};

const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = {
      {"a named pipe", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
      {"a link to nothing outside the drive",
       [](const std::string& path, const std::string& outside) { fs::create_symlink(outside + "/target", path); }},
      {"a directory", [](const std::string& path, const std::string&) { fs::create_directory(path); }},
      {"a link to /dev/null", [](const std::string& path, const std::string&) { fs::create_symlink("/dev/null", path); }},
  };
  return layouts;
}

const char* const kDataFiles[] = {test::kAreaFile, test::kEchoFile, test::kUserFile, test::kRunRecord};

const std::vector<std::vector<std::string>> kModes = {
    {"C:\\NEW.LST", "/TAGS"}, {"C:\\NEW.LST", "/PLAN"}, {"/CHECK"}, {"/UNDO"}, {"/REPAIR"}};

std::string DosName(const char* file) {
  std::string name = std::string("C:\\") + file;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Every data file in every hostile layout, in every kind of run: refused at
// once with the file's name, exit 255, nothing changed on the drive or
// outside it, and a link to nothing still one.
void ExpectEveryModeRefuses(const Layout& layout) {
  for (const char* file : kDataFiles) {
    for (const auto& args : kModes) {
      const std::string what = std::string(file) + " as " + layout.what + ", " + args.back();
      TypicalDrive drive;
      test::TempDir outside;
      outside.Write("sentinel", "untouched");
      fs::remove(drive / file);
      layout.make(drive / file, outside.Path());
      const test::Snapshot before = drive.Take();
      const std::string shape = Shape(drive / file);
      const std::vector<std::string> outside_before = Listing(outside.Path());

      const test::ChildResult r = Guarded(drive, args);
      ASSERT_TRUE(r.exited) << what << ": ended by signal " << r.signal;
      EXPECT_EQ(r.code, 255) << what << "\n" << r.output;
      EXPECT_NE(r.output.find(DosName(file) + " is not a regular file\r\n"), std::string::npos)
          << what << "\n" << r.output;
      EXPECT_EQ(drive.Take(), before) << what;
      EXPECT_EQ(Shape(drive / file), shape) << what;
      EXPECT_EQ(Listing(outside.Path()), outside_before) << what;
    }
  }
}

TEST(HostileLayouts, EveryDataFileThatIsNoRegularFileIsRefusedInEveryMode) {
  for (const Layout& layout : Layouts()) ExpectEveryModeRefuses(layout);
}

TEST(HostileLayouts, ACharacterDeviceIsRefusedInEveryMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "mknod of a character device needs root";
  ExpectEveryModeRefuses({"a character device", [](const std::string& path, const std::string&) {
                            ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
                          }});
}

TEST(HostileLayouts, ALinkToAUserFileOutsideTheDriveKeepsWorking) {
  TypicalDrive drive;
  test::TempDir outside;
  fs::rename(drive / test::kUserFile, outside / "USERMSGS");
  fs::create_symlink(outside / "USERMSGS", drive / test::kUserFile);
  const test::ChildResult r = Guarded(drive, {"C:\\NEW.LST", "/TAGS"});
  ASSERT_TRUE(r.exited) << r.signal;
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(fs::read_symlink(drive / test::kUserFile), fs::path(outside / "USERMSGS"));
  EXPECT_EQ(test::ReadHostFile(outside / "USERMSGS"), test::ExpectedWidened(drive.users, 41, 3));
}

// --- What the host does to a run from outside ------------------------------

// Ctrl-\ in the middle of the run, at its first write: the run goes on.
TEST(HostSignals, SigquitDuringARunIsIgnored) {
  TypicalDrive drive;
  const test::ChildResult r = test::RunInProcess(drive, "C:\\NEW.LST /TAGS", [] {
    dos::PosixObserveCalls([](dos::PosixCall which, int, const char*) {
      if (which == dos::PosixCall::Write) ::raise(SIGQUIT);
    });
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(drive / test::kUserFile), test::ExpectedWidened(drive.users, 41, 3));
}

// A file-size limit that TEMPFILE.TMP outgrows: the write fails as a full
// disk, and the run is undone and reported instead of killed by SIGXFSZ.
TEST(HostSignals, AWritePastTheFileSizeLimitIsAFullDisk) {
  BbsDrive drive;
  drive.WriteAreas(2);
  drive.WriteUsers(200, 2);  // 2000 bytes, 5000 once widened
  drive.Write("NEW.LST", "One\r\nTwo\r\nThree\r\n");
  const test::Snapshot before = drive.Take();
  const test::ChildResult r = Guarded(drive, {"C:\\NEW.LST", "/TAGS"}, [] {
    struct rlimit limit {4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(123);
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_NE(r.output.find("Disk full in "), std::string::npos) << r.output;
  EXPECT_EQ(drive.Take(), before);
}

// The heap runs out where the run first reads the index directory's names:
// a reported error before the first write, nothing changed.
TEST(HostMemory, AHeapThatRunsOutIsReportedBeforeTheFirstWrite) {
  TypicalDrive drive;
  const test::Snapshot before = drive.Take();
  const test::ChildResult r = test::RunInProcess(drive, "C:\\NEW.LST /TAGS", [] {
    dos::PosixObserveCalls([](dos::PosixCall which, int, const char* path) {
      if (which == dos::PosixCall::Readdir && path != nullptr && std::strstr(path, "INDEXES") != nullptr) {
        throw std::bad_alloc();
      }
    });
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_NE(r.output.find("Insufficient memory in examining C:\\BBS\\GLOBAL\\INDEXES\\"), std::string::npos)
      << r.output;
  EXPECT_EQ(drive.Take(), before);
}

// The MSGBASES.DAT that a failed run made goes, but not what has taken its
// name since.
TEST(MadeAreaFile, OnlyTheEmptyRegularFileThatTheRunMadeIsRemoved) {
  BbsDrive drive;
  drive.Write("NEW.LST", "One\r\n");
  const std::string area_file = drive / test::kAreaFile;
  const test::ChildResult r = test::RunInProcess(drive, "C:\\NEW.LST", [&] {
    static std::string name;
    name = area_file;
    dos::PosixObserveCalls([](dos::PosixCall which, int, const char*) {
      if (which != dos::PosixCall::Write || !fs::is_regular_file(fs::symlink_status(name))) return;
      fs::remove(name);
      ::mkfifo(name.c_str(), 0644);
    });
    dos::PosixFailNth(dos::PosixCall::Write, 1, EIO);
  });
  ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_EQ(fs::symlink_status(area_file).type(), fs::file_type::fifo);

  // Without the swap, the file that the run made is removed.
  fs::remove(area_file);
  const test::ChildResult plain = test::RunInProcess(drive, "C:\\NEW.LST", [] {
    dos::PosixFailNth(dos::PosixCall::Write, 1, EIO);
  });
  EXPECT_EQ(plain.code, 255) << plain.output;
  EXPECT_FALSE(fs::exists(fs::symlink_status(area_file)));
}

}  // namespace
