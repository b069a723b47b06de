#include "bbsdata/users.h"

#include <algorithm>
#include <span>

#include "bbsdata/checks.h"
#include "bbsdata/marks.h"
#include "bbsdata/records.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "doslib/progress.h"

#ifndef AREAROLL_STREAM_BYTES
#define AREAROLL_STREAM_BYTES 8192
#endif

namespace bbs {

namespace {

// Records are streamed through two fixed buffers, whatever their length.
constexpr std::uint32_t kStreamBytes = AREAROLL_STREAM_BYTES;
std::uint8_t g_in[kStreamBytes];
std::uint8_t g_out[kStreamBytes];

// Room kept free beyond the bytes the run writes, for directory entries.
constexpr std::int64_t kSpaceReserve = 64 * 1024;

// The output is put on the disk while the copy goes on, this much at a time:
// the flush at the end then waits only for the last of it.
constexpr std::int32_t kWriteOutBytes = 1024 * 1024;

class RecordStream {
 public:
  RecordStream(dos::Handle in, dos::Handle out, std::int32_t total)
      : in_(in), out_(out), left_(total) {}

  // Moves n bytes of the input to the output; with keep false, passes over
  // them.
  dos::DosError Copy(std::int32_t n, bool keep = true) {
    while (n > 0) {
      if (in_pos_ == in_length_) {
        dos::DosError e = Refill();
        if (e != dos::DosError::None) return e;
      }
      auto take = static_cast<std::uint32_t>(std::min<std::int64_t>(n, in_length_ - in_pos_));
      dos::DosError e = keep ? Put(g_in + in_pos_, take) : dos::DosError::None;
      if (e != dos::DosError::None) return e;
      in_pos_ += take;
      n -= static_cast<std::int32_t>(take);
    }
    return dos::DosError::None;
  }

  // Writes n zero bytes.
  dos::DosError Zeros(std::int32_t n) { return Put(nullptr, static_cast<std::uint32_t>(n)); }

  dos::DosError Flush() {
    if (out_length_ == 0) return dos::DosError::None;
    // TEMPFILE.TMP is the run's own, made empty: the records follow one
    // another from its start without a seek before each block.
    dos::DosError e = dos::FileWrite(out_, std::span(g_out, out_length_));
    written_ += static_cast<std::int32_t>(out_length_);
    out_length_ = 0;
    if (e == dos::DosError::None && written_ - written_out_ >= kWriteOutBytes) {
      dos::SysStartSync(out_, written_out_, written_ - written_out_);
      written_out_ = written_;
    }
    return e;
  }

 private:
  dos::DosError Refill() {
    if (dos::SysStopRequested()) return dos::DosError::Stopped;
    auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(left_, kStreamBytes));
    // The first read places the file pointer; the next ones follow on.
    dos::IoResult r = read_pos_ == 0 ? dos::FileReadAt(in_, 0, std::span(g_in, want))
                                     : dos::FileRead(in_, std::span(g_in, want));
    if (r.error != dos::DosError::None) return r.error;
    // USERMSGS shrank under the run: the widened file would be short.
    if (r.bytes != want) return dos::DosError::DeviceIo;
    read_pos_ += static_cast<std::int32_t>(want);
    dos::ProgressUpdate(read_pos_);
    left_ -= static_cast<std::int32_t>(want);
    in_length_ = want;
    in_pos_ = 0;
    return dos::DosError::None;
  }

  // Adds n bytes to the output, zero bytes when bytes is null, writing the
  // buffer out each time it fills.
  dos::DosError Put(const std::uint8_t* bytes, std::uint32_t n) {
    NoteCopiedBytes(bytes, n);
    while (n > 0) {
      auto take = static_cast<std::uint32_t>(std::min<std::int64_t>(n, kStreamBytes - out_length_));
      if (bytes != nullptr) {
        std::copy(bytes, bytes + take, g_out + out_length_);
        bytes += take;
      } else {
        std::fill(g_out + out_length_, g_out + out_length_ + take, std::uint8_t{0});
      }
      out_length_ += take;
      n -= take;
      if (out_length_ == kStreamBytes) {
        dos::DosError e = Flush();
        if (e != dos::DosError::None) return e;
      }
    }
    return dos::DosError::None;
  }

  dos::Handle in_;
  dos::Handle out_;
  std::int32_t left_;
  std::int32_t read_pos_ = 0;
  std::uint32_t in_length_ = 0;
  std::uint32_t in_pos_ = 0;
  std::uint32_t out_length_ = 0;
  // The bytes of the output written, and how many of them from its start
  // have been sent on to the disk.
  std::int32_t written_ = 0;
  std::int32_t written_out_ = 0;
};

}  // namespace

