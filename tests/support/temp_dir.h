// A fresh temporary directory for one test, removed with all it holds.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "support/program.h"

namespace test {

class TempDir {
 public:
  TempDir() : path_(MakeTempDir()) {}
  ~TempDir() {
    if (path_.empty()) return;
    if (drive_) {
      RemoveDriveDir(path_);
    } else {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The host path of relative below the directory.
  std::string operator/(std::string_view relative) const {
    bool separated = !path_.empty() && (path_.back() == '/' || path_.back() == '\\');
    return path_ + (separated ? "" : "/") + std::string(relative);
  }

  // Writes a file below the directory, making the directories on the way.
  std::string Write(std::string_view relative, std::string_view bytes) const {
    std::string full = *this / relative;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
  }
  std::string MakeDir(std::string_view relative) const {
    std::string full = *this / relative;
    std::filesystem::create_directories(full);
    return full;
  }

 protected:
  // A directory that the program sees as the root of a drive (MakeDriveDir).
  struct AsDrive {};
  explicit TempDir(AsDrive) : path_(MakeDriveDir()), drive_(true) {}
  // A directory that the caller made (on a file system of its own, say),
  // emptied and removed as any other.
  struct At {};
  TempDir(At, std::string path) : path_(std::move(path)) {}

 private:
  std::string path_;
  bool drive_ = false;
};

// The whole content of a host file; empty when it cannot be read.
inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test
