#include "driver/check.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "bbsdata/records.h"
#include "bbsdata/undo.h"
#include "bbsdata/users.h"
#include "doslib/console.h"
#include "doslib/file.h"

namespace arearoll {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kMidRun = "A run holds the run lock: the files are mid-run; nothing judged.";
constexpr std::int32_t kIndexNames = 1000;
// Where DOS keeps the old USERMSGS while the new one takes its name.
constexpr std::string_view kUserAsidePath = "BBS\\GLOBAL\\SYSTEM\\USERMSGS.$$$";
// Missing index files named in the table; the rest are counted.
constexpr std::int32_t kNamedMissing = 3;
// Area counts named that would divide USERMSGS into whole records.
constexpr std::int32_t kNamedTraces = 3;

// How bad what the check found is: the exit code.
std::uint8_t g_exit = dos::kExitDone;

void Found(std::uint8_t exit_code) { g_exit = std::max(g_exit, exit_code); }

void EndRow() { dos::PrintText(kLineEnd); }

// Whether a run holds the run lock now; where locks are not to be had,
// nothing tells, and the files are judged.
bool RunGoing(std::string_view area_name) {
  if (bbs::SizeOf(area_name) < 0) return false;
  dos::Handle h = dos::FileOpen(area_name, dos::ShareMode);
  if (h == -1) return false;
  dos::DosError e = dos::FileTryLock(h, bbs::kRunLockOffset, bbs::kRunLockBytes);
  if (e == dos::DosError::None) dos::FileUnlock(h, bbs::kRunLockOffset, bbs::kRunLockBytes);
  dos::FileClose(h);
  return dos::IsConflict(e);
}

// The echo tags: those naming no area, and tags of an area tagged before,
// by a bitmap of area numbers in one stream buffer; the tags are read in
// blocks into the other.
void CheckTags(std::string_view name, std::int32_t areas) {
  const std::int32_t size = std::max<std::int32_t>(bbs::SizeOf(name), 0);
  const std::int32_t tags = size / bbs::EchoTagRecord::kBytes;
  std::span<std::uint8_t> seen = bbs::StreamBuffer(0);
  std::fill(seen.begin(), seen.end(), std::uint8_t{0});
  std::span<std::uint8_t> block = bbs::StreamBuffer(1);
  const auto per_block = static_cast<std::int32_t>(block.size() / bbs::EchoTagRecord::kBytes);
  std::int32_t dangling = 0;
  std::int32_t twice = 0;
  dos::Handle h = tags > 0 ? dos::FileOpen(name, dos::ReadShareMode) : dos::Handle{-1};
  if (tags > 0 && h == -1) dos::RunFail(dos::FileLastError(), "opening", name);
  for (std::int32_t first = 0; first < tags; first += per_block) {
    const std::int32_t n = std::min(per_block, tags - first);
    std::span<std::uint8_t> bytes = block.first(static_cast<std::size_t>(n * bbs::EchoTagRecord::kBytes));
    dos::IoResult r = dos::FileReadAt(h, first * bbs::EchoTagRecord::kBytes, bytes);
    if (r.error == dos::DosError::None && r.bytes != bytes.size()) r.error = dos::DosError::DeviceIo;
    if (r.error != dos::DosError::None) dos::RunFail(r.error, "reading", name);
    for (std::int32_t i = 0; i < n; ++i) {
      const std::uint16_t area = bbs::GetWord(bytes, static_cast<std::uint16_t>(i * bbs::EchoTagRecord::kBytes));
      if (area < 1 || area > areas || area / 8u >= seen.size()) {
        ++dangling;
        continue;
      }
      const auto bit = static_cast<std::uint8_t>(1u << (area % 8u));
      if ((seen[area / 8u] & bit) != 0) ++twice;
      seen[area / 8u] = static_cast<std::uint8_t>(seen[area / 8u] | bit);
    }
  }
  if (h != -1) dos::FileClose(h);
  dos::PrintNumber("Echo tags: ", tags);
  if (dangling > 0) {
    dos::PrintNumber("; ", dangling, " naming no area");
    Found(dos::kExitFailed);
  }
  if (twice > 0) {
    dos::PrintNumber("; ", twice, " more for areas tagged already");
    Found(dos::kExitWarned);
  }
  EndRow();
}

// USERMSGS: a whole number of records of 5 bytes an area, or the trace of a
// run that widened it for another number of areas.
void CheckUsers(std::string_view name, std::int32_t areas) {
  const std::int32_t size = std::max<std::int32_t>(bbs::SizeOf(name), 0);
  const std::int32_t length = bbs::UserReadRecord::Bytes(areas);
  const std::int32_t users = length == 0 ? 0 : size / length;
  dos::PrintNumber("Users:     ", users, " of ");
  dos::PrintNumber({}, length, " bytes");
  if (length == 0 ? size == 0 : size % length == 0) {
    EndRow();
    return;
  }
  // The area counts nearest to the area file's that divide it.
  std::int32_t traces[kNamedTraces] = {};
  std::int32_t found = 0;
  for (std::int32_t distance = 1; distance < bbs::kMaxAreas && found < kNamedTraces; ++distance) {
    for (std::int32_t n : {areas - distance, areas + distance}) {
      if (n >= 1 && n <= bbs::kMaxAreas && found < kNamedTraces && size % bbs::UserReadRecord::Bytes(n) == 0) {
        traces[found++] = n;
      }
    }
  }
  for (std::int32_t i = 0; i < found; ++i) {
    dos::PrintNumber(i == 0 ? "; whole records of " : i + 1 < found ? ", " : " or ", traces[i]);
  }
  if (found > 0) dos::PrintText(" areas");
  // Without such a trace, the end of the file is a record cut short.
  if (found == 0) dos::PrintNumber(", and a partial record of ", length == 0 ? size : size % length, " bytes");
  Found(found == 0 && length != 0 ? dos::kExitWarned : dos::kExitFailed);
  EndRow();
}

void CheckIndexFiles(std::string_view base_dir, std::int32_t areas) {
  std::int32_t missing = 0;
  dos::PrintText("Indexes:   ");
  for (std::int32_t area = 1; area <= std::min(areas, kIndexNames); ++area) {
    const bbs::DataPath index = bbs::IndexFileName(base_dir, area);
    if (bbs::SizeOf(index.View()) >= 0) continue;
    if (++missing <= kNamedMissing) {
      dos::PrintText(missing == 1 ? "missing " : " ");
      dos::PrintText(index.View().substr(index.View().rfind('\\') + 1));
    }
  }
  if (missing == 0) dos::PrintText("none missing");
  if (missing > kNamedMissing) dos::PrintNumber(" and ", missing - kNamedMissing, " more");
  if (missing > 0) Found(dos::kExitWarned);
  EndRow();
}

void CheckLeftovers(std::string_view base_dir, bbs::RunRecord& record) {
  dos::PrintText("Leftovers:");
  bool any = false;
  const bbs::DataPath aside = bbs::DataFilePath(base_dir, kUserAsidePath);
  for (std::string_view name : {bbs::kTempFileName, aside.View()}) {
    if (bbs::SizeOf(name) < 0) continue;
    dos::PrintText(" ");
    dos::PrintText(name);
    any = true;
  }
  const bbs::DataPath record_path = bbs::DataFilePath(base_dir, bbs::kRunRecordPath);
  bbs::RecordFound found = bbs::RecordFound::Missing;
  dos::DosError e = bbs::ReadRunRecord(record_path.View(), &record, &found);
  if (e != dos::DosError::None) dos::RunFail(e, "reading", record_path.View());
  if (found == bbs::RecordFound::InProgress || found == bbs::RecordFound::Torn) {
    dos::PrintText(" the record of a cut-off run, ");
    dos::PrintText(record_path.View());
    any = true;
  }
  if (any) Found(dos::kExitWarned);
  else dos::PrintText(" none");
  EndRow();
}

}  // namespace

