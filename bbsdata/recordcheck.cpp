#include "bbsdata/recordcheck.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "bbsdata/paths.h"
#include "doslib/bits.h"
#include "doslib/console.h"
#include "doslib/file.h"

namespace bbs {

namespace {

constexpr std::int32_t kIndexNames = 1000;
// Sizes are those of DOS files, at most 2^31 - 1 bytes. Every sum and
// product below is of fields bounded first, so that none can overflow 32
// bits; DOS has no 64-bit division.
constexpr std::uint32_t kMostFileBytes = INT32_MAX;
constexpr std::uint16_t kKnownFlags =
    RunRecord::kMadeAreaFile | RunRecord::kMadeEchoFile | RunRecord::kMadeUserFile | RunRecord::kTagsWanted |
    RunRecord::kTagsListed;
// The one byte between the index map and the temp path's size.
constexpr std::uint16_t kGap = RunRecord::kIndexMap + RunRecord::kIndexMapSize;
static_assert(kGap + 1 == RunRecord::kTempPathSize);
static_assert(std::uint32_t{kMaxAreas} * AreaRecord::kBytes + AreaRecord::kBytes < kMostFileBytes);

// DOS opens a device for these names in any directory, with any extension:
// a "file" of that name is the console, a printer, a port, the clock. '?'
// stands for a digit from 1 to 9; the list ends with an empty name.
constexpr char kDevices[] = "CON\0PRN\0AUX\0NUL\0CLOCK$\0COM?\0LPT?\0";

bool IsDeviceName(std::string_view part) {
  char upper[8] = {};
  std::uint16_t n = 0;
  for (char c : part) {
    if (c == '.') break;
    if (n == sizeof upper) return false;
    upper[n++] = dos::UpperCase(c);
  }
  while (n > 0 && upper[n - 1] == ' ') --n;
  for (const char* device = kDevices; *device != '\0';) {
    std::uint16_t i = 0;
    bool same = true;
    for (; device[i] != '\0'; ++i) {
      const char c = i < n ? upper[i] : '\0';
      if (c != device[i] && (device[i] != '?' || c < '1' || c > '9')) same = false;
    }
    if (same && i == n) return true;
    device += i + 1;
  }
  return false;
}

bool AllZero(const std::uint8_t* bytes, std::uint16_t count) {
  for (std::uint16_t i = 0; i < count; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// The size of a data file now, 0 when it is missing or cannot be examined
// (*failure then says why).
std::uint32_t SizeNow(std::string_view base_dir, std::string_view relative, dos::Failure* failure) {
  const DataPath name = DataFilePath(base_dir, relative);
  dos::SysFileFacts facts{};
  const dos::DosError e = dos::FileStat(name.View(), &facts);
  if (e != dos::DosError::None) *failure = dos::FailureOf(e, "examining", name.View());
  return facts.exists ? static_cast<std::uint32_t>(std::min<std::int64_t>(facts.size, kMostFileBytes)) : 0;
}

// The fields of USERMSGS and the users; empty when they fit.
std::string_view UnfitUsers(std::span<const std::uint8_t> b, std::uint16_t flags, std::uint32_t old_areas,
                            std::uint32_t wide_length) {
  // USERMSGS held whole records of the old areas and perhaps a partial one,
  // which the run dropped; without areas it held nothing.
  const std::uint32_t old_length = static_cast<std::uint32_t>(UserReadRecord::kBytesPerArea) * old_areas;
  const std::uint32_t user_size = GetLong(b, RunRecord::kUserFileSize);
  if (user_size > kMostFileBytes || ((flags & RunRecord::kMadeUserFile) != 0 && user_size != 0) ||
      (old_length == 0 && user_size != 0)) {
    return "USERMSGS's old size";
  }
  const std::uint32_t users = GetLong(b, RunRecord::kUsers);
  if (users != (old_length == 0 ? 0 : user_size / old_length) ||
      (wide_length != 0 && users > kMostFileBytes / wide_length)) {
    return "the user count";
  }
  if (GetWord(b, RunRecord::kKind) == RunRecord::kAddAreas) {
    if (GetLong(b, RunRecord::kUndoUserSize) != 0 || GetLong(b, RunRecord::kUndoUsers) != 0) {
      return "the fields of an /UNDO";
    }
    return {};
  }
  // What the undo found: whole records as wide as the run left them.
  const std::uint32_t undo_size = GetLong(b, RunRecord::kUndoUserSize);
  if (undo_size > kMostFileBytes || (old_areas == 0 && undo_size != 0) ||
      (wide_length == 0 ? undo_size != 0 : undo_size % wide_length != 0)) {
    return "USERMSGS's size before the /UNDO";
  }
  if (GetLong(b, RunRecord::kUndoUsers) != (wide_length == 0 ? 0 : undo_size / wide_length)) {
    return "the user count before the /UNDO";
  }
  return {};
}

}  // namespace

bool IsTempPathOfDrive(std::string_view path) {
  // Rooted, on the record's own drive, with room for the drive letter in a
  // data path.
  const std::size_t size = path.size();
  if (size == 0 || path[0] != '\\' || size + 2 > kDataPathBytes) return false;
  std::size_t begin = 1;
  for (std::size_t at = 1; at <= size; ++at) {
    const char c = at < size ? path[at] : '\\';
    if (static_cast<std::uint8_t>(c) < ' ' || c == ':' || c == '/' || c == '*' || c == '?') return false;
    if (c != '\\') continue;
    const std::string_view part(path.data() + begin, at - begin);
    // Nor "." or "..", nor any other name of dots alone.
    if (part.find_first_not_of('.') == std::string_view::npos || IsDeviceName(part)) return false;
    if (at == size) return part == kTempFileName;
    begin = at + 1;
  }
  return false;
}

std::string_view UnfitRecordField(const RunRecord& record, std::string_view base_dir, dos::Failure* failure) {
  *failure = {};
  const std::span<const std::uint8_t> b(record.bytes);
  if (!std::equal(RunRecord::kMagicText.begin(), RunRecord::kMagicText.end(), b.begin() + RunRecord::kMagic)) {
    return "the mark";
  }
  if (GetWord(b, RunRecord::kVersion) != RunRecord::kCurrentVersion) return "the version";
  const std::uint16_t state = GetWord(b, RunRecord::kState);
  if (state != RunRecord::kInProgress && state != RunRecord::kDone) return "the state";
  const std::uint16_t kind = GetWord(b, RunRecord::kKind);
  // An /UNDO's record is only ever in progress: a finished one is removed.
  if (kind != RunRecord::kAddAreas && (kind != RunRecord::kUndoRun || state != RunRecord::kInProgress)) {
    return "the kind";
  }
  const std::uint16_t flags = GetWord(b, RunRecord::kFlags);
  if ((flags & ~kKnownFlags) != 0) return "the flags";

  const std::uint32_t old_areas = GetWord(b, RunRecord::kOldAreas);
  const std::uint32_t new_areas = GetWord(b, RunRecord::kNewAreas);
  if (old_areas > kMaxAreas) return "the old area count";
  if (new_areas > kMaxAreas - old_areas) return "the new area count";
  const std::uint16_t saved = GetWord(b, RunRecord::kSavedSize);
  if (saved >= AreaRecord::kBytes ||
      !AllZero(record.bytes + RunRecord::kSavedBytes + saved, static_cast<std::uint16_t>(AreaRecord::kBytes - saved))) {
    return "the saved bytes";
  }
  const std::uint32_t whole_end = old_areas * AreaRecord::kBytes;
  const std::uint32_t area_size = GetLong(b, RunRecord::kAreaFileSize);
  if (area_size != whole_end + saved || ((flags & RunRecord::kMadeAreaFile) != 0 && area_size != 0)) {
    return "MSGBASES.DAT's old size";
  }
  const std::uint32_t tag_bytes = (flags & RunRecord::kTagsWanted) != 0 ? new_areas * EchoTagRecord::kBytes : 0;
  const std::uint32_t echo_size = GetLong(b, RunRecord::kEchoFileSize);
  if (echo_size > kMostFileBytes - tag_bytes || ((flags & RunRecord::kMadeEchoFile) != 0 && echo_size != 0)) {
    return "ECHOS.DAT's old size";
  }
  const std::string_view users = UnfitUsers(b, flags, old_areas, UserReadRecord::kBytesPerArea * (old_areas + new_areas));
  if (!users.empty()) return users;

  // Only the index files of the run's own areas, the first 1000 of them.
  const std::uint32_t first_slot = (old_areas + 1) % kIndexNames;
  for (std::uint32_t slot = 0; slot < kIndexNames; ++slot) {
    const bool planned = (b[RunRecord::kIndexMap + slot / 8] & (1u << (slot % 8))) != 0;
    if (planned && (slot + kIndexNames - first_slot) % kIndexNames >= new_areas) return "the index map";
  }
  if (b[kGap] != 0) return "the index map";

  const std::uint16_t temp_size = GetWord(b, RunRecord::kTempPathSize);
  const std::string_view temp_path(reinterpret_cast<const char*>(record.bytes) + RunRecord::kTempPath,
                                   std::min(temp_size, RunRecord::kTempPathRoom));
  if (temp_size > RunRecord::kTempPathRoom || !IsTempPathOfDrive(temp_path) ||
      !AllZero(record.bytes + RunRecord::kTempPath + temp_size,
               static_cast<std::uint16_t>(RunRecord::kTempPathRoom - temp_size))) {
    return "the TEMPFILE.TMP path";
  }

  // The files: a repair cuts them back, and never extends one. The bytes of
  // a partial area record go back where the whole records end.
  const std::uint32_t area_now = SizeNow(base_dir, kAreaFilePath, failure);
  if (*failure) return {};
  if (area_now < (saved != 0 ? whole_end : area_size)) return "MSGBASES.DAT's old size";
  const std::uint32_t echo_now = SizeNow(base_dir, kEchoFilePath, failure);
  if (*failure) return {};
  if (echo_now < echo_size) return "ECHOS.DAT's old size";
  if (state == RunRecord::kInProgress) {
    // TEMPFILE.TMP is removed: only a plain file, never through a link.
    DataPath temp(base_dir.substr(0, 2));
    temp.Append(temp_path);
    dos::SysEntry entry = dos::SysEntry::Other;
    const dos::DosError e = dos::FileEntryAt(temp.View(), &entry);
    // A name too long for DOS, from a host's record, is one that DOS cannot remove.
    if (e == dos::DosError::BadName) return "the TEMPFILE.TMP path";
    if (e != dos::DosError::None) {
      *failure = dos::FailureOf(e, "examining", temp.View());
      return {};
    }
    if (entry == dos::SysEntry::Other) return "the TEMPFILE.TMP path";
  }
  return {};
}

dos::Failure RefuseUnfitRecord(const RunRecord& record, std::string_view base_dir) {
  dos::Failure failure;
  const std::string_view field = UnfitRecordField(record, base_dir, &failure);
  if (!failure && !field.empty()) failure = RefuseRecordField(field, base_dir);
  return failure;
}

dos::Failure RefuseRecordField(std::string_view field, std::string_view base_dir) {
  dos::AddReportLine("Its field that does not fit: ", field, ".");
  dos::AddReportLine("Nothing was changed. Deleting the run record keeps the files as they are;");
  dos::AddReportLine("arearoll /CHECK judges them.");
  return dos::FailureOf(dos::DosError::RunRecordUnfit, "checking", DataFilePath(base_dir, kRunRecordPath).View());
}

}  // namespace bbs
