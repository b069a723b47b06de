// The carry-over of nodes' marks (bbsdata/marks.h).
//
// The digest of each record that the copy wrote is kept where the platform
// has room for it (bbsdata/digests.h). The old file is read once more after the
// replacement, in whole records through the copy's buffers, and each record
// whose converted digest differs from the noted one is looked at again under
// its lock in the old file, then carried under its lock in the new file.
// The run holds one record lock at a time and never waits for one while
// holding another, so a node that waits for the run, or the run for a node,
// always gets its turn.
#include <algorithm>
#include <cstring>

#include "bbsdata/digests.h"
#include "bbsdata/marks.h"
#include "bbsdata/paths.h"
#include "bbsdata/records.h"
#include "bbsdata/users.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "platform/sys.h"

namespace bbs {

namespace {

// The users whose digests the copy notes, and those it has noted; none
// when no copy noted them.
std::int32_t g_users = 0;
std::int32_t g_noted = 0;
// The copy is watched for openings of the old USERMSGS for writing
// (dos::SysWatchOpenings) and notes no digests while none came: they are
// taken later, from TEMPFILE.TMP or the old file, only if one comes.
bool g_watched = false;
std::int32_t g_record_bytes = 0;

// Whether the copy is watched (WatchCopiedFile); never where the platform
// may not watch (kWatchesOpenings), which then holds none of the watch.
bool Watched() { return kWatchesOpenings && g_watched; }
// The run's handle of the old USERMSGS was kept open across the replacement.
bool g_kept = false;
// The old USERMSGS lies under its aside name, g_aside_name, too (Windows)
// or alone (DOS).
bool g_aside = false;
bool g_left_aside = false;
char g_aside_name[kDataPathBytes + 1];

// Converts one record of from_areas into one of to_areas, as the copy does:
// the marks and area bytes of the areas both have, zeros for the rest.
void Convert(const std::uint8_t* from, std::int32_t from_areas, std::uint8_t* to, std::int32_t to_areas) {
  const std::int32_t both = std::min(from_areas, to_areas);
  const auto marks = static_cast<std::size_t>(UserReadRecord::AreaByteTableOffset(both));
  const auto to_marks = static_cast<std::size_t>(UserReadRecord::AreaByteTableOffset(to_areas));
  const auto from_marks = static_cast<std::size_t>(UserReadRecord::AreaByteTableOffset(from_areas));
  const auto bytes = static_cast<std::size_t>(both * UserReadRecord::kAreaBytes);
  const auto to_bytes = static_cast<std::size_t>(to_areas * UserReadRecord::kAreaBytes);
  std::memcpy(to, from, marks);
  std::memset(to + marks, 0, to_marks - marks);
  std::memcpy(to + to_marks, from + from_marks, bytes);
  std::memset(to + to_marks + bytes, 0, to_bytes - bytes);
}

// The digest of a record of from_areas converted to to_areas, as
// DigestOf(Convert(...)) but without the copy.
std::uint32_t ConvertedDigest(const std::uint8_t* from, std::int32_t from_areas, std::int32_t to_areas) {
  const std::int32_t both = std::min(from_areas, to_areas);
  DigestBytes(from, static_cast<std::uint32_t>(UserReadRecord::AreaByteTableOffset(both)));
  DigestBytes(nullptr, static_cast<std::uint32_t>(UserReadRecord::AreaByteTableOffset(to_areas - both)));
  DigestBytes(from + UserReadRecord::AreaByteTableOffset(from_areas),
              static_cast<std::uint32_t>(both * UserReadRecord::kAreaBytes));
  DigestBytes(nullptr, static_cast<std::uint32_t>((to_areas - both) * UserReadRecord::kAreaBytes));
  return DigestEnd();
}

std::uint32_t DigestOf(const std::uint8_t* bytes, std::int32_t n) {
  DigestBytes(bytes, static_cast<std::uint32_t>(n));
  return DigestEnd();
}

// Pauses of about a millisecond while a node holds a record: its write is
// short, and the run should not keep the next node waiting a second.
constexpr std::int32_t kIdlesPerPause = 1000;

// Locks a record, waiting while a node holds it; LockUnsupported where the
// file system has no locks, and the record is then read and written unlocked.
dos::DosError LockRecord(dos::Handle h, std::int32_t offset, std::int32_t length) {
  const std::int32_t idles = (dos::WaitBoundPauses() + 1) * kIdlesPerPause;
  for (std::int32_t i = 0;; ++i) {
    const dos::DosError e = dos::FileTryLock(h, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length));
    if (!dos::IsConflict(e)) return e;
    if (dos::SysStopRequested()) return dos::DosError::Stopped;
    if (i >= idles) return dos::DosError::WaitGivenUp;
    dos::SysIdle();
  }
}

void UnlockRecord(dos::Handle h, std::int32_t offset, std::int32_t length, dos::DosError locked) {
  if (locked == dos::DosError::None) {
    (void)dos::FileUnlock(h, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length));
  }
}

