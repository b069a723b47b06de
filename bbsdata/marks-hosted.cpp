// The carry-over of nodes' marks on the host and Windows (bbsdata/marks.h).
//
// The digest of each record that the copy wrote is kept in memory, 4 bytes a
// user: 128 KB for 32767 users. The old file is read once more after the
// replacement, in whole records through the copy's buffers, and each record
// whose converted digest differs from the noted one is looked at again under
// its lock in the old file, then carried under its lock in the new file.
// The run holds one record lock at a time and never waits for one while
// holding another, so a node that waits for the run, or the run for a node,
// always gets its turn.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "bbsdata/marks.h"
#include "bbsdata/paths.h"
#include "bbsdata/records.h"
#include "bbsdata/users.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "platform/sys.h"

namespace bbs {

namespace {

// A digest of a record's bytes, fed in pieces of any size: the bytes go into
// 64-bit words, each mixed into one of four lanes in turn by steps that can
// be undone, so that two records differing in one word always differ in the
// lanes; four lanes keep four multiplications under way at once.
class Digest {
 public:
  void Add(const std::uint8_t* bytes, std::uint32_t n) {
    while (n > 0 && fill_ != 0) {
      Byte(bytes == nullptr ? 0 : *bytes++);
      --n;
    }
    if (bytes == nullptr) {
      for (; n >= 8; n -= 8) Mix(0);
    } else {
      for (; n >= 8; n -= 8, bytes += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        Mix(word);
      }
    }
    while (n > 0) {
      Byte(bytes == nullptr ? 0 : *bytes++);
      --n;
    }
  }

  std::uint32_t Finish() {
    if (fill_ != 0) Mix(word_);
    std::uint64_t h = lanes_[0] ^ Rotate(lanes_[1], 17) ^ Rotate(lanes_[2], 31) ^ Rotate(lanes_[3], 47) ^ words_;
    h ^= h >> 33u;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33u;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33u;
    *this = Digest();
    return static_cast<std::uint32_t>(h);
  }

 private:
  static std::uint64_t Rotate(std::uint64_t v, unsigned by) { return v << by | v >> (64u - by); }
  void Byte(std::uint8_t b) {
    word_ |= std::uint64_t{b} << (8u * fill_);
    if (++fill_ == 8) Mix(word_);
  }
  void Mix(std::uint64_t word) {
    std::uint64_t& lane = lanes_[words_ & 3u];
    lane = Rotate(lane ^ word, 29) * 0x9E3779B97F4A7C15ull;
    ++words_;
    word_ = 0;
    fill_ = 0;
  }

