// The test platform on the host: temporary directories under /tmp, drives
// mapped with AREAROLL_DRIVE_C, programs run through fork and exec.
#include "support/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/posix/sys-posix.h"
#include "support/child_process.h"

namespace test {

namespace {

// Serves as both user and group id, for handing over the drive and for the child's setgid and
// setuid.
constexpr uid_t kNobody = 65534;

// The atexit handler captures nothing, since std::atexit takes a plain function pointer, so it
// finds the directory through this static.
std::string& NobodyBinaryDir() {
  static std::string dir;
  return dir;
}

// A copy of the program where the unprivileged user can run it, whatever the
// permissions of the build tree.
std::string NobodyBinary() {
  // The lambda runs once per process, and later calls reuse the same copy.
  static const std::string copy = [] {
    char name[] = "/tmp/arearoll-bin-XXXXXX";
    if (::mkdtemp(name) == nullptr) return std::string(AREAROLL_BINARY);
    std::string dir = name;
    // This first call constructs the static before the handler is registered, so the string is
    // destroyed only after the handler has used it.
    NobodyBinaryDir() = dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(NobodyBinaryDir(), ignored);
    });
    // mkdtemp creates the directory with mode 0700, which would keep the unprivileged user out.
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    std::string path = dir + "/arearoll";
    std::filesystem::copy_file(AREAROLL_BINARY, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
  }();
  return copy;
}

}  // namespace

std::string MakeTempDir() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char name[] = "/tmp/arearoll-test-XXXXXX";
  const char* made = ::mkdtemp(name);
  return made != nullptr ? std::filesystem::canonical(made).string() : std::string();
}

std::string MakeDriveDir() { return MakeTempDir(); }

void RemoveDriveDir(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void MakeHidden(const std::string&) {}

bool SetLocalMtime(const std::string& path, int year, int month, int day, int hour, int minute, int second) {
  struct tm when {};
  // struct tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  // Lets mktime work out whether daylight saving time holds on that date; 0 would shift summer
  // times by an hour.
  when.tm_isdst = -1;
  time_t t = ::mktime(&when);
  struct timespec times[2] = {{t, 0}, {t, 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// A variable set to nothing counts as set; *value is left alone when the name is unset.
bool GetEnv(const std::string& name, std::string* value) {
  const char* text = std::getenv(name.c_str());
  if (text == nullptr) return false;
  *value = text;
  return true;
}

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

ChildResult RunProgram(const std::vector<std::string>& args, const std::string& drive,
                       const std::map<std::string, std::string>& env, bool as_nobody) {
  return RunProgramWith(args, drive, env, as_nobody, [] {});
}

ChildResult RunProgramWith(const std::vector<std::string>& args, const std::string& drive,
                           const std::map<std::string, std::string>& env, bool as_nobody,
                           const std::function<void()>& before_exec) {
  if (as_nobody && ::geteuid() == 0) {
    // The iterator does not yield the drive itself, hence the separate chown after the loop.
    // lchown changes a symbolic link, not its target.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(drive)) {
      [[maybe_unused]] int ignored = ::lchown(entry.path().c_str(), kNobody, kNobody);
    }
    [[maybe_unused]] int ignored = ::chown(drive.c_str(), kNobody, kNobody);
  }
  // Copied before the child starts, so that this process keeps the copy for later runs.
  std::string program = as_nobody ? NobodyBinary() : std::string(AREAROLL_BINARY);
  return RunInChild([&] {
    // The group goes first, because after setuid the process may no longer change it. _exit skips
    // the inherited atexit handlers, which would delete the copied program.
    if (as_nobody && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(122);
    if (::chdir(drive.c_str()) != 0) ::_exit(120);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      ::unsetenv((std::string("AREAROLL_DRIVE_") + letter).c_str());
    }
    ::setenv("AREAROLL_DRIVE_C", drive.c_str(), 1);
    // The colour sequences are part of the bytes that the tests compare.
    ::unsetenv("NO_COLOR");
    // Applied after the clearing above, so a test can still set NO_COLOR or map another drive.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(program.data());
    // execv wants non-const pointers. The copies are complete before any pointer is taken, so none
    // is left dangling by a reallocation.
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    before_exec();
    ::execv(program.c_str(), argv.data());
    ::_exit(121);
  });
}

dos::DosError StartBackend(std::string* error) {
  dos::PosixResetFaults();
  return dos::PosixStartUp(error);
}

void ResetBackendFaults() { dos::PosixResetFaults(); }

}  // namespace test
