// The drive map of the POSIX backend: which host directory each DOS drive
// letter stands for, and which drive and directory are current.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/sys-posix-internal.h"

namespace dos {

namespace {

using posix::DriveMap;
using posix::kDriveC;
using posix::kDrives;

constexpr char kDriveVariable[] = "AREAROLL_DRIVE_";

DriveMap g_map;

// Whether dir lies inside root (both canonical), and the part below it.
bool Below(const std::string& root, const std::string& dir, std::string* rest) {
  if (root == "/") {
    *rest = dir.size() > 1 ? dir.substr(1) : std::string();
    return true;
  }
  if (dir.compare(0, root.size(), root) != 0) return false;
  if (dir.size() == root.size()) {
    rest->clear();
    return true;
  }
  if (dir[root.size()] != '/') return false;
  *rest = dir.substr(root.size() + 1);
  return true;
}

DosError BuildMap(DriveMap* map, std::string* error) {
  bool any = false;
  for (int d = 0; d < kDrives; ++d) {
    std::string variable = kDriveVariable;
    variable += static_cast<char>('A' + d);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || *value == '\0') continue;
    any = true;
    std::string root = posix::Realpath(value);
    struct stat facts {};
    if (root.empty() || posix::Stat(root.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) {
      int e = root.empty() ? errno : ENOTDIR;
      if (error != nullptr) {
        *error = variable + " names " + value + ", which is not a directory (" +
                 std::strerror(e) + ")";
      }
      return DosError::PathNotFound;
    }
    map->root[d] = root;
  }
  if (!any) map->root[kDriveC].assign(1, '/');

  // getcwd gives the canonical path: the kernel keeps no symbolic links in it.
  std::string cwd = posix::Getcwd();
  if (cwd.empty()) {
    if (error != nullptr) *error = std::string("Cannot find the working directory (") +
                                   std::strerror(errno) + ")";
    return DosError::PathNotFound;
  }
  int best = -1;
  std::string best_rest;
  for (int d = 0; d < kDrives; ++d) {
    std::string rest;
    if (map->root[d].empty() || !Below(map->root[d], cwd, &rest)) continue;
    // The deepest root that holds the working directory wins.
    if (best < 0 || map->root[d].size() > map->root[best].size()) {
      best = d;
      best_rest = rest;
    }
  }
  if (best < 0) {
    if (error != nullptr) {
      *error = "The working directory " + cwd +
               " is on no drive: set AREAROLL_DRIVE_<letter> to a directory that holds it";
    }
    return DosError::PathNotFound;
  }
  map->current = best;
  map->current_dir = best_rest;
  map->ready = true;
  return DosError::None;
}

}  // namespace

namespace posix {

const DriveMap& Map() {
  if (!g_map.ready) {
    DriveMap map;
    if (BuildMap(&map, nullptr) == DosError::None) g_map = map;
    g_map.ready = true;
  }
  return g_map;
}

}  // namespace posix

DosError PosixStartUp(std::string* error) {
  DriveMap map;
  DosError e = BuildMap(&map, error);
  if (e != DosError::None) return e;
  g_map = map;
  posix::ForgetNames();
  posix::ForgetCheckedWays();
  posix::InstallSignals();
  return DosError::None;
}

std::uint8_t SysCurrentDrive() { return static_cast<std::uint8_t>(posix::Map().current); }

}  // namespace dos
