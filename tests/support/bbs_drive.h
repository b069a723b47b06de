// A BBS drive in a temporary directory, and ways to run arearoll on it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace test {

inline constexpr const char* kSystemDir = "BBS/GLOBAL/SYSTEM";
inline constexpr const char* kIndexDir = "BBS/GLOBAL/INDEXES";
inline constexpr const char* kAreaFile = "BBS/GLOBAL/SYSTEM/MSGBASES.DAT";
inline constexpr const char* kEchoFile = "BBS/GLOBAL/SYSTEM/ECHOS.DAT";
inline constexpr const char* kUserFile = "BBS/GLOBAL/SYSTEM/USERMSGS";
inline constexpr const char* kRunRecord = "BBS/GLOBAL/SYSTEM/AREAROLL.RUN";

// A copy of the program where the unprivileged user can run it, whatever the
// permissions of the build tree.
inline std::string& NobodyBinaryDir() {
  static std::string dir;
  return dir;
}
inline std::string NobodyBinary() {
  static const std::string copy = [] {
    char name[] = "/tmp/arearoll-bin-XXXXXX";
    if (::mkdtemp(name) == nullptr) return std::string(AREAROLL_BINARY);
    std::string dir = name;
    NobodyBinaryDir() = dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(NobodyBinaryDir(), ignored);
    });
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    std::string path = dir + "/arearoll";
    std::filesystem::copy_file(AREAROLL_BINARY, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
    return path;
  }();
  return copy;
}

// Every regular file below a directory, by relative path, with its bytes.
using Snapshot = std::map<std::string, std::string>;

// A snapshot without the run record, whose state may differ where the data
// files do not.
inline Snapshot WithoutRunRecord(Snapshot files) {
  files.erase(kRunRecord);
  return files;
}

class BbsDrive : public TempDir {
 public:
  static constexpr uid_t kNobody = 65534;

  BbsDrive() {
    MakeDir(kSystemDir);
    MakeDir(kIndexDir);
  }

  // An area file of n records whose bytes tell the records apart.
  void WriteAreas(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += std::string(108, static_cast<char>('a' + i % 26));
    Write(kAreaFile, bytes);
  }
  // A user file of users records of 5 bytes per area, every byte numbered.
  std::string WriteUsers(int users, int areas) {
    std::string bytes;
    for (int u = 0; u < users; ++u) {
      for (int b = 0; b < 5 * areas; ++b) bytes += static_cast<char>(1 + (u * 7 + b) % 250);
    }
    Write(kUserFile, bytes);
    return bytes;
  }

  Snapshot Take() const {
    Snapshot files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Path())) {
      if (entry.is_regular_file() || entry.is_symlink()) {
        std::string rel = std::filesystem::relative(entry.path(), Path()).string();
        files[rel] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                                        : ReadHostFile(entry.path().string());
      }
    }
    return files;
  }

  // Runs the program with args, C: mapped to the drive and the working
  // directory at its root, standard input from /dev/null.
  // Puts the drive back to a snapshot: its files with their bytes, and no
  // others.
  void Restore(const Snapshot& snapshot) const {
    for (const auto& [rel, bytes] : Take()) {
      if (snapshot.count(rel) == 0) std::filesystem::remove(*this / rel);
    }
    for (const auto& [rel, bytes] : snapshot) Write(rel, bytes);
  }

  // With as_nobody, and when the tests run as root, the drive is handed to
  // the unprivileged user 65534 and the program runs as that user, so that
  // file permissions take effect.
  ChildResult Run(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}, bool as_nobody = false) const {
    if (as_nobody && ::geteuid() == 0) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(Path())) {
        [[maybe_unused]] int ignored = ::lchown(entry.path().c_str(), kNobody, kNobody);
      }
      [[maybe_unused]] int ignored = ::chown(Path().c_str(), kNobody, kNobody);
    }
    std::string program = as_nobody ? NobodyBinary() : std::string(AREAROLL_BINARY);
    return RunInChild([&] {
      if (as_nobody && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(122);
      if (::chdir(Path().c_str()) != 0) ::_exit(120);
      for (char letter = 'A'; letter <= 'Z'; ++letter) {
        ::unsetenv((std::string("AREAROLL_DRIVE_") + letter).c_str());
      }
      ::setenv("AREAROLL_DRIVE_C", Path().c_str(), 1);
      // The colour sequences are part of the bytes that the tests compare.
      ::unsetenv("NO_COLOR");
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      argv.push_back(program.data());
      std::vector<std::string> copies(args);
      for (auto& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(121);
    });
  }
};

}  // namespace test