std::span<std::uint8_t> StreamBuffer(int which) { return {which == 0 ? g_in : g_out, kStreamBytes}; }

dos::DosError WidenRecords(dos::Handle in, dos::Handle out, std::int32_t users,
                           std::int32_t old_areas, std::int32_t new_areas) {
  const std::int32_t old_length = UserReadRecord::Bytes(old_areas);
  RecordStream stream(in, out, users * old_length);
  const std::int32_t old_marks = UserReadRecord::AreaByteTableOffset(old_areas);
  const std::int32_t new_marks = UserReadRecord::AreaByteTableOffset(new_areas);
  for (std::int32_t i = 0; i < users; ++i) {
    dos::DosError e = stream.Copy(old_marks);
    if (e == dos::DosError::None) e = stream.Zeros(new_marks);
    if (e == dos::DosError::None) e = stream.Copy(old_areas * UserReadRecord::kAreaBytes);
    if (e == dos::DosError::None) e = stream.Zeros(new_areas * UserReadRecord::kAreaBytes);
    if (e != dos::DosError::None) return e;
    NoteCopiedRecord();
  }
  return stream.Flush();
}

dos::DosError NarrowRecords(dos::Handle in, dos::Handle out, std::int32_t users,
                            std::int32_t old_areas, std::int32_t new_areas) {
  RecordStream stream(in, out, users * UserReadRecord::Bytes(old_areas + new_areas));
  for (std::int32_t i = 0; i < users; ++i) {
    dos::DosError e = stream.Copy(UserReadRecord::AreaByteTableOffset(old_areas));
    if (e == dos::DosError::None) e = stream.Copy(UserReadRecord::AreaByteTableOffset(new_areas), false);
    if (e == dos::DosError::None) e = stream.Copy(old_areas * UserReadRecord::kAreaBytes);
    if (e == dos::DosError::None) e = stream.Copy(new_areas * UserReadRecord::kAreaBytes, false);
    if (e != dos::DosError::None) return e;
    NoteCopiedRecord();
  }
  return stream.Flush();
}

dos::Failure OpenUserFile(Journal& journal) {
  TrackedFile& file = journal.user_file;
  file.name = DataFilePath(journal.base_dir.View(), kUserFilePath);
  file.handle = dos::FileOpen(file.name.View(), dos::ShareMode, &file.created);
  if (file.handle == -1) return dos::FailureOf(dos::FileLastError(), "opening", file.name.View());
  dos::DosError e = dos::FileSize(file.handle, &file.old_size);
  if (e != dos::DosError::None) return dos::FailureOf(e, "measuring", file.name.View());
  return {};
}

std::int32_t Records::Count() const { return whole > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(whole); }

Records RecordsOf(std::int64_t size, std::int32_t length) {
  Records records;
  if (size <= 0 || length <= 0) return records;
  // Long division a bit at a time, in 32-bit halves: the bits of the
  // quotient come in below those of size as they move out, and what is left
  // stays below length.
  const auto divisor = static_cast<std::uint32_t>(length);
  auto high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(size) >> 32u);
  auto low = static_cast<std::uint32_t>(size);
  std::uint32_t rest = 0;
  for (int i = 0; i < 64; ++i) {
    rest = (rest << 1u) | (high >> 31u);
    high = (high << 1u) | (low >> 31u);
    low <<= 1u;
    if (rest >= divisor) {
      rest -= divisor;
      low |= 1u;
    }
  }
  records.whole = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32u) | low);
  records.rest = static_cast<std::int32_t>(rest);
  return records;
}

UserWidth JudgeUserWidth(std::int64_t size, std::int32_t areas, std::int32_t last_run_areas) {
  UserWidth width;
  if (size <= 0) return width;
  // Records as wide as the last run left them, beside other areas.
  if (last_run_areas > 0 && last_run_areas <= kMaxAreas && last_run_areas != areas &&
      RecordsOf(size, UserReadRecord::Bytes(last_run_areas)).rest == 0) {
    width.other = true;
    width.areas = last_run_areas;
    return width;
  }
  if (areas <= 0 || areas > kMaxAreas) return width;
  const Records records = RecordsOf(size, UserReadRecord::Bytes(areas));
  // The bytes past the whole records, shared out among them: less than
  // a byte each (rest is below one record) is a record cut short.
  if (records.rest == 0 || records.whole == 0 || records.whole > records.rest) return width;
  const auto users = static_cast<std::int32_t>(records.whole);
  if (records.rest % users != 0 || records.rest / users % UserReadRecord::kBytesPerArea != 0) return width;
  const std::int32_t wider = areas + records.rest / users / UserReadRecord::kBytesPerArea;
  if (wider > kMaxAreas) return width;
  width.other = true;
  width.areas = wider;
  return width;
}

