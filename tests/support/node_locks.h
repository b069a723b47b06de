// What a simulated BBS node needs on the host to write a user's mark as the
// nodes' record routines do: a wait for a lock on the record's bytes of its
// own open file (an open-file-description lock, as DOS and Windows handles
// lock), and the identity of the file that a name leads to now.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace test {

// Locks (F_WRLCK) or unlocks (F_UNLCK) bytes of an open file for other
// descriptors, waiting while another holds them.
inline bool NodeLock(int fd, off_t start, off_t length, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = length;
  return ::fcntl(fd, F_OFD_SETLKW, &range) == 0;
}

// The inode that path names now, or 0 where it names nothing.
inline ino_t InodeOf(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 ? facts.st_ino : 0;
}

}  // namespace test
