// A BBS drive in a temporary directory, and ways to run arearoll on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/program.h"
#include "support/temp_dir.h"

namespace test {

inline constexpr const char* kSystemDir = "BBS/GLOBAL/SYSTEM";
inline constexpr const char* kIndexDir = "BBS/GLOBAL/INDEXES";
inline constexpr const char* kAreaFile = "BBS/GLOBAL/SYSTEM/MSGBASES.DAT";
inline constexpr const char* kEchoFile = "BBS/GLOBAL/SYSTEM/ECHOS.DAT";
inline constexpr const char* kUserFile = "BBS/GLOBAL/SYSTEM/USERMSGS";
inline constexpr const char* kRunRecord = "BBS/GLOBAL/SYSTEM/AREAROLL.RUN";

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
  BbsDrive() : TempDir(AsDrive{}) {
    MakeDir(kSystemDir);
    MakeDir(kIndexDir);
  }
  // A drive in the empty directory dir, which the caller made; the host
  // runs only.
  explicit BbsDrive(std::string dir) : TempDir(At{}, std::move(dir)) {
    MakeDir(kSystemDir);
    MakeDir(kIndexDir);
  }

  // An area file of n records whose bytes tell the records apart.
  void WriteAreas(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) bytes += std::string(108, static_cast<char>('a' + i % 26));
    Write(kAreaFile, bytes);
  }
  // An area file of n records as WriteAreas, each named "Area <n>".
  void WriteNamedAreas(int n) {
    WriteAreas(n);
    std::string bytes = ReadHostFile(*this / kAreaFile);
    for (int i = 0; i < n; ++i) {
      std::string name = "Area " + std::to_string(i + 1);
      name.resize(60, ' ');
      bytes.replace(static_cast<std::size_t>(i) * 108 + 48, 60, name);
    }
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
        // Lexically: a link must not lead the name out of the drive.
        std::string rel = entry.path().lexically_relative(Path()).generic_string();
        files[rel] = entry.is_symlink() ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                                        : ReadHostFile(entry.path().string());
      }
    }
    return files;
  }

  // Puts the drive back to a snapshot: its files with their bytes, and no
  // others.
  void Restore(const Snapshot& snapshot) const {
    for (const auto& [rel, bytes] : Take()) {
      if (snapshot.count(rel) == 0) std::filesystem::remove(*this / rel);
    }
    for (const auto& [rel, bytes] : snapshot) Write(rel, bytes);
  }

  // Runs the program with args on the drive, which is its current drive
  // (C: on the host) and directory (RunProgram).
  ChildResult Run(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}, bool as_nobody = false) const {
    return RunProgram(args, Path(), env, as_nobody);
  }
};

// A drive with 41 areas, 7 users of 205 bytes and a list of three names.
class TypicalDrive : public BbsDrive {
 public:
  TypicalDrive() {
    WriteAreas(41);
    Write(kEchoFile, std::string(41 * 32, 'e'));
    users = WriteUsers(7, 41);
    Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
  }
  std::string users;
};

}  // namespace test
