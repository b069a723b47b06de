// The disk states that a power cut can leave behind a run, built from the
// file operations that the run made through the POSIX backend's seam. Host
// only: it replaces entries of the backend's table of system calls.
//
// A kill leaves every write that was made in the page cache, which the
// system writes out later. A power cut keeps only what had reached the
// disk: a write that no later fsync of its file covered may be lost, or
// land only in part, and such writes may land in any order. Here every such
// write, independently of the others, lands whole, is lost, or is torn:
// only its part before one of the 512-byte boundaries of the file that it
// crosses lands.
//
// What the model does not cover: the operations on names and sizes (create,
// rename, unlink, ftruncate) are taken to reach the disk in the order that
// the run made them, as a journalling file system commits them; a name that
// no directory sync had covered is never lost, nor does a rename land
// without an earlier create. The directory syncs are recorded, and shown,
// but decide nothing here. A write that is cut short leaves the file no
// longer than the bytes that landed (no zeros past them), and within the
// bytes that land no sector is lost on its own.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"

namespace test {

// One file operation of a run, by the descriptor it used; paths lie below
// the drive's root ("." for the root itself).
struct FileOp {
  enum Kind : std::uint8_t { Open, Close, Write, Truncate, Sync, Rename, Unlink };
  Kind kind = Open;
  int fd = -1;
  bool created = false;    // Open: the open made the file
  bool directory = false;  // Open: of a directory, for a directory sync
  std::int64_t offset = 0;  // Write: where; Truncate: the new size
  std::string path;         // Open, Rename (from), Unlink
  std::string to;           // Rename
  std::string bytes;        // Write: what was written
};

std::string Describe(const FileOp& op);

namespace power_cut {

// The log of a run in a child, in memory shared with the test.
inline constexpr std::size_t kLogBytes = 4 << 20;
struct Log {
  std::size_t used;
  char bytes[kLogBytes - sizeof(std::size_t)];
};
// Mapped as the test program starts, before any child is forked.
inline Log* const g_log = static_cast<Log*>(
    ::mmap(nullptr, sizeof(Log), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
inline Log* SharedLog() { return g_log; }

// What the recording child knows: the drive's root, and which descriptors
// are the drive's files.
inline std::string& Root() {
  static std::string root;
  return root;
}
inline std::vector<bool>& Tracked() {
  static std::vector<bool> tracked;
  return tracked;
}
inline bool IsTracked(int fd) {
  return fd >= 0 && static_cast<std::size_t>(fd) < Tracked().size() && Tracked()[static_cast<std::size_t>(fd)];
}

inline void Put(const void* data, std::size_t n) {
  Log* log = SharedLog();
  if (log->used + n > sizeof log->bytes) ::_exit(122);  // the log is full: the test fails
  std::memcpy(log->bytes + log->used, data, n);
  log->used += n;
}
template <class T>
void PutValue(T value) {
  Put(&value, sizeof value);
}
inline void PutText(const std::string& text) {
  PutValue<std::uint32_t>(static_cast<std::uint32_t>(text.size()));
  Put(text.data(), text.size());
}
inline void Append(const FileOp& op) {
  PutValue(op.kind);
  PutValue(op.fd);
  PutValue(op.created);
  PutValue(op.directory);
  PutValue(op.offset);
  PutText(op.path);
  PutText(op.to);
  PutText(op.bytes);
}

// The path below the drive's root; empty for one outside the drive.
inline std::string Below(const char* host_path) {
  const std::string path(host_path);
  const std::string& root = Root();
  if (path == root) return ".";
  if (path.starts_with(root + "/")) return path.substr(root.size() + 1);
  if (!path.empty() && path[0] != '/') return path;  // the run's current directory is the root
  return {};
}

inline int RecordedOpen(const char* path, int flags, mode_t mode) {
  struct stat facts {};
  const bool existed = ::lstat(path, &facts) == 0;
  const int fd = ::open(path, flags, mode);
  const std::string below = Below(path);
  if (fd < 0 || below.empty()) return fd;
  if (Tracked().size() <= static_cast<std::size_t>(fd)) Tracked().resize(static_cast<std::size_t>(fd) + 1);
  Tracked()[static_cast<std::size_t>(fd)] = true;
  FileOp op;
  op.kind = FileOp::Open;
  op.fd = fd;
  op.created = !existed;
  op.directory = (flags & O_DIRECTORY) != 0;
  op.path = below;
  Append(op);
  if ((flags & O_TRUNC) != 0 && existed) {
    FileOp cut;
    cut.kind = FileOp::Truncate;
    cut.fd = fd;
    Append(cut);
  }
  return fd;
}

inline int RecordedClose(int fd) {
  if (IsTracked(fd)) {
    Tracked()[static_cast<std::size_t>(fd)] = false;
    FileOp op;
    op.kind = FileOp::Close;
    op.fd = fd;
    Append(op);
  }
  return ::close(fd);
}

inline void AppendWrite(int fd, off_t at, const void* buf, ssize_t n) {
  if (n <= 0) return;
  FileOp op;
  op.kind = FileOp::Write;
  op.fd = fd;
  op.offset = at;
  op.bytes.assign(static_cast<const char*>(buf), static_cast<std::size_t>(n));
  Append(op);
}

inline ssize_t RecordedWrite(int fd, const void* buf, size_t len) {
  if (!IsTracked(fd)) return ::write(fd, buf, len);
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  struct stat facts {};
  if ((::fcntl(fd, F_GETFL) & O_APPEND) != 0 && ::fstat(fd, &facts) == 0) at = facts.st_size;
  const ssize_t n = ::write(fd, buf, len);
  AppendWrite(fd, at, buf, n);
  return n;
}

inline ssize_t RecordedPwrite(int fd, const void* buf, size_t len, off_t at) {
  const ssize_t n = ::pwrite(fd, buf, len, at);
  if (IsTracked(fd)) AppendWrite(fd, at, buf, n);
  return n;
}

inline int RecordedFtruncate(int fd, off_t size) {
  const int r = ::ftruncate(fd, size);
  if (r == 0 && IsTracked(fd)) {
    FileOp op;
    op.kind = FileOp::Truncate;
    op.fd = fd;
    op.offset = size;
    Append(op);
  }
  return r;
}

inline int RecordedFsync(int fd) {
  const int r = ::fsync(fd);
  if (r == 0 && IsTracked(fd)) {
    FileOp op;
    op.kind = FileOp::Sync;
    op.fd = fd;
    Append(op);
  }
  return r;
}

inline int RecordedRename(const char* from, const char* to) {
  const int r = ::rename(from, to);
  if (r == 0) {
    FileOp op;
    op.kind = FileOp::Rename;
    op.path = Below(from);
    op.to = Below(to);
    Append(op);
  }
  return r;
}

inline int RecordedUnlink(const char* path) {
  const int r = ::unlink(path);
  if (r == 0) {
    FileOp op;
    op.kind = FileOp::Unlink;
    op.path = Below(path);
    Append(op);
  }
  return r;
}

template <class T>
T Take(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}
inline std::string TakeText(const char*& at) {
  const auto n = Take<std::uint32_t>(at);
  std::string text(at, n);
  at += n;
  return text;
}

}  // namespace power_cut

// In the child of a run on drive, just before the run: records its file
// operations into the shared log.
inline void RecordFileOps(const BbsDrive& drive) {
  power_cut::SharedLog()->used = 0;
  power_cut::Root() = drive.Path();
  dos::PosixSyscalls& calls = dos::PosixSyscallTable();
  calls.open = power_cut::RecordedOpen;
  calls.close = power_cut::RecordedClose;
  calls.write = power_cut::RecordedWrite;
  calls.pwrite = power_cut::RecordedPwrite;
  calls.ftruncate = power_cut::RecordedFtruncate;
  calls.fsync = power_cut::RecordedFsync;
  calls.rename = power_cut::RecordedRename;
  calls.unlink = power_cut::RecordedUnlink;
}

// The operations that the last recorded run made.
inline std::vector<FileOp> RecordedFileOps() {
  std::vector<FileOp> ops;
  const power_cut::Log* log = power_cut::SharedLog();
  const char* at = log->bytes;
  while (at < log->bytes + log->used) {
    FileOp op;
    op.kind = power_cut::Take<FileOp::Kind>(at);
    op.fd = power_cut::Take<int>(at);
    op.created = power_cut::Take<bool>(at);
    op.directory = power_cut::Take<bool>(at);
    op.offset = power_cut::Take<std::int64_t>(at);
    op.path = power_cut::TakeText(at);
    op.to = power_cut::TakeText(at);
    op.bytes = power_cut::TakeText(at);
    ops.push_back(std::move(op));
  }
  return ops;
}

inline std::string Describe(const FileOp& op) {
  switch (op.kind) {
    case FileOp::Open:
      return std::string(op.created ? "create " : "open ") + op.path + " as " + std::to_string(op.fd);
    case FileOp::Close: return "close " + std::to_string(op.fd);
    case FileOp::Write:
      return "write " + std::to_string(op.bytes.size()) + " bytes at " + std::to_string(op.offset) + " to " +
             std::to_string(op.fd);
    case FileOp::Truncate: return "truncate " + std::to_string(op.fd) + " to " + std::to_string(op.offset);
    case FileOp::Sync: return "fsync " + std::to_string(op.fd);
    case FileOp::Rename: return "rename " + op.path + " to " + op.to;
    case FileOp::Unlink: return "unlink " + op.path;
  }
  return {};
}

// How a power cut treats one write that had not reached the disk.
struct WriteFate {
  std::size_t op = 0;      // the index of the write
  std::int64_t lands = 0;  // the bytes of it that land: all, none, or up to a boundary
};

// The files that names and descriptors lead to, by number, as a run's
// operations go.
class FileTable {
 public:
  explicit FileTable(const Snapshot& files) {
    for (const auto& [path, bytes] : files) names_[path] = next_++;
  }
  // Takes op; the file of its descriptor, -1 for none.
  int Take(const FileOp& op) {
    switch (op.kind) {
      case FileOp::Open:
        if (op.directory) return -1;
        if (names_.count(op.path) == 0) names_[op.path] = next_++;
        return descriptors_[op.fd] = names_[op.path];
      case FileOp::Close: descriptors_.erase(op.fd); return -1;
      case FileOp::Rename:
        if (names_.count(op.path) != 0) {
          names_[op.to] = names_[op.path];
          names_.erase(op.path);
        }
        return -1;
      case FileOp::Unlink: names_.erase(op.path); return -1;
      default: return descriptors_.count(op.fd) != 0 ? descriptors_[op.fd] : -1;
    }
  }
  const std::map<std::string, int>& Names() const { return names_; }

 private:
  std::map<std::string, int> names_;
  std::map<int, int> descriptors_;
  int next_ = 0;
};

// Each state that a power cut after the first `prefix` operations can leave
// from files: for every combination of the fates of the writes that no
// later fsync within the prefix covered. see(files, what) is called with
// each, what describing it.
class PowerCutStates {
 public:
  PowerCutStates(Snapshot files, std::vector<FileOp> ops) : initial_(std::move(files)), ops_(std::move(ops)) {
    FileTable table(initial_);
    for (const FileOp& op : ops_) file_of_.push_back(table.Take(op));
  }

  const std::vector<FileOp>& Ops() const { return ops_; }

  void ForEach(const std::function<void(const Snapshot& files, const std::string& what)>& see) const {
    for (std::size_t prefix = 0; prefix <= ops_.size(); ++prefix) {
      std::vector<std::vector<WriteFate>> choices;
      for (std::size_t i = 0; i < prefix; ++i) {
        if (ops_[i].kind != FileOp::Write || Flushed(i, prefix)) continue;
        const auto length = static_cast<std::int64_t>(ops_[i].bytes.size());
        std::vector<WriteFate> fates{{i, length}, {i, 0}};
        for (std::int64_t b = (ops_[i].offset / kSector + 1) * kSector; b < ops_[i].offset + length; b += kSector) {
          fates.push_back({i, b - ops_[i].offset});
        }
        choices.push_back(std::move(fates));
      }
      std::vector<std::size_t> pick(choices.size(), 0);
      for (;;) {
        std::vector<WriteFate> fates;
        for (std::size_t c = 0; c < choices.size(); ++c) fates.push_back(choices[c][pick[c]]);
        see(Materialize(prefix, fates), Describe(prefix, fates));
        std::size_t c = 0;
        while (c < pick.size() && ++pick[c] == choices[c].size()) pick[c++] = 0;
        if (c == pick.size()) break;
      }
    }
  }

 private:
  static constexpr std::int64_t kSector = 512;

  // Whether an fsync of the file of write i comes after it within prefix.
  bool Flushed(std::size_t i, std::size_t prefix) const {
    for (std::size_t j = i + 1; j < prefix; ++j) {
      if (ops_[j].kind == FileOp::Sync && file_of_[j] == file_of_[i]) return true;
    }
    return false;
  }

  Snapshot Materialize(std::size_t prefix, const std::vector<WriteFate>& fates) const {
    FileTable table(initial_);
    std::map<int, std::string> bytes;
    for (const auto& [path, content] : initial_) bytes[table.Names().at(path)] = content;
    for (std::size_t i = 0; i < prefix; ++i) {
      const FileOp& op = ops_[i];
      const int file = table.Take(op);
      if (file < 0) continue;
      std::string& data = bytes[file];
      if (op.kind == FileOp::Truncate) data.resize(static_cast<std::size_t>(op.offset), '\0');
      if (op.kind != FileOp::Write) continue;
      std::int64_t lands = static_cast<std::int64_t>(op.bytes.size());
      for (const WriteFate& f : fates) {
        if (f.op == i) lands = f.lands;
      }
      if (lands == 0) continue;
      const auto end = static_cast<std::size_t>(op.offset + lands);
      if (data.size() < end) data.resize(end, '\0');
      data.replace(static_cast<std::size_t>(op.offset), static_cast<std::size_t>(lands), op.bytes, 0,
                   static_cast<std::size_t>(lands));
    }
    Snapshot files;
    for (const auto& [path, file] : table.Names()) files[path] = bytes[file];
    return files;
  }

  std::string Describe(std::size_t prefix, const std::vector<WriteFate>& fates) const {
    std::string what = "a power cut after " + std::to_string(prefix) + " operations";
    if (prefix > 0) what += " (the last: " + test::Describe(ops_[prefix - 1]) + ")";
    for (const WriteFate& f : fates) {
      const auto length = static_cast<std::int64_t>(ops_[f.op].bytes.size());
      if (f.lands == length) continue;
      what += "; operation " + std::to_string(f.op + 1) + " (" + test::Describe(ops_[f.op]) + ") ";
      what += f.lands == 0 ? "lost" : "torn after " + std::to_string(f.lands) + " bytes";
    }
    return what;
  }

  Snapshot initial_;
  std::vector<FileOp> ops_;
  std::vector<int> file_of_;  // for each operation, the file its descriptor reaches
};

}  // namespace test
