// What the POSIX backend keeps for each handle open on a regular file: its
// file pointer, whether the descriptor appends, and for a file open only for
// reading, a block read ahead.
//
// A regular file is read and written at the position that the backend keeps
// (pread, pwrite), so that a seek from the start or from the pointer costs no
// call and a record written at a known place is one call, not a seek and a
// write. Only a seek from the end asks the host, as another node may have
// written. An append is one write on a descriptor set to O_APPEND, which the
// host makes at the end in one step, even with another node appending; since
// Linux appends every write on such a descriptor, pwrite included, a write at
// the pointer turns O_APPEND off again first. A handle that only appends (the
// echo tags) pays the switch once.
//
// A handle open only for reading (the area list) reads ahead a block at a
// time and takes the end of the file from the last time it looked, so that
// reading a file line by line costs a call or two per block. What another
// process writes into the file meanwhile shows from the next block on.
//
// Other handles (pipes, devices, descriptors that the backend did not open)
// use the host's own file pointer.
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/posix/sys-posix-internal.h"

namespace dos {

namespace {

constexpr std::size_t kAheadBytes = 64 * 1024;

struct OpenFile {
  bool kept = false;
  bool read_only = false;
  bool appending = false;  // O_APPEND is set on the descriptor
  bool at_known = true;    // after an append, the host's pointer is the one
  off_t at = 0;
  // The block read ahead and where it starts; the end of the file as last
  // seen, -1 when unknown.
  std::unique_ptr<std::uint8_t[]> ahead;
  off_t ahead_start = 0;
  std::size_t ahead_length = 0;
  off_t end = -1;
};
std::vector<OpenFile> g_files;

OpenFile* Kept(int fd) {
  auto i = static_cast<std::size_t>(fd);
  if (fd < 0 || i >= g_files.size() || !g_files[i].kept) return nullptr;
  return &g_files[i];
}

// The pointer, from the host after an append.
bool KnowPointer(int fd, OpenFile* f) {
  if (f->at_known) return true;
  off_t at = posix::Lseek(fd, 0, SEEK_CUR);
  if (at < 0) return false;
  f->at = at;
  f->at_known = true;
  return true;
}

}  // namespace

namespace posix {

void KeepHandle(int fd, bool read_only) {
  auto i = static_cast<std::size_t>(fd);
  if (i >= g_files.size()) g_files.resize(i + 1);
  g_files[i] = OpenFile{};
  g_files[i].kept = true;
  g_files[i].read_only = read_only;
}

void DropHandle(int fd) {
  auto i = static_cast<std::size_t>(fd);
  if (fd >= 0 && i < g_files.size()) g_files[i] = OpenFile{};
}

off_t HandleSeek(int fd, off_t offset, int whence) {
  OpenFile* f = Kept(fd);
  if (f == nullptr) return Lseek(fd, offset, whence);
  off_t at;
  if (whence == SEEK_END) {
    if (f->read_only && f->end >= 0) {
      at = f->end + offset;
    } else {
      at = Lseek(fd, offset, whence);
      if (at < 0) return -1;
      if (f->read_only) f->end = at - offset;
    }
  } else {
    if (whence == SEEK_CUR && !KnowPointer(fd, f)) return -1;
    at = (whence == SEEK_SET ? 0 : f->at) + offset;
  }
  // As lseek refuses a place before the start.
  if (at < 0) {
    errno = EINVAL;
    return -1;
  }
  f->at = at;
  f->at_known = true;
  return at;
}

ssize_t HandleRead(int fd, void* buf, size_t len) {
  OpenFile* f = Kept(fd);
  if (f == nullptr) return Read(fd, buf, len);
  if (!KnowPointer(fd, f)) return -1;
  if (!f->read_only || len >= kAheadBytes) {
    ssize_t n = Pread(fd, buf, len, f->at);
    if (n > 0) f->at += n;
    return n;
  }
  // Nothing past the end as last seen.
  if (f->end >= 0 && f->at >= f->end) return 0;
  bool inside = f->ahead != nullptr && f->at >= f->ahead_start &&
                f->at < f->ahead_start + static_cast<off_t>(f->ahead_length);
  if (!inside) {
    if (f->ahead == nullptr) f->ahead = std::make_unique<std::uint8_t[]>(kAheadBytes);
    ssize_t n = Pread(fd, f->ahead.get(), kAheadBytes, f->at);
    if (n < 0) return -1;
    if (n == 0) {
      f->end = f->at;
      return 0;
    }
    f->ahead_start = f->at;
    f->ahead_length = static_cast<std::size_t>(n);
    // A short block ends at the end of the file; otherwise the end is asked
    // again at the next seek from it.
    f->end = f->ahead_length < kAheadBytes ? f->at + n : -1;
  }
  auto from = static_cast<std::size_t>(f->at - f->ahead_start);
  std::size_t n = std::min(len, f->ahead_length - from);
  std::memcpy(buf, f->ahead.get() + from, n);
  f->at += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

ssize_t HandleWrite(int fd, const void* buf, size_t len) {
  OpenFile* f = Kept(fd);
  if (f == nullptr) return Write(fd, buf, len);
  if (!KnowPointer(fd, f)) return -1;
  if (f->appending) {
    if (SetFlags(fd, 0) != 0) return -1;
    f->appending = false;
  }
  ssize_t n = Pwrite(fd, buf, len, f->at);
  if (n > 0) f->at += n;
  return n;
}

ssize_t HandleAppend(int fd, const void* buf, size_t len) {
  OpenFile* f = Kept(fd);
  if (f == nullptr) {
    if (Lseek(fd, 0, SEEK_END) < 0) return -1;
    return Write(fd, buf, len);
  }
  if (!f->appending) {
    if (SetFlags(fd, O_APPEND) != 0) return -1;
    f->appending = true;
  }
  ssize_t n = Write(fd, buf, len);
  // The host leaves its pointer past the bytes; it is asked when needed.
  f->at_known = false;
  return n;
}

}  // namespace posix

}  // namespace dos
