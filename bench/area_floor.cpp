// The floor of the area phase: only the system calls that adding the areas
// of a list cannot do without, on the same drive as a run.
//
//   area_floor LIST OLD_AREAS INDEX_FILES [flush]
//
// Run in the drive's root. One open of each data file and of the list, one
// read of the whole list; then per area a lock, a positioned 108-byte write
// and an unlock of its record in MSGBASES.DAT, the create and close of its
// index file where that is new (the first INDEX_FILES areas have one, as the
// benchmark's drives do), and a 32-byte append to ECHOS.DAT. It prints
// "done" when the work is done, where the benchmark stops its clock, as it
// does at the message that ends a run's area phase.
//
// With "flush", for information, it also makes the flushes that a run makes
// in its area phase to survive a crash: a 512-byte run record written and
// flushed with its directory first, and after the areas MSGBASES.DAT,
// ECHOS.DAT and the INDEXES directory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr long kAreaRecordBytes = 108;
constexpr long kEchoRecordBytes = 32;
constexpr long kAreaNameBytes = 60;
constexpr long kIndexNames = 1000;
// Larger than any list of the benchmark, so that one read takes it whole;
// pages never touched cost no memory.
constexpr std::size_t kListBytes = 8 << 20;

char g_list[kListBytes];

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

void FlushDirectory(const char* path) {
  int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0) Fail("fsync of a directory");
  ::close(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "flush") == 0)) {
    std::fprintf(stderr, "usage: area_floor LIST OLD_AREAS INDEX_FILES [flush]\n");
    return 2;
  }
  const bool flush = argc == 5;
  const long old_areas = std::atol(argv[2]);
  const long index_files = std::atol(argv[3]);
  std::array<bool, kIndexNames> indexed{};
  for (long area = 1; area <= index_files && area <= kIndexNames; ++area) indexed[area % kIndexNames] = true;

  int areas = ::open("BBS/GLOBAL/SYSTEM/MSGBASES.DAT", O_RDWR | O_CLOEXEC);
  int echos = ::open("BBS/GLOBAL/SYSTEM/ECHOS.DAT", O_WRONLY | O_APPEND | O_CLOEXEC);
  int list = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (areas < 0 || echos < 0 || list < 0) Fail("open");
  ssize_t size = ::read(list, g_list, sizeof g_list);
  if (size < 0) Fail("read");
  if (flush) {
    static char run_record[512];
    int run = ::open("BBS/GLOBAL/SYSTEM/FLOOR.RUN", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (run < 0 || ::write(run, run_record, sizeof run_record) != sizeof run_record || ::fsync(run) != 0) Fail("run record");
    ::close(run);
    FlushDirectory("BBS/GLOBAL/SYSTEM");
  }

  char record[kAreaRecordBytes];
  std::memset(record, 0, sizeof record);
  std::string_view text(g_list, static_cast<std::size_t>(size));
  long area = old_areas;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(' ') == std::string_view::npos) continue;
    ++area;

    std::memset(record, ' ', kAreaNameBytes);
    std::memcpy(record, line.data(), std::min<std::size_t>(line.size(), kAreaNameBytes));
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = (area - 1) * kAreaRecordBytes;
    range.l_len = kAreaRecordBytes;
    if (::fcntl(areas, F_OFD_SETLK, &range) != 0) Fail("lock");
    if (::pwrite(areas, record, sizeof record, range.l_start) != kAreaRecordBytes) Fail("pwrite");
    range.l_type = F_UNLCK;
    if (::fcntl(areas, F_OFD_SETLK, &range) != 0) Fail("unlock");

    if (!indexed[area % kIndexNames]) {
      char name[64];
      std::snprintf(name, sizeof name, "BBS/GLOBAL/INDEXES/MSGS_%03ld.IDX", area % kIndexNames);
      int index = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (index < 0) Fail("create");
      ::close(index);
      indexed[area % kIndexNames] = true;
    }

    if (::write(echos, record, kEchoRecordBytes) != kEchoRecordBytes) Fail("append");
  }
  if (flush) {
    if (::fsync(areas) != 0 || ::fsync(echos) != 0) Fail("fsync");
    FlushDirectory("BBS/GLOBAL/INDEXES");
  }
  if (::write(STDOUT_FILENO, "done\n", 5) != 5) Fail("write");
  return 0;
}