  std::uint64_t lanes_[4] = {0x6A09E667F3BCC908ull, 0xBB67AE8584CAA73Bull, 0x3C6EF372FE94F82Bull,
                             0xA54FF53A5F1D36F1ull};
  std::uint64_t words_ = 0;
  std::uint64_t word_ = 0;
  unsigned fill_ = 0;
};

// The digests of the records that the copy wrote; none when no copy noted
// them.
std::unique_ptr<std::uint32_t[]> g_digests;
std::int32_t g_users = 0;
std::int32_t g_noted = 0;
Digest g_digest;
// The copy is watched for openings of the old USERMSGS for writing
// (dos::SysWatchOpenings) and notes no digests while none came: they are
// taken later, from TEMPFILE.TMP or the old file, only if one comes.
bool g_watched = false;
std::int32_t g_record_bytes = 0;
// The run's handle of the old USERMSGS was kept open across the replacement.
bool g_kept = false;
// The old USERMSGS has a second name, g_aside_name (KeepOldUserFileAside).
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
  Digest d;
  d.Add(from, static_cast<std::uint32_t>(UserReadRecord::AreaByteTableOffset(both)));
  d.Add(nullptr, static_cast<std::uint32_t>(UserReadRecord::AreaByteTableOffset(to_areas - both)));
  d.Add(from + UserReadRecord::AreaByteTableOffset(from_areas), static_cast<std::uint32_t>(both * UserReadRecord::kAreaBytes));
  d.Add(nullptr, static_cast<std::uint32_t>((to_areas - both) * UserReadRecord::kAreaBytes));
  return d.Finish();
}

std::uint32_t DigestOf(const std::uint8_t* bytes, std::int32_t n) {
  Digest d;
  d.Add(bytes, static_cast<std::uint32_t>(n));
  return d.Finish();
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

dos::DosError ReadRecord(dos::Handle h, std::int32_t pos, std::span<std::uint8_t> record) {
  dos::IoResult r = dos::FileReadAt(h, pos, record);
  if (r.error == dos::DosError::None && r.bytes != record.size()) r.error = dos::DosError::DeviceIo;
  return r.error;
}

struct CarryFiles {
  dos::Handle old = -1;
  dos::Handle now = -1;
  std::int32_t from_areas = 0;
  std::int32_t to_areas = 0;
  std::span<std::uint8_t> converted;  // one record of to_areas
  std::span<std::uint8_t> found;      // one record of either width
};

// Looks again, under its lock, at a record of the old file that differed, and
// carries it into the new file when that still holds what the copy made of
// it.
dos::DosError Examine(const CarryFiles& f, std::int32_t user) {
  const std::int32_t from_length = UserReadRecord::Bytes(f.from_areas);
  const std::int32_t to_length = UserReadRecord::Bytes(f.to_areas);
  const std::int32_t from_pos = user * from_length;
  const std::int32_t to_pos = user * to_length;
  const std::span<std::uint8_t> old_record = f.found.first(static_cast<std::size_t>(from_length));
  dos::DosError locked = LockRecord(f.old, from_pos, from_length);
  if (locked != dos::DosError::None && locked != dos::DosError::LockUnsupported) return locked;
  dos::DosError e = ReadRecord(f.old, from_pos, old_record);
  UnlockRecord(f.old, from_pos, from_length, locked);
  if (e != dos::DosError::None) return e;
  Convert(old_record.data(), f.from_areas, f.converted.data(), f.to_areas);
  const std::uint32_t digest = DigestOf(f.converted.data(), to_length);
  if (digest == g_digests[static_cast<std::size_t>(user)]) return dos::DosError::None;

  const std::span<std::uint8_t> new_record = f.found.first(static_cast<std::size_t>(to_length));
  locked = LockRecord(f.now, to_pos, to_length);
  if (locked != dos::DosError::None && locked != dos::DosError::LockUnsupported) return locked;
  e = ReadRecord(f.now, to_pos, new_record);
  const bool as_copied = e == dos::DosError::None &&
                         DigestOf(new_record.data(), to_length) == g_digests[static_cast<std::size_t>(user)];
  if (as_copied) e = dos::FileWriteAt(f.now, to_pos, f.converted.first(static_cast<std::size_t>(to_length)));
  UnlockRecord(f.now, to_pos, to_length, locked);
  if (e != dos::DosError::None) return e;
  // Either way the old record as it is now has been dealt with: a node's
  // own write into the new file stays, now and in the next pass.
  g_digests[static_cast<std::size_t>(user)] = digest;
  return dos::DosError::None;
}

// One pass over the old file: every record whose converted digest differs.
dos::DosError ComparePass(const CarryFiles& f, std::int32_t users) {
  const std::int32_t from_length = UserReadRecord::Bytes(f.from_areas);
  const std::span<std::uint8_t> block = StreamBuffer(0);
  const std::int32_t room = static_cast<std::int32_t>(block.size()) / from_length;
  for (std::int32_t first = 0; first < users; first += room) {
    if (dos::SysStopRequested()) return dos::DosError::Stopped;
    const std::int32_t count = std::min(room, users - first);
    const std::span<std::uint8_t> read = block.first(static_cast<std::size_t>(count * from_length));
    dos::DosError e = ReadRecord(f.old, first * from_length, read);
    if (e != dos::DosError::None) return e;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint32_t digest = ConvertedDigest(read.data() + i * from_length, f.from_areas, f.to_areas);
      if (digest == g_digests[static_cast<std::size_t>(first + i)]) continue;
      e = Examine(f, first + i);
      if (e != dos::DosError::None) return e;
    }
  }
  return dos::DosError::None;
}

constexpr std::int32_t kPasses = 2;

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
    const std::span<std::uint8_t> read = block.first(static_cast<std::size_t>(count * record_bytes));
    e = ReadRecord(h, first * record_bytes, read);
    for (std::int32_t i = 0; i < count && e == dos::DosError::None; ++i) {
      const std::uint8_t* record = read.data() + i * record_bytes;
      g_digests[static_cast<std::size_t>(first + i)] =
          from_areas == 0 ? DigestOf(record, record_bytes) : ConvertedDigest(record, from_areas, to_areas);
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
  if (!g_watched || dos::SysWatchState() == dos::SysWatch::Quiet) return {};
  g_watched = false;
  dos::SysEndWatch();
  return DigestFile(temp_path, -1, g_record_bytes, 0, 0);
}

}  // namespace