void RunCheck(std::string_view base_dir, bbs::RunRecord& record) {
  const bbs::DataPath area_name = bbs::DataFilePath(base_dir, bbs::kAreaFilePath);
  if (RunGoing(area_name.View())) {
    dos::PrintText(kMidRun);
    EndRow();
    dos::SysExit(dos::kExitWarned);
  }
  const std::int32_t size = std::max<std::int32_t>(bbs::SizeOf(area_name.View()), 0);
  const std::int32_t areas = size / bbs::AreaRecord::kBytes;
  dos::PrintNumber("Areas:     ", areas, " whole records");
  if (size % bbs::AreaRecord::kBytes != 0) {
    dos::PrintNumber(", and a partial record of ", size % bbs::AreaRecord::kBytes, " bytes");
    Found(dos::kExitWarned);
  }
  EndRow();
  CheckTags(bbs::DataFilePath(base_dir, bbs::kEchoFilePath).View(), areas);
  CheckUsers(bbs::DataFilePath(base_dir, bbs::kUserFilePath).View(), areas);
  CheckIndexFiles(base_dir, areas);
  CheckLeftovers(base_dir, record);
  dos::PrintText(g_exit == dos::kExitDone ? "All files agree." : g_exit == dos::kExitWarned ? "Warnings only." : "Damage: the files disagree.");
  EndRow();
  dos::SysExit(g_exit);
}

}  // namespace arearoll
