// Restores environment variables and the working directory when a test ends.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include "support/program.h"

namespace test {

class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        SetEnv(name, *value);
      } else {
        UnsetEnv(name);
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    SetEnv(name, value);
  }
  void Unset(const std::string& name) {
    Save(name);
    UnsetEnv(name);
  }
  // Unsets AREAROLL_DRIVE_A .. AREAROLL_DRIVE_Z, so that C: is "/".
  void ClearDriveMap() {
    for (char letter = 'A'; letter <= 'Z'; ++letter) Unset(std::string("AREAROLL_DRIVE_") + letter);
  }

 private:
  void Save(const std::string& name) {
    if (saved_.count(name) != 0) return;
    std::string value;
    saved_[name] = GetEnv(name, &value) ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class CwdGuard {
 public:
  CwdGuard() {
    std::error_code e;
    saved_ = std::filesystem::current_path(e).string();
  }
  ~CwdGuard() {
    // Nothing better to do in a destructor than to try.
    std::error_code e;
    if (!saved_.empty()) std::filesystem::current_path(saved_, e);
  }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::string saved_;
};

}  // namespace test
