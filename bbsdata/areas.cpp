#include "bbsdata/areas.h"

#include <algorithm>
#include <span>

#include "bbsdata/checks.h"
#include "bbsdata/users.h"
#include "doslib/bits.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "doslib/fixedtext.h"
#include "doslib/linereader.h"

namespace bbs {

namespace {

// Opens a data file for the run, creating it when missing, and measures it;
// the run cannot go on without it, nor without its size, which the undo
// cuts it back to.
dos::Failure OpenTracked(TrackedFile& file) {
  file.handle = dos::FileOpen(file.name.View(), dos::ShareMode, &file.created);
  if (file.handle == -1) return dos::FailureOf(dos::FileLastError(), "opening", file.name.View());
  dos::DosError e = dos::FileSize(file.handle, &file.old_size);
  if (e != dos::DosError::None) return dos::FailureOf(e, "measuring", file.name.View());
  return {};
}

ListSources SourcesOf(const AreaRun& run, const Journal& journal) {
  ListSources sources;
  sources.list = run.list;
  sources.list_path = run.list_path;
  sources.areas = journal.area_file.handle;
  sources.area_path = journal.area_file.name.View();
  sources.old_areas = run.old_area_count;
  sources.echoes = journal.echo_file.handle;
  sources.echo_path = journal.echo_file.name.View();
  sources.old_tags = journal.echo_file.old_size / EchoTagRecord::kBytes;
  return sources;
}

// How the list is read again once it has been counted: the lines that add
// an area are those that the count found. Only /NEW tells them by what the
// BBS and the earlier lines hold; without it, what the first reading judged
// has been said, and the BBS's names need not be read again.
ListOptions AddingOptions(const AreaRun& run) {
  ListOptions options = run.options;
  options.judge = options.judge && options.new_only;
  return options;
}

// A tag that the field would cut could match another one cut alike; a
// control byte would be part of a name that the nodes cannot show.
dos::Failure RefuseLine(const AreaRun& run, const ListLine& line) {
  dos::AddReportLine(RefusedLineText(line).View());
  return dos::FailureOf(dos::DosError::IllegalFunction, "reading", run.list_path);
}

// Starts the lines that the list's reading prints on a line of their own.
void StartOwnLine(AreaRun& run) {
  if (!run.at_line_start) dos::PrintText("\r\n");
  run.at_line_start = true;
}

// Counts the names of the list that add an area, and the CRCs of the
// records and tags that they will become; says which lines are skipped.
dos::Failure CountListed(AreaRun& run, Journal& journal) {
  ListReader reader(SourcesOf(run, journal), run.options);
  ListLine line;
  run.listed = 0;
  journal.area_crc = 0;
  journal.tag_crc = 0;
  std::int32_t skipped = 0;
  while (reader.Next(line)) {
    if (line.Refused()) return RefuseLine(run, line);
    if (!line.adds) {
      if (!line.entry) continue;
      StartOwnLine(run);
      if (++skipped <= kSkippedNamed) PrintSkipped(line);
      continue;
    }
    if (!line.entry) continue;
    ++run.listed;
    // Refused by the area limit before the first write; the reading ends.
    if (line.past_limit) break;
    const std::int32_t area = run.old_area_count + run.listed;
    if (line.name_taken != TakenBy::Nothing) {
      StartOwnLine(run);
      PrintNameAlso(line, area);
      run.warned = true;
    }
    NoteListLine(line, area);
    journal.area_crc = dos::Crc32(journal.area_crc, line.record.bytes);
    if (run.tags_wanted) journal.tag_crc = dos::Crc32(journal.tag_crc, TagOf(line, area).bytes);
  }
  PrintMoreSkipped(skipped);
  return reader.Failed();
}

// Why each index file that the run could not make is missing, by its slot.
dos::DosError g_index_errors[1000];

dos::Failure Flush(const TrackedFile& file) {
  dos::DosError e = dos::FileSync(file.handle);
  if (e != dos::DosError::None) return dos::FailureOf(e, "flushing", file.name.View());
  return {};
}

// Writes the records of the areas from first on.
dos::Failure PutRecords(Journal& journal, std::int32_t first, std::span<const std::uint8_t> records) {
  dos::DosError e = dos::FilePutRecords(journal.area_file.handle, static_cast<std::uint16_t>(first),
                                        AreaRecord::kBytes, records);
  if (e != dos::DosError::None) return dos::FailureOf(e, "writing an area record to", journal.area_file.name.View());
  return {};
}

// Appends the echo tags of the run's areas, made from their records as
// MSGBASES.DAT holds them, a buffer of tags in each write; as with the
// records, a buffer after the first only once the tags before it are on the
// disk.
dos::Failure PutTags(const AreaRun& run, Journal& journal, std::int32_t first, std::span<const std::uint8_t> tags) {
  if (first > run.old_area_count + 1) {
    if (dos::Failure f = Flush(journal.echo_file)) return f;
  }
  dos::DosError e = dos::FileAppend(journal.echo_file.handle, tags);
  if (e != dos::DosError::None) return dos::FailureOf(e, "appending an echo tag to", journal.echo_file.name.View());
  return {};
}

// The tags of an area list are the list's own: read from it once more.
dos::Failure AppendListTags(const AreaRun& run, Journal& journal) {
  const std::span<std::uint8_t> tags = StreamBuffer(1);
  const auto room = static_cast<std::int32_t>(tags.size() / EchoTagRecord::kBytes);
  ListReader reader(SourcesOf(run, journal), AddingOptions(run));
  ListLine line;
  std::int32_t first = run.old_area_count + 1;
  std::int32_t area = run.old_area_count;
  while (reader.Next(line) && area < run.area_count) {
    if (!line.adds) continue;
    const EchoTagRecord tag = TagOf(line, ++area);
    std::copy_n(tag.bytes, EchoTagRecord::kBytes, tags.begin() + (area - first) * EchoTagRecord::kBytes);
    if (area - first + 1 < room && area < run.area_count) continue;
    const auto bytes = static_cast<std::size_t>(area - first + 1) * EchoTagRecord::kBytes;
    if (dos::Failure f = PutTags(run, journal, first, tags.first(bytes))) return f;
    first = area + 1;
  }
  return reader.Failed();
}

dos::Failure AppendTags(const AreaRun& run, Journal& journal) {
  if (run.options.area_list) return AppendListTags(run, journal);
  const std::span<std::uint8_t> records = StreamBuffer(0);
  const std::span<std::uint8_t> tags = StreamBuffer(1);
  const auto room = static_cast<std::int32_t>(
      std::min(records.size() / AreaRecord::kBytes, tags.size() / EchoTagRecord::kBytes));
  for (std::int32_t first = run.old_area_count + 1; first <= run.area_count; first += room) {
    const std::int32_t count = std::min(room, run.area_count - first + 1);
    const std::span<std::uint8_t> read = records.first(static_cast<std::size_t>(count) * AreaRecord::kBytes);
    dos::IoResult r = dos::FileReadAt(journal.area_file.handle, (first - 1) * AreaRecord::kBytes, read);
    if (r.error == dos::DosError::None && r.bytes != read.size()) r.error = dos::DosError::DeviceIo;
    if (r.error != dos::DosError::None) return dos::FailureOf(r.error, "reading", journal.area_file.name.View());
    AreaRecord record{};
    for (std::int32_t i = 0; i < count; ++i) {
      std::copy_n(read.begin() + i * AreaRecord::kBytes, AreaRecord::kBytes, record.bytes);
      const EchoTagRecord tag = MakeEchoTag(record, static_cast<std::int16_t>(first + i));
      std::copy_n(tag.bytes, EchoTagRecord::kBytes, tags.begin() + i * EchoTagRecord::kBytes);
    }
    const auto bytes = static_cast<std::size_t>(count) * EchoTagRecord::kBytes;
    if (dos::Failure f = PutTags(run, journal, first, tags.first(bytes))) return f;
  }
  return {};
}

}  // namespace

dos::Failure PlanIndexFiles(const AreaRun& run, Journal& journal) {
  constexpr std::int32_t kIndexNames = 1000;
  const std::int32_t last = std::min(run.old_area_count + run.listed, run.old_area_count + kIndexNames);
  for (std::int32_t area = run.old_area_count + 1; area <= last; ++area) {
    DataPath index = IndexFileName(journal.base_dir.View(), area);
    dos::SysFileFacts facts{};
    if (kJudgesLinks) {
      if (dos::Failure f = CheckWay(index.View(), &facts)) return f;
    }
    // The check may have found the file there already.
    if (!facts.exists) {
      dos::DosError e = dos::FileStat(index.View(), &facts);
      if (e != dos::DosError::None) return dos::FailureOf(e, "examining", index.View());
    }
    if (!facts.exists) journal.PlanIndex(area);
  }
  return {};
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
  return std::all_of(name, name + AreaRecord::kAreaNameSize, [](std::uint8_t b) { return b == ' ' || b == '\t'; });
}

EchoTagRecord MakeEchoTag(const AreaRecord& record, std::int16_t area_number) {
  EchoTagRecord tag{};
  PutWord(tag.bytes, EchoTagRecord::kAreaNumber, static_cast<std::uint16_t>(area_number));
  std::copy(record.bytes + AreaRecord::kAreaName,
            record.bytes + AreaRecord::kAreaName + EchoTagRecord::kEchoTagSize,
            tag.bytes + EchoTagRecord::kEchoTag);
  return tag;
}

dos::Failure OpenAreaFile(Journal& journal) {
  journal.area_file.name = DataFilePath(journal.base_dir.View(), kAreaFilePath);
  return OpenTracked(journal.area_file);
}

dos::Failure PrepareAreas(AreaRun& run, Journal& journal) {
  run.list = dos::FileOpen(run.list_path, dos::ReadShareMode);
  if (run.list == -1) return dos::FailureOf(dos::FileLastError(), "opening", run.list_path);

  // Measured again: another run may have added areas while this one waited.
  dos::DosError e = dos::FileSize(journal.area_file.handle, &journal.area_file.old_size);
  if (e != dos::DosError::None) return dos::FailureOf(e, "measuring", journal.area_file.name.View());
  journal.echo_file.name = DataFilePath(journal.base_dir.View(), kEchoFilePath);
  if (dos::Failure f = OpenTracked(journal.echo_file)) return f;
  journal.tags_wanted = run.tags_wanted;
  journal.tags_listed = run.options.area_list;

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
    if (r.error != dos::DosError::None) return dos::FailureOf(r.error, "reading", journal.area_file.name.View());
    journal.SaveAreaBytes(whole, std::span(partial, length));
  }
  if (dos::Failure f = CountListed(run, journal)) return f;
  journal.new_areas = run.listed;
  return {};
}