// Reads the length bytes at pos into record; DeviceIo where fewer came.
dos::DosError ReadRecord(dos::Handle h, std::int32_t pos, std::uint8_t* record, std::int32_t length) {
  dos::IoResult r = dos::FileReadAt(h, pos, {record, static_cast<std::size_t>(length)});
  if (r.error == dos::DosError::None && r.bytes != static_cast<std::uint32_t>(length)) r.error = dos::DosError::DeviceIo;
  return r.error;
}

struct CarryFiles {
  dos::Handle old = -1;
  dos::Handle now = -1;
  std::int32_t from_areas = 0;
  std::int32_t to_areas = 0;
  std::int32_t from_length = 0;
  std::int32_t to_length = 0;
};

#ifndef AREAROLL_STREAM_BYTES
#define AREAROLL_STREAM_BYTES 8192
#endif
// The host's second stream buffer holds the widest converted record and the
// one found side by side, so the compare's block in the first stays as read;
// DOS's holds one, and the record found goes through the first.
constexpr bool kBlockKept = AREAROLL_STREAM_BYTES >= 2 * UserReadRecord::Bytes(kMaxAreas);

// Looks again, under its lock, at a record of the old file that differed, and
// carries it into the new file when that still holds what the copy made of
// it: the old one and then the new file's where kBlockKept says, the
// converted one in the second stream buffer.
dos::DosError Examine(const CarryFiles& f, std::int32_t user) {
  std::uint8_t* const converted = StreamBuffer(1).data();
  std::uint8_t* const found = kBlockKept ? converted + f.to_length : StreamBuffer(0).data();
  const std::int32_t from_pos = user * f.from_length;
  const std::int32_t to_pos = user * f.to_length;
  dos::DosError locked = LockRecord(f.old, from_pos, f.from_length);
  if (locked != dos::DosError::None && locked != dos::DosError::LockUnsupported) return locked;
  dos::DosError e = ReadRecord(f.old, from_pos, found, f.from_length);
  UnlockRecord(f.old, from_pos, f.from_length, locked);
  if (e != dos::DosError::None) return e;
  Convert(found, f.from_areas, converted, f.to_areas);
  const std::uint32_t digest = DigestOf(converted, f.to_length);
  if (NotedDigestIs(user, digest)) return dos::DosError::None;

  locked = LockRecord(f.now, to_pos, f.to_length);
  if (locked != dos::DosError::None && locked != dos::DosError::LockUnsupported) return locked;
  e = ReadRecord(f.now, to_pos, found, f.to_length);
  const bool as_copied = e == dos::DosError::None && NotedDigestIs(user, DigestOf(found, f.to_length));
  if (as_copied) e = dos::FileWriteAt(f.now, to_pos, {converted, static_cast<std::size_t>(f.to_length)});
  UnlockRecord(f.now, to_pos, f.to_length, locked);
  if (e != dos::DosError::None) return e;
  // Either way the old record as it is now has been dealt with: a node's
  // own write into the new file stays, now and in the next pass.
  NoteDigest(user, digest);
  return dos::DosError::None;
}

