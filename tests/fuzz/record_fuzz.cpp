// Fuzzes the run record as the next run meets it: the decoder, the check of
// its fields and the repair's judgement of a cut-off run, against a small
// drive in a temporary directory. Whatever the bytes (the checksum is made
// valid, so that every field is reached), the judgement is an answer and
// never a failure (no file of the drive is unreadable), and no file of the drive may
// change. The inputs in corpus/ are records of runs on this same drive.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>

#include "bbsdata/journal.h"
#include "bbsdata/recordcheck.h"
#include "bbsdata/repair.h"
#include "doslib/bits.h"
#include "platform/posix/sys-posix.h"

namespace {

constexpr std::string_view kBase = "C:\\";

// The drive: 3 areas and a partial one, their tags, 2 users, the index file
// of the area that a run of one name adds, and a TEMPFILE.TMP in the root.
const std::map<std::string, std::string>& DriveFiles() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> f;
    std::string areas;
    for (int i = 0; i < 3; ++i) areas += std::string(108, static_cast<char>('a' + i));
    f["BBS/GLOBAL/SYSTEM/MSGBASES.DAT"] = areas + std::string(50, 'z');
    f["BBS/GLOBAL/SYSTEM/ECHOS.DAT"] = std::string(3 * 32, 'e');
    f["BBS/GLOBAL/SYSTEM/USERMSGS"] = std::string(2 * 15, 'u');
    f["BBS/GLOBAL/INDEXES/MSGS_004.IDX"] = "";
    f["TEMPFILE.TMP"] = "half";
    return f;
  }();
  return files;
}

std::string g_root;

// The sizes and modification times of the drive's files.
std::string Fingerprint() {
  std::string out;
  for (const auto& [rel, bytes] : DriveFiles()) {
    struct stat facts {};
    if (::stat((g_root + "/" + rel).c_str(), &facts) != 0) return "missing " + rel;
    out += rel + " " + std::to_string(facts.st_size) + " " + std::to_string(facts.st_mtim.tv_nsec) + "\n";
  }
  return out;
}

std::string g_fingerprint;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/arearoll-fuzz-XXXXXX";
  if (::mkdtemp(dir) == nullptr) std::abort();
  g_root = dir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  });
  for (const char* sub : {"/BBS", "/BBS/GLOBAL", "/BBS/GLOBAL/SYSTEM", "/BBS/GLOBAL/INDEXES"}) {
    ::mkdir((g_root + sub).c_str(), 0755);
  }
  for (const auto& [rel, bytes] : DriveFiles()) std::ofstream(g_root + "/" + rel, std::ios::binary) << bytes;
  if (::chdir(dir) != 0 || ::setenv("AREAROLL_DRIVE_C", dir, 1) != 0) std::abort();
  std::string error;
  if (dos::PosixStartUp(&error) != dos::DosError::None) std::abort();
  g_fingerprint = Fingerprint();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bbs::RunRecord record{};
  std::memcpy(record.bytes, data, std::min<std::size_t>(size, bbs::RunRecord::kBytes));
  std::span<std::uint8_t> b(record.bytes);
  bbs::PutLong(b, bbs::RunRecord::kChecksum, dos::Crc32(0, b.first(bbs::RunRecord::kChecksum)));

  bbs::Journal journal;
  const bool decoded = journal.Decode(record, kBase);
  dos::Failure failure;
  const std::string_view unfit = bbs::UnfitRecordField(record, kBase, &failure);
  if (failure) std::abort();
  // A record that passes the check is one that the decoder takes.
  if (unfit.empty() && !decoded) std::abort();
  bool refused = false;
  bbs::RepairResult result;
  if (bbs::JudgeCutOffRun(record, kBase, &refused, &result)) std::abort();
  if (!unfit.empty() && !refused) std::abort();
  if (Fingerprint() != g_fingerprint) std::abort();
  return 0;
}
