#include "bbsdata/repair.h"

#include <algorithm>
#include <span>

#include "bbsdata/areas.h"
#include "bbsdata/journal.h"
#include "bbsdata/recordcheck.h"
#include "bbsdata/runrecord.h"
#include "bbsdata/takeback.h"
#include "doslib/bits.h"
#include "doslib/console.h"
#include "doslib/file.h"

namespace bbs {

namespace {

// What a repair says of the areas of the run it repaired, by their count.
constexpr dos::Noun kTakenBackNoun{" area taken back.", " areas taken back."};
constexpr dos::Noun kStayNoun{" area stays.", " areas stay."};
constexpr dos::Noun kStayWidenedNoun{" area stays, and USERMSGS is widened for it.",
                                     " areas stay, and USERMSGS is widened for them."};
constexpr dos::Noun kTakenBackUsersNoun{" area taken back, USERMSGS as it was.",
                                        " areas taken back, USERMSGS as it was."};

// Only judging, for a plan: nothing is changed, and a refusal is noted.
bool g_judging = false;
bool g_refused = false;
// The first step of the repair that failed, or its refusal: every step after
// it is left out.
dos::Failure g_failure;

// Refuses the repair; when only judging, notes it and goes on.
void Refuse(const Journal& cut, std::string_view file) {
  if (g_judging) {
    g_refused = true;
    return;
  }
  if (g_failure) return;
  dos::AddReportLine("Nothing was changed. The cut-off run's record is ", cut.record_path.View(), ";");
  dos::AddReportLine("deleting it keeps the files as they are now.");
  dos::KeepFirst(&g_failure, dos::DosError::ChangedSinceRun, "checking", file);
}

// Whether the repair goes on: nothing failed, and nothing was refused but
// in judging, which judges on.
bool Going() { return !g_failure; }

dos::SysFileFacts Facts(std::string_view name) {
  dos::SysFileFacts facts{};
  dos::DosError e = dos::FileStat(name, &facts);
  dos::KeepFirst(&g_failure, e, "examining", name);
  return facts;
}

// The size to judge a file by: 0 when it is missing, and -1, which matches no
// end that a run left, for a file past the run's 32-bit offsets.
std::int32_t JudgedSize(const dos::SysFileFacts& facts) {
  if (!facts.exists) return 0;
  return facts.size > INT32_MAX ? -1 : static_cast<std::int32_t>(facts.size);
}

// Reads exactly buffer.size() bytes at pos; the repair cannot judge a file it
// cannot read.
void ReadExactly(dos::Handle h, std::string_view name, std::int32_t pos, std::span<std::uint8_t> buffer) {
  dos::IoResult r = dos::FileReadAt(h, pos, buffer);
  if (r.error == dos::DosError::None && r.bytes != buffer.size()) r.error = dos::DosError::DeviceIo;
  dos::KeepFirst(&g_failure, r.error, "reading", name);
}

dos::Handle OpenToRead(std::string_view name) {
  dos::Handle h = dos::FileOpen(name, dos::ReadShareMode);
  if (h == -1) dos::KeepFirst(&g_failure, dos::FileLastError(), "opening", name);
  return h;
}

// Closes a file that the judging read; only an error that no caller passes
// over counts.
void CloseRead(dos::Handle h) {
  if (h == -1) return;
  const dos::DosError e = dos::FileClose(h);
  dos::KeepFirst(&g_failure, dos::IsFinal(e) ? e : dos::DosError::None, nullptr);
}

// Whether the area records past the old end are the cut-off run's own. All
// of them are known by their CRC; a part of them (the run was cut off while
// adding areas) by the fixed fields that every new area has.
void CheckAreas(const Journal& cut, std::int64_t size, std::int32_t* written) {
  const std::string_view name = cut.area_file.name.View();
  const std::int64_t start = std::int64_t{cut.old_areas} * AreaRecord::kBytes;
  const std::int64_t expected = std::int64_t{cut.new_areas} * AreaRecord::kBytes;
  *written = 0;
  if (size < cut.area_file.old_size || size - start > expected) Refuse(cut, name);
  // Within the record's own areas, whose count the record check bounds.
  const auto length = static_cast<std::int32_t>(size - start);
  if (length <= 0 || !Going()) return;
  dos::Handle h = OpenToRead(name);
  std::uint8_t record[AreaRecord::kBytes];
  std::span<const std::uint8_t> saved = cut.SavedAreaBytes();
  bool all_new = true;
  std::uint32_t crc = 0;
  for (std::int32_t at = 0; at < length && !g_failure; at += AreaRecord::kBytes) {
    auto n = static_cast<std::uint16_t>(std::min<std::int32_t>(AreaRecord::kBytes, length - at));
    std::span<std::uint8_t> bytes(record, n);
    ReadExactly(h, name, static_cast<std::int32_t>(start + at), bytes);
    crc = dos::Crc32(crc, bytes);
    // Before its first record the run had only the old partial record there.
    if (at == 0 && n == saved.size() && std::equal(saved.begin(), saved.end(), record)) continue;
    if (!LooksLikeNewArea(bytes)) all_new = false;
    ++*written;
  }
  CloseRead(h);
  if (!g_failure && (length == expected ? crc != cut.area_crc : !all_new)) Refuse(cut, name);
}

// Whether the echo tags past the old end are the cut-off run's own: all by
// their CRC, a part of them by their area numbers and names, which must
// match the area records.
void CheckTags(const Journal& cut, std::int64_t size, std::int64_t area_size) {
  const std::string_view name = cut.echo_file.name.View();
  const std::int64_t start = cut.echo_file.old_size;
  const std::int64_t expected = cut.tags_wanted ? std::int64_t{cut.new_areas} * EchoTagRecord::kBytes : 0;
  if (size < start || size - start > expected) Refuse(cut, name);
  const auto length = static_cast<std::int32_t>(size - start);
  if (length <= 0 || !Going()) return;
  dos::Handle tags = OpenToRead(name);
  dos::Handle areas = OpenToRead(cut.area_file.name.View());
  std::uint32_t crc = 0;
  bool all_match = true;
  EchoTagRecord tag{};
  for (std::int32_t at = 0; at < length && !g_failure; at += EchoTagRecord::kBytes) {
    auto n = static_cast<std::uint16_t>(std::min<std::int32_t>(EchoTagRecord::kBytes, length - at));
    ReadExactly(tags, name, static_cast<std::int32_t>(start + at), std::span(tag.bytes, n));
    crc = dos::Crc32(crc, std::span(tag.bytes, n));
    if (n < EchoTagRecord::kBytes) continue;
    const std::int32_t area = cut.old_areas + at / EchoTagRecord::kBytes + 1;
    if (std::int64_t{area} * AreaRecord::kBytes > area_size) {
      all_match = false;
      continue;
    }
    AreaRecord record{};
    ReadExactly(areas, cut.area_file.name.View(), (area - 1) * AreaRecord::kBytes, record.bytes);
    const EchoTagRecord want = MakeEchoTag(record, static_cast<std::int16_t>(area));
    // An area list's tag is its own: only its area number is known.
    const std::uint16_t known = cut.tags_listed ? EchoTagRecord::kEchoTag : EchoTagRecord::kBytes;
    if (!std::equal(tag.bytes, tag.bytes + known, want.bytes)) all_match = false;
  }
  CloseRead(areas);
  CloseRead(tags);
  if (!g_failure && (length == expected ? crc != cut.tag_crc : !all_match)) Refuse(cut, name);
}

void CheckIndexFiles(const Journal& cut) {
  constexpr std::int32_t kIndexNames = 1000;
  for (std::int32_t slot = 0; slot < kIndexNames && Going(); ++slot) {
    if (!cut.IndexPlanned(slot)) continue;
    DataPath index = IndexFileName(cut.base_dir.View(), slot);
    dos::SysFileFacts facts = Facts(index.View());
    // Messages have been posted in the area since: it is the BBS's now.
    if (facts.exists && facts.size != 0) Refuse(cut, index.View());
  }
}

void MarkDone(const Journal& cut, const RunRecord& record, std::uint16_t kind) {
  RunRecord done = record;
  std::span<std::uint8_t> b(done.bytes);
  PutWord(b, RunRecord::kState, RunRecord::kDone);
  PutWord(b, RunRecord::kKind, kind);
  SignRunRecord(done);
  dos::DosError e = WriteRunRecord(cut.record_path.View(), done);
  dos::KeepFirst(&g_failure, e, "writing", cut.record_path.View());
}

// The journal of the cut-off run is decoded from its record. Judging alone
// (kJudging, with g_judging set) makes none of the repair's changes: that
// build of it has none of their code.
template <bool kJudging>
RepairResult Repair(const RunRecord& record, std::string_view base_dir) {
  Journal& cut = FreshJudgedJournal();
  // Nothing of the record is taken on trust: it names the files to cut and
  // remove.
  const std::string_view unfit = UnfitRecordField(record, base_dir, &g_failure);
  if (g_failure) return {};
  if (!unfit.empty() || !cut.Decode(record, base_dir)) {
    if (kJudging) {
      g_refused = true;
      return {};
    }
    g_failure = RefuseRecordField(unfit.empty() ? "the mark" : unfit, base_dir);
    return {};
  }
  cut.repairing = true;
  cut.record_written = true;
  cut.data_written = true;

  const dos::SysFileFacts areas = Facts(cut.area_file.name.View());
  const dos::SysFileFacts tags = Facts(cut.echo_file.name.View());
  const dos::SysFileFacts users = Facts(cut.user_file.name.View());
  const dos::SysFileFacts temp = Facts(cut.temp_file.name.View());
  char aside_name[kDataPathBytes + 1];
  const bool has_aside = dos::SysAsideName(cut.user_file.name.CStr(), aside_name, sizeof aside_name);
  dos::SysFileFacts aside = has_aside ? Facts(aside_name) : dos::SysFileFacts{};
  if (g_failure) return {};
  // A second name that the run gave the old USERMSGS for the marks that
  // nodes wrote (dos::SysKeepAside), before TEMPFILE.TMP took the name: the
  // old file still has its own, and the second one goes.
  if (aside.exists && users.exists && temp.exists && dos::SysSameFile(aside_name, cut.user_file.name.CStr())) {
    aside = dos::SysFileFacts{};
    const dos::DosError e = kJudging ? dos::DosError::None : dos::FileDelete(aside_name);
    if (e != dos::DosError::None) {
      dos::KeepFirst(&g_failure, e, "deleting", aside_name);
      return {};
    }
  }

  // Committed once TEMPFILE.TMP had USERMSGS's name. On DOS the old file lies
  // aside until then; on the host the rename is one step, and USERMSGS's
  // width tells it apart from a run cut off before it made TEMPFILE.TMP.
  RepairResult result;
  result.areas = cut.new_areas;
  if (GetWord(record.bytes, RunRecord::kKind) == RunRecord::kUndoRun) {
    // The undo's record holds USERMSGS's size as the undo found it.
    const std::int64_t found_size = GetLong(record.bytes, RunRecord::kUndoUserSize);
    result.undo = true;
    if (aside.exists) {
      if (users.exists && temp.exists) Refuse(cut, aside_name);
      result.completed = users.exists;
    } else {
      result.completed = !temp.exists && (found_size == 0 || users.size < found_size);
    }
    if (kJudging || g_failure) return result;
    dos::DosError e = dos::DosError::None;
    if (result.completed) {
      if (aside.exists) e = dos::FileDelete(aside_name);
      if (e == dos::DosError::None) e = CutBackTakenRun(cut);
    } else {
      e = RemoveTempFileOf(cut.temp_file.name.View());
      if (e == dos::DosError::None && aside.exists) e = dos::FileRename(aside_name, cut.user_file.name.View());
      if (e == dos::DosError::None) {
        RunRecord done = record;
        std::fill(done.bytes + RunRecord::kUndoUserSize, done.bytes + RunRecord::kChecksum, std::uint8_t{0});
        MarkDone(cut, done, RunRecord::kAddAreas);
      }
    }
    dos::KeepFirst(&g_failure, e, "repairing the cut-off run of", cut.record_path.View());
    return result;
  }

  const std::int32_t new_length = UserReadRecord::Bytes(cut.old_areas + cut.new_areas);
  const std::int64_t areas_end = std::int64_t{cut.old_areas + cut.new_areas} * AreaRecord::kBytes;
  bool committed;
  if (aside.exists) {
    if (users.exists && temp.exists) Refuse(cut, aside_name);
    committed = users.exists;
  } else if (temp.exists) {
    committed = false;
  } else if (cut.new_areas == 0) {
    committed = true;
  } else {
    // In 32 bits, which DOS divides in: a size past them matches no end.
    const std::int32_t user_size = JudgedSize(users);
    committed = JudgedSize(areas) >= areas_end && user_size % new_length == 0 &&
                user_size >= std::int64_t{cut.users} * new_length;
  }

  result.completed = committed;
  if (g_failure || (committed && kJudging)) return result;
  if (committed) {
    if (aside.exists) {
      dos::DosError e = dos::FileDelete(aside_name);
      if (e != dos::DosError::None) {
        dos::KeepFirst(&g_failure, e, "deleting", aside_name);
        return result;
      }
    }
    MarkDone(cut, record, RunRecord::kAddAreas);
    result.areas = cut.new_areas;
    return result;
  }

  CheckAreas(cut, JudgedSize(areas), &result.areas);
  if (Going()) CheckTags(cut, JudgedSize(tags), JudgedSize(areas));
  if (Going()) CheckIndexFiles(cut);
  if (kJudging || g_failure) return result;
  if (aside.exists && !users.exists) {
    dos::DosError e = dos::FileRename(aside_name, cut.user_file.name.View());
    if (e != dos::DosError::None) {
      dos::KeepFirst(&g_failure, e, "renaming", aside_name);
      return result;
    }
  }
  if (!cut.Undo()) {
    dos::KeepFirst(&g_failure, cut.FirstUndoError(), "repairing the cut-off run of", cut.record_path.View());
  }
  return result;
}

// The repair, or with kJudging only its judgement.
template <bool kJudging>
dos::Failure RepairOrJudge(const RunRecord& record, std::string_view base_dir, RepairResult* result) {
  g_judging = kJudging;
  g_refused = false;
  g_failure = dos::Failure();
  *result = Repair<kJudging>(record, base_dir);
  g_judging = false;
  return g_failure;
}

}  // namespace

dos::Failure RepairCutOffRun(const RunRecord& record, std::string_view base_dir, RepairResult* result) {
  return RepairOrJudge<false>(record, base_dir, result);
}

dos::Failure JudgeCutOffRun(const RunRecord& record, std::string_view base_dir, bool* refused,
                            RepairResult* result) {
  dos::Failure failure = RepairOrJudge<true>(record, base_dir, result);
  *refused = g_refused;
  return failure;
}

void PrintRepairLine(const RepairResult& result) {
  if (result.undo) {
    dos::PrintText(result.completed ? "Completed a cut-off /UNDO: " : "Rolled back a cut-off /UNDO: ");
    dos::PrintCount({}, result.areas, result.completed ? kTakenBackNoun : kStayNoun);
  } else if (result.completed) {
    dos::PrintCount("Completed a cut-off run: its ", result.areas, kStayWidenedNoun);
  } else {
    dos::PrintCount("Rolled back a cut-off run: ", result.areas, kTakenBackUsersNoun);
  }
}

}  // namespace bbs