// One pass over the old file, read in blocks of whole records: every record
// whose converted digest differs. Where Examine takes the block's buffer,
// the block is read again from the record after one that it examined.
dos::DosError ComparePass(const CarryFiles& f, std::int32_t users) {
  const std::span<std::uint8_t> block = StreamBuffer(0);
  const std::int32_t room = static_cast<std::int32_t>(block.size()) / f.from_length;
  for (std::int32_t first = 0; first < users;) {
    if (dos::SysStopRequested()) return dos::DosError::Stopped;
    const std::int32_t count = std::min(room, users - first);
    dos::DosError e = ReadRecord(f.old, first * f.from_length, block.data(), count * f.from_length);
    if (e != dos::DosError::None) return e;
    std::int32_t i = 0;
    while (i < count) {
      const std::uint32_t digest = ConvertedDigest(block.data() + i * f.from_length, f.from_areas, f.to_areas);
      const std::int32_t user = first + i++;
      if (NotedDigestIs(user, digest)) continue;
      e = Examine(f, user);
      if (e != dos::DosError::None) return e;
      if (!kBlockKept) break;
    }
    first += i;
  }
  return dos::DosError::None;
}

// The digests of the records of the file at path, record_bytes each, as the
// copy would have noted them had it been converting from_areas to to_areas
// (from_areas 0: the records are the copy's own, to be taken as they are).
dos::Failure DigestFile(std::string_view path, dos::Handle h, std::int32_t record_bytes, std::int32_t from_areas,
                        std::int32_t to_areas) {
  constexpr const char* kStep = "reading";
  dos::Handle own = -1;
  if (h == -1) {
    own = dos::FileOpen(path, dos::ReadShareMode);
    if (own == -1) return dos::FailureOf(dos::FileLastError(), "opening", path);
    h = own;
  }
  const std::span<std::uint8_t> block = StreamBuffer(0);
  const std::int32_t room = static_cast<std::int32_t>(block.size()) / record_bytes;
  dos::DosError e = dos::DosError::None;
  for (std::int32_t first = 0; first < g_users && e == dos::DosError::None; first += room) {
    const std::int32_t count = std::min(room, g_users - first);
    e = ReadRecord(h, first * record_bytes, block.data(), count * record_bytes);
    for (std::int32_t i = 0; i < count && e == dos::DosError::None; ++i) {
      const std::uint8_t* record = block.data() + i * record_bytes;
      NoteDigest(first + i,
                 from_areas == 0 ? DigestOf(record, record_bytes) : ConvertedDigest(record, from_areas, to_areas));
    }
  }
  dos::Failure failure;
  dos::KeepFirst(&failure, e, kStep, path);
  if (own != -1) dos::KeepFirst(&failure, dos::FileClose(own), "closing", path);
  if (!failure) g_noted = g_users;
  return failure;
}

// Where an opening for writing came while the copy was watched: the digests
// from TEMPFILE.TMP, which holds what the copy made and which no node opens.
dos::Failure DigestCopyIfOpened(std::string_view temp_path) {
  if (!Watched() || dos::SysWatchState() == dos::SysWatch::Quiet) return {};
  g_watched = false;
  dos::SysEndWatch();
  return DigestFile(temp_path, -1, g_record_bytes, 0, 0);
}

}  // namespace

void NoteCopyStart(std::int32_t users) {
  g_noted = 0;
  g_watched = false;
  g_record_bytes = 0;
  (void)DigestEnd();
  g_users = HoldDigests(users) ? users : 0;
}

void WatchOpenings(dos::Handle old, std::int32_t record_bytes) {
  if (g_users == 0 || record_bytes <= 0 || !dos::SysReplaceKeepsOpenFile()) return;
  g_record_bytes = record_bytes;
  g_watched = dos::SysWatchOpenings(old);
}

void NoteCopiedBytes(const std::uint8_t* bytes, std::uint32_t n) {
  if (g_users != 0 && !Watched()) DigestBytes(bytes, n);
}

void NoteCopiedRecord() {
  if (g_users == 0 || Watched()) return;
  const std::uint32_t digest = DigestEnd();
  if (g_noted < g_users) NoteDigest(g_noted++, digest);
}

dos::Failure SettleWatchedCopy(std::string_view temp_path, bool hold) {
  if (!Watched()) return {};
  // Just before the replacement: from here to the compare, the few steps of
  // the replacement wait for no node: an opening of the old file for
  // writing waits for them, and the file stays as the copy read it.
  if (hold) dos::SysHoldOpenings();
  return DigestCopyIfOpened(temp_path);
}

