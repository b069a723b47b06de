#include "bbsdata/areas.h"

#include <algorithm>
#include <span>

#include "doslib/bits.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "driver/linereader.h"

namespace bbs {

namespace {

// Opens a data file for the run, creating it when missing, and measures it;
// the run cannot go on without it, nor without its size, which the undo
// cuts it back to.
void OpenTracked(TrackedFile& file) {
  file.handle = dos::FileOpen(file.name.View(), dos::ShareMode, &file.created);
  if (file.handle == -1) dos::RunFail(dos::FileLastError(), "opening", file.name.View());
  dos::DosError e = dos::FileSize(file.handle, &file.old_size);
  if (e != dos::DosError::None) dos::RunFail(e, "measuring", file.name.View());
}

// Counts the names of the list, and the CRCs of the records and tags that
// they will become.
void CountListed(AreaRun& run, Journal& journal) {
  arearoll::LineBlock block;
  AreaRecord record = NewAreaTemplate();
  std::int32_t pos = 0;
  run.listed = 0;
  journal.area_crc = 0;
  journal.tag_crc = 0;
  do {
    SetAreaName(record, arearoll::ReadTextLine(run.list, pos, block));
    if (block.error != dos::DosError::None) dos::RunFail(block.error, "reading", run.list_path);
    if (IsBlankName(record)) continue;
    ++run.listed;
    if (run.old_area_count + run.listed > kMaxAreas) continue;  // refused later
    journal.area_crc = dos::Crc32(journal.area_crc, record.bytes);
    if (run.tags_wanted) {
      EchoTagRecord tag = MakeEchoTag(record, static_cast<std::int16_t>(run.old_area_count + run.listed));
      journal.tag_crc = dos::Crc32(journal.tag_crc, tag.bytes);
    }
  } while (pos != -1);
}

}  // namespace

void PlanIndexFiles(const AreaRun& run, Journal& journal) {
  constexpr std::int32_t kIndexNames = 1000;
  const std::int32_t last = std::min(run.old_area_count + run.listed, run.old_area_count + kIndexNames);
  for (std::int32_t area = run.old_area_count + 1; area <= last; ++area) {
    DataPath index = IndexFileName(journal.base_dir.View(), area);
    dos::SysFileFacts facts{};
    dos::DosError e = dos::FileStat(index.View(), &facts);
    if (e != dos::DosError::None) dos::RunFail(e, "examining", index.View());
    if (!facts.exists) journal.PlanIndex(area);
  }
}

AreaRecord NewAreaTemplate() {
  AreaRecord record{};
  std::span<std::uint8_t> bytes(record.bytes);
  for (std::uint16_t word : {AreaRecord::kWord1, AreaRecord::kWord2, AreaRecord::kWord3,
                             AreaRecord::kWord4, AreaRecord::kWord5, AreaRecord::kWord6,
                             AreaRecord::kWord8}) {
    PutWord(bytes, word, 0);
  }
  PutWord(bytes, AreaRecord::kWord7, static_cast<std::uint16_t>(AreaRecord::kNewWord7));
  std::uint16_t flags = 0;
  for (std::int16_t bit : AreaRecord::kNewFlagBits) dos::SetBit(flags, bit);
  PutWord(bytes, AreaRecord::kFlags, flags);
  PutText(bytes, AreaRecord::kOperatorName, AreaRecord::kOperatorNameSize, AreaRecord::kNewOperator);
  SetAreaName(record, {});
  return record;
}

void SetAreaName(AreaRecord& record, std::string_view line) {
  PutText(record.bytes, AreaRecord::kAreaName, AreaRecord::kAreaNameSize, line);
}

bool IsBlankName(const AreaRecord& record) {
  const std::uint8_t* name = record.bytes + AreaRecord::kAreaName;
  return std::all_of(name, name + AreaRecord::kAreaNameSize, [](std::uint8_t b) { return b == ' '; });
}

EchoTagRecord MakeEchoTag(const AreaRecord& record, std::int16_t area_number) {
  EchoTagRecord tag{};
  PutWord(tag.bytes, EchoTagRecord::kAreaNumber, static_cast<std::uint16_t>(area_number));
  std::copy(record.bytes + AreaRecord::kAreaName,
            record.bytes + AreaRecord::kAreaName + EchoTagRecord::kEchoTagSize,
            tag.bytes + EchoTagRecord::kEchoTag);
  return tag;
}

void OpenAreaFile(Journal& journal) {
  journal.area_file.name = DataFilePath(journal.base_dir.View(), kAreaFilePath);
  OpenTracked(journal.area_file);
}

void PrepareAreas(AreaRun& run, Journal& journal) {
  run.list = dos::FileOpen(run.list_path, dos::ReadShareMode);
  if (run.list == -1) dos::RunFail(dos::FileLastError(), "opening", run.list_path);

  // Measured again: another run may have added areas while this one waited.
  dos::DosError e = dos::FileSize(journal.area_file.handle, &journal.area_file.old_size);
  if (e != dos::DosError::None) dos::RunFail(e, "measuring", journal.area_file.name.View());
  journal.echo_file.name = DataFilePath(journal.base_dir.View(), kEchoFilePath);
  OpenTracked(journal.echo_file);
  journal.tags_wanted = run.tags_wanted;

  const std::int32_t size = journal.area_file.old_size;
  run.old_area_count = size / AreaRecord::kBytes;
  run.area_count = run.old_area_count;
  journal.old_areas = run.old_area_count;
  // New areas are numbered from the whole records, so the first new record
  // goes over a partial one; keep its bytes for the undo.
  const std::int32_t whole = run.old_area_count * AreaRecord::kBytes;
  if (size > whole) {
    std::uint8_t partial[AreaRecord::kBytes];
    auto length = static_cast<std::uint16_t>(size - whole);
    dos::IoResult r = dos::FileReadAt(journal.area_file.handle, whole, std::span(partial, length));
    if (r.error == dos::DosError::None && r.bytes != length) r.error = dos::DosError::DeviceIo;
    if (r.error != dos::DosError::None) dos::RunFail(r.error, "reading", journal.area_file.name.View());
    journal.SaveAreaBytes(whole, std::span(partial, length));
  }
  CountListed(run, journal);
  journal.new_areas = run.listed;
}

void AddAreas(AreaRun& run, Journal& journal) {
  const std::string_view area_path = journal.area_file.name.View();
  AreaRecord record = NewAreaTemplate();
  arearoll::LineBlock block;
  std::int32_t pos = 0;
  do {
    SetAreaName(record, arearoll::ReadTextLine(run.list, pos, block));
    if (block.error != dos::DosError::None) dos::RunFail(block.error, "reading", run.list_path);
    if (IsBlankName(record)) continue;
    if (dos::SysStopRequested()) dos::RunFail(dos::DosError::Stopped, "adding areas to", area_path);
    if (run.area_count - run.old_area_count >= run.listed) {
      // The list changed under the run; the checks made for it no longer hold.
      dos::RunFail(dos::DosError::IllegalFunction, "reading the changed list", run.list_path);
    }
    ++run.area_count;
    dos::DosError e = dos::FilePutRecord(journal.area_file.handle,
                                         static_cast<std::uint16_t>(run.area_count),
                                         AreaRecord::kBytes, record.bytes);
    if (e != dos::DosError::None) dos::RunFail(e, "writing an area record to", area_path);

    // An index file that cannot be made is simply missing; an existing one is
    // left as it is.
    DataPath index = IndexFileName(journal.base_dir.View(), run.area_count);
    bool created = false;
    dos::FileEnsure(index.View(), &created);

    if (run.tags_wanted) {
      EchoTagRecord tag = MakeEchoTag(record, static_cast<std::int16_t>(run.area_count));
      e = dos::FileAppend(journal.echo_file.handle, tag.bytes);
      if (e != dos::DosError::None) dos::RunFail(e, "appending an echo tag to", journal.echo_file.name.View());
    }
  } while (pos != -1);
}

void FlushAreas(Journal& journal) {
  dos::DosError e = dos::FileSync(journal.area_file.handle);
  if (e != dos::DosError::None) dos::RunFail(e, "flushing", journal.area_file.name.View());
  e = dos::FileSync(journal.echo_file.handle);
  if (e != dos::DosError::None) dos::RunFail(e, "flushing", journal.echo_file.name.View());
  const DataPath index = IndexFileName(journal.base_dir.View(), 0);
  e = dos::FileSyncDir(index.View());
  // Without an index directory there are no index files to flush.
  if (e != dos::DosError::None && e != dos::DosError::PathNotFound && e != dos::DosError::FileNotFound) {
    dos::RunFail(e, "flushing the directory of", index.View());
  }
}

bool LooksLikeNewArea(std::span<const std::uint8_t> bytes) {
  const AreaRecord model = NewAreaTemplate();
  const std::size_t fixed = std::min<std::size_t>(bytes.size(), AreaRecord::kAreaName);
  return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(fixed), model.bytes);
}

void CloseList(AreaRun& run) {
  dos::FileClose(run.list);
  run.list = -1;
}

}  // namespace bbs