std::int32_t DoneRunAreas(const RunRecord* done) {
  if (done == nullptr) return 0;
  return GetWord(done->bytes, RunRecord::kOldAreas) + GetWord(done->bytes, RunRecord::kNewAreas);
}

std::int64_t SpaceNeeded(std::int32_t users, std::int32_t old_areas, std::int32_t listed) {
  return static_cast<std::int64_t>(users) * UserReadRecord::Bytes(old_areas + listed) +
         static_cast<std::int64_t>(listed + 1) * AreaRecord::kBytes +
         static_cast<std::int64_t>(listed) * EchoTagRecord::kBytes + kSpaceReserve;
}

dos::Failure CreateTempFile(Journal& journal) {
  TrackedFile& file = journal.temp_file;
  file.name = DataPath(kTempFileName);
  file.handle = dos::FileCreateNew(file.name.View());
  if (file.handle == -1) return dos::FailureOf(dos::FileLastError(), "creating", file.name.View());
  file.created = true;
  return {};
}

dos::Failure RemoveLeftoverTempFile() {
  // A leftover of an earlier run would end up in front of the new records.
  // Deleting removes a symbolic link itself, never what it points to, and
  // the new file is made only where no file of the name is left, so that a
  // leftover that cannot be removed refuses the run there. A directory,
  // which no removal takes away, and anything else that is no regular file
  // are refused first, as /PLAN refuses them.
  if (dos::Failure f = CheckRegularFile(kTempFileName)) return f;
  const dos::DosError e = dos::FileDelete(kTempFileName);
  if (e == dos::DosError::None) RunJournal().kept_changes = true;
  return dos::FinalFailure(e);
}

dos::Failure WidenUsers(const UserRun& run, Journal& journal) {
  TrackedFile& temp = journal.temp_file;
  const std::string_view user_path = journal.user_file.name.View();
  NoteCopyStart(run.users);
  WatchCopiedFile(journal.user_file.handle, UserReadRecord::Bytes(run.old_areas + run.new_areas));
  dos::ProgressStart(journal.user_file.old_size);
  dos::DosError e = WidenRecords(journal.user_file.handle, temp.handle, run.users,
                                 run.old_areas, run.new_areas);
  if (e != dos::DosError::None) return dos::FailureOf(e, "widening user records of", user_path);
  return CloseTempFile(journal);
}

void PrintUpdating(const UserRun& run) {
  dos::PrintText(kUpdatingMessage);
  dos::FixedText<12> count(" ");
  dos::AppendDecimal(count, run.new_areas);
  dos::PrintText(count.View());
  dos::PrintText(kAreasMessage);
}

dos::Failure CloseTempFile(Journal& journal) {
  TrackedFile& temp = journal.temp_file;
  const std::string_view user_path = journal.user_file.name.View();
  dos::DosError e = dos::FileCopyAccess(user_path, temp.handle);
  if (e != dos::DosError::None) return dos::FailureOf(e, "copying the access rights of", user_path);
  e = dos::FileSync(temp.handle);
  if (e == dos::DosError::None) e = dos::FileClose(temp.handle);
  temp.handle = -1;
  if (e != dos::DosError::None) return dos::FailureOf(e, "writing", temp.name.View());
  if (dos::Failure f = SettleCopyDigests(temp.name.View())) return f;
  dos::ProgressEnd();
  return {};
}

dos::Failure ReplaceUserFile(Journal& journal, std::string_view committed_note) {
  TrackedFile& users = journal.user_file;
  if (dos::Failure f = BeforeUserReplacement(journal.temp_file.name.View())) return f;
  // Where the platform lets it, the old file stays open across the rename,
  // for the marks that nodes wrote into it since the copy read it.
  dos::DosError e = dos::DosError::None;
  if (!KeepOldUserFile()) {
    e = dos::FileClose(users.handle);
    users.handle = -1;
  }
  if (e != dos::DosError::None) return dos::FailureOf(e, "closing", users.name.View());
  if (dos::SysStopRequested()) return dos::FailureOf(dos::DosError::Stopped, "replacing", users.name.View());
  // Elsewhere the old file may keep a second name across the replacement.
  bool aside = false;
  e = dos::FileReplace(journal.temp_file.name.View(), users.name.View(), WantOldUserFileAside() ? &aside : nullptr);
  NoteOldUserFileAside(users.name.CStr(), aside && e == dos::DosError::None);
  if (e != dos::DosError::None) return dos::FailureOf(e, "renaming TEMPFILE.TMP to", users.name.View());
  // The commit point: USERMSGS has its new width, and the run is done.
  // USERMSGS stays marked as made by the run, for /UNDO.
  journal.temp_file.created = false;
  journal.Commit();
  dos::SetRunCommitted(committed_note);
  return {};
}

}  // namespace bbs