bool KeepOldUserFile() {
  g_kept = g_users != 0 && (g_noted == g_users || Watched()) && dos::SysReplaceKeepsOpenFile();
  return g_kept;
}

bool WantOldUserFileAside() { return !g_kept && g_users != 0 && g_noted == g_users; }

void NoteOldUserFileAside(const char* user_name, bool kept) {
  g_aside = kept && dos::SysAsideName(user_name, g_aside_name, sizeof g_aside_name);
}

bool OldUserFileLeftAside() { return g_left_aside; }

void CarryOverUserMarks(Journal& journal, std::int32_t users, std::int32_t from_areas, std::int32_t to_areas,
                        dos::Failure* failure) {
  TrackedFile& file = journal.user_file;
  if (g_aside) {
    g_aside = false;
    dos::Failure f;
    const dos::Handle old = dos::FileOpen(g_aside_name, dos::ShareMode);
    if (old == -1) dos::KeepFirst(&f, dos::FileLastError(), "opening", g_aside_name);
    if (!f) f = CarryOverMarks(old, file.name.View(), users, from_areas, to_areas);
    const dos::DosError e = dos::FileDelete(g_aside_name);
    g_left_aside = e != dos::DosError::None;
    dos::KeepFirst(&f, e, "deleting", g_aside_name);
    if (f) *failure = f;
    return;
  }
  if (!g_kept) return;
  g_kept = false;
  const dos::Handle old = file.handle;
  file.handle = -1;
  if (dos::Failure f = CarryOverMarks(old, file.name.View(), users, from_areas, to_areas)) *failure = f;
}

dos::Failure CarryOverMarks(dos::Handle old, std::string_view user_path, std::int32_t users,
                            std::int32_t from_areas, std::int32_t to_areas) {
  constexpr const char* kStep = "carrying over the marks of";
  if (old == -1) return {};
  CarryFiles f;
  f.old = old;
  f.from_areas = from_areas;
  f.to_areas = to_areas;
  f.from_length = UserReadRecord::Bytes(from_areas);
  f.to_length = UserReadRecord::Bytes(to_areas);
  // A record goes through a stream buffer whole: where one is larger (on
  // DOS, past 1638 areas), nothing is carried.
  const auto fits = static_cast<std::int32_t>(StreamBuffer(0).size());
  dos::DosError e = dos::DosError::None;
  if (Watched() && users == g_users && from_areas > 0 && to_areas > 0) {
    g_watched = false;
    // No opening for writing since the copy began: nothing to carry. One
    // that is waiting has changed nothing yet: the old file is what the
    // copy read, and gives the digests, provided it is still waiting once
    // they are taken.
    const dos::SysWatch seen = dos::SysWatchState();
    if (seen == dos::SysWatch::Waiting) {
      const dos::Failure digested =
          DigestFile(user_path, old, UserReadRecord::Bytes(from_areas), from_areas, to_areas);
      e = digested ? digested.Error() : dos::DosError::None;
      if (e == dos::DosError::None && dos::SysWatchState() != dos::SysWatch::Waiting) e = dos::DosError::WaitGivenUp;
    } else if (seen == dos::SysWatch::Opened) {
      e = dos::DosError::WaitGivenUp;
    }
    dos::SysEndWatch();
    if (seen == dos::SysWatch::Quiet) g_noted = 0;
  }
  if (e == dos::DosError::None && users == g_users && g_noted == g_users && from_areas > 0 && to_areas > 0 &&
      f.from_length <= fits && f.to_length <= fits) {
    f.now = dos::FileOpen(user_path, dos::ShareMode);
    e = f.now == -1 ? dos::FileLastError() : dos::DosError::None;
    for (std::int32_t pass = 0; pass < ComparePasses() && e == dos::DosError::None; ++pass) e = ComparePass(f, users);
  }
  dos::Failure failure;
  dos::KeepFirst(&failure, e, kStep, user_path);
  if (f.now != -1) dos::KeepFirst(&failure, dos::FileClose(f.now), "closing", user_path);
  dos::KeepFirst(&failure, dos::FileClose(old), "closing", user_path);
  DropDigests();
  g_users = 0;
  return failure;
}

}  // namespace bbs