dos::Failure AddAreas(AreaRun& run, Journal& journal) {
  const std::string_view area_path = journal.area_file.name.View();
  // The records go out a buffer at a time, each buffer in one write, and
  // a buffer after the first only once the records before it are on the
  // disk: a power cut may cut the last write short, but leaves no hole of
  // lost records between records that reached the disk, which the repair
  // would take for a change that the BBS made since.
  const std::span<std::uint8_t> gathered = StreamBuffer(0);
  const auto room = static_cast<std::int32_t>(gathered.size() / AreaRecord::kBytes);
  std::int32_t waiting = 0;
  auto put_waiting = [&]() -> dos::Failure {
    const std::int32_t first = run.area_count - waiting + 1;
    if (waiting == 0) return {};
    if (first > run.old_area_count + 1) {
      if (dos::Failure f = Flush(journal.area_file)) return f;
    }
    const std::size_t bytes = static_cast<std::size_t>(waiting) * AreaRecord::kBytes;
    waiting = 0;
    return PutRecords(journal, first, gathered.first(bytes));
  };
  ListReader reader(SourcesOf(run, journal), AddingOptions(run));
  ListLine line;
  while (reader.Next(line)) {
    if (!line.adds) continue;
    if (dos::SysStopRequested()) return dos::FailureOf(dos::DosError::Stopped, "adding areas to", area_path);
    if (run.area_count - run.old_area_count >= run.listed) {
      // The list changed under the run; the checks made for it no longer hold.
      return dos::FailureOf(dos::DosError::IllegalFunction, "reading the changed list", run.list_path);
    }
    ++run.area_count;
    std::copy(line.record.bytes, line.record.bytes + AreaRecord::kBytes,
              gathered.begin() + waiting * AreaRecord::kBytes);
    if (++waiting == room) {
      if (dos::Failure f = put_waiting()) return f;
    }

    // An index file that cannot be made is missing; the run says so after
    // "Done.". An existing one is left as it is.
    DataPath index = IndexFileName(journal.base_dir.View(), run.area_count);
    bool created = false;
    const dos::DosError e = dos::FileEnsure(index.View(), &created);
    if (dos::Failure f = dos::FinalFailure(e)) return f;
    g_index_errors[run.area_count % 1000] = e;
    run.made_index = run.made_index || created;
  }
  if (reader.Failed()) return reader.Failed();
  // A list that shrank under the run would leave fewer areas than USERMSGS
  // was widened for.
  if (run.area_count - run.old_area_count != run.listed) {
    return dos::FailureOf(dos::DosError::IllegalFunction, "reading the changed list", run.list_path);
  }
  if (dos::Failure f = put_waiting()) return f;
  if (!run.tags_wanted) return {};
  // The records reach the disk before the first tag: a tag that a power cut
  // left there has its record, as the repair checks.
  if (dos::Failure f = Flush(journal.area_file)) return f;
  return AppendTags(run, journal);
}

dos::Failure FlushAreas(const AreaRun& run, Journal& journal) {
  // With tags, MSGBASES.DAT went to the disk before them; without, nothing
  // was written to ECHOS.DAT.
  if (dos::Failure f = Flush(run.tags_wanted ? journal.echo_file : journal.area_file)) return f;
  if (!run.made_index) return {};
  const DataPath index = IndexFileName(journal.base_dir.View(), 0);
  dos::DosError e = dos::FileSyncDir(index.View());
  if (e != dos::DosError::None) return dos::FailureOf(e, "flushing the directory of", index.View());
  return {};
}

bool LooksLikeNewArea(std::span<const std::uint8_t> bytes) {
  const AreaRecord model = NewAreaTemplate();
  const std::size_t fixed = std::min<std::size_t>(bytes.size(), AreaRecord::kAreaName);
  return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(fixed), model.bytes);
}

dos::DosError IndexFileError(std::int32_t area_number) { return g_index_errors[area_number % 1000]; }

dos::Failure CloseList(AreaRun& run) {
  const dos::DosError e = dos::FileClose(run.list);
  run.list = -1;
  return dos::FinalFailure(e);
}

}  // namespace bbs