void NoteCopyStart(std::int32_t users) {
  g_digests.reset();
  g_users = 0;
  g_noted = 0;
  g_watched = false;
  g_record_bytes = 0;
  g_digest = Digest();
  if (users <= 0) return;
  g_digests.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(users)]);
  if (g_digests != nullptr) g_users = users;
}

void WatchCopiedFile(dos::Handle old, std::int32_t record_bytes) {
  if (g_users == 0 || record_bytes <= 0 || !dos::SysReplaceKeepsOpenFile()) return;
  g_record_bytes = record_bytes;
  g_watched = dos::SysWatchOpenings(old);
}

void NoteCopiedBytes(const std::uint8_t* bytes, std::uint32_t n) {
  if (g_users != 0 && !g_watched) g_digest.Add(bytes, n);
}

void NoteCopiedRecord() {
  if (g_users == 0 || g_watched) return;
  const std::uint32_t digest = g_digest.Finish();
  if (g_noted < g_users) g_digests[static_cast<std::size_t>(g_noted++)] = digest;
}

dos::Failure SettleCopyDigests(std::string_view temp_path) { return DigestCopyIfOpened(temp_path); }

dos::Failure BeforeUserReplacement(std::string_view temp_path) {
  if (!g_watched) return {};
  // From here to the compare, the few steps of the replacement wait for no
  // node: an opening of the old file for writing waits for them, and the
  // file stays as the copy read it.
  dos::SysHoldOpenings();
  return DigestCopyIfOpened(temp_path);
}

bool KeepOldUserFile() {
  g_kept = g_users != 0 && (g_noted == g_users || g_watched) && dos::SysReplaceKeepsOpenFile();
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
  const std::span<std::uint8_t> records = StreamBuffer(1);
  f.converted = records.first(static_cast<std::size_t>(UserReadRecord::Bytes(to_areas)));
  f.found = records.subspan(f.converted.size());
  dos::DosError e = dos::DosError::None;
  if (g_watched && users == g_users && from_areas > 0 && to_areas > 0) {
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
  if (e == dos::DosError::None && users == g_users && g_noted == g_users && from_areas > 0 && to_areas > 0) {
    f.now = dos::FileOpen(user_path, dos::ShareMode);
    e = f.now == -1 ? dos::FileLastError() : dos::DosError::None;
    for (std::int32_t pass = 0; pass < kPasses && e == dos::DosError::None; ++pass) e = ComparePass(f, users);
  }
  dos::Failure failure;
  dos::KeepFirst(&failure, e, kStep, user_path);
  if (f.now != -1) dos::KeepFirst(&failure, dos::FileClose(f.now), "closing", user_path);
  dos::KeepFirst(&failure, dos::FileClose(old), "closing", user_path);
  g_digests.reset();
  g_users = 0;
  return failure;
}

}  // namespace bbs
