#include "bbsdata/arealist.h"

#include <algorithm>
#include <span>

#include "bbsdata/areas.h"
#include "bbsdata/repeats.h"
#include "bbsdata/users.h"
#include "doslib/bits.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "doslib/linereader.h"

#ifndef AREAROLL_STREAM_BYTES
#define AREAROLL_STREAM_BYTES 8192
#endif

namespace bbs {

namespace {

// The names and tags seen so far, by hash, each where it was seen first: a
// hit is confirmed by reading it there again. DOS has room for few of them;
// once the table is full, a name that it does not hold is looked for through
// the files and the list themselves, which finds the same first place.
constexpr std::uint32_t kSlots = AREAROLL_STREAM_BYTES >= 65536 ? 65536 : 256;
constexpr std::uint32_t kMostUsed = kSlots / 4 * 3;

struct Seen {
  std::uint32_t hash;
  std::int32_t pos;     // the record's index, or the line's position
  std::int32_t number;  // the area, or the line's number
  TakenBy kind;
};

Seen g_seen[kSlots];
std::uint32_t g_used = 0;
bool g_overflowed = false;
arearoll::LineBlock g_block;
// A line read again to compare with.
ListLine g_other;
// The first read of the list or the files that failed since the reading
// began; the reader stops on it.
dos::Failure g_read_failure;

void NoteReadError(dos::DosError e, std::string_view file) {
  dos::KeepFirst(&g_read_failure, e, "reading", file);
}

bool IsWhite(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimWhite(std::string_view s) {
  while (!s.empty() && IsWhite(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsWhite(s.back())) s.remove_suffix(1);
  return s;
}

bool IsTagKind(TakenBy kind) { return kind == TakenBy::AreaTag || kind == TakenBy::LineTag; }

std::uint32_t Hash(std::string_view text, bool tag) {
  std::uint32_t h = tag ? 2166136261u : 84696351u;
  for (char c : text) h = (h ^ static_cast<std::uint8_t>(dos::UpperCase(c))) * 16777619u;
  return h;
}

std::string_view NameText(const ListLine& line) {
  return FieldText(line.record.bytes + AreaRecord::kAreaName, AreaRecord::kAreaNameSize);
}

std::string_view TagText(const ListLine& line) {
  return FieldText(line.tag.bytes + EchoTagRecord::kEchoTag, EchoTagRecord::kEchoTagSize);
}

void ReadExactly(dos::Handle h, std::string_view file, std::int32_t pos, std::span<std::uint8_t> bytes) {
  dos::IoResult r = dos::FileReadAt(h, pos, bytes);
  if (r.error == dos::DosError::None && r.bytes != bytes.size()) r.error = dos::DosError::DeviceIo;
  NoteReadError(r.error, file);
}

// Takes a line of the list apart into the record and tag that it makes.
void Parse(std::string_view text, const ListOptions& options, ListLine& line) {
  line.record = NewAreaTemplate();
  line.tag_too_long = false;
  line.adds = false;
  line.taken = TakenBy::Nothing;
  line.taken_at = 0;
  if (!options.area_list) {
    SetAreaName(line.record, text);
    line.name_cut = text.size() > AreaRecord::kAreaNameSize;
    line.entry = !IsBlankName(line.record);
    line.tag = MakeEchoTag(line.record, 0);
    return;
  }
  text = TrimWhite(text);
  line.entry = !text.empty() && text.front() != ';';
  std::size_t split = 0;
  while (split < text.size() && !IsWhite(text[split])) ++split;
  const std::string_view tag = text.substr(0, split);
  const std::string_view description = TrimWhite(text.substr(split));
  const std::string_view name = description.empty() ? tag : description;
  SetAreaName(line.record, name);
  line.name_cut = name.size() > AreaRecord::kAreaNameSize;
  line.tag = EchoTagRecord{};
  PutText(line.tag.bytes, EchoTagRecord::kEchoTag, EchoTagRecord::kEchoTagSize, tag);
  line.tag_too_long = tag.size() > EchoTagRecord::kEchoTagSize;
}

// Reads the line at pos of the list into g_other.
void ReadOther(const ListSources& sources, const ListOptions& options, std::int32_t pos) {
  dos::Handle h = sources.list;
  Parse(arearoll::ReadTextLine(h, pos, g_block), options, g_other);
  NoteReadError(g_block.error, sources.list_path);
}

// The text of a name or tag as it stands where it was seen.
std::string_view TextAt(const ListSources& sources, const ListOptions& options, const Seen& seen) {
  static std::uint8_t bytes[AreaRecord::kBytes];
  switch (seen.kind) {
    case TakenBy::AreaName:
      ReadExactly(sources.areas, sources.area_path, seen.pos * AreaRecord::kBytes, std::span(bytes, AreaRecord::kBytes));
      return FieldText(bytes + AreaRecord::kAreaName, AreaRecord::kAreaNameSize);
    case TakenBy::AreaTag:
      ReadExactly(sources.echoes, sources.echo_path, seen.pos * EchoTagRecord::kBytes,
                  std::span(bytes, EchoTagRecord::kBytes));
      return FieldText(bytes + EchoTagRecord::kEchoTag, EchoTagRecord::kEchoTagSize);
    default:
      ReadOther(sources, options, seen.pos);
      return seen.kind == TakenBy::LineTag ? TagText(g_other) : NameText(g_other);
  }
}

// The first place where text was seen, as a name or as a tag: from the table,
// or, once it has overflowed, by reading the first records of the area or
// echo-tag file and the list up to stop.
Seen Find(const ListSources& sources, const ListOptions& options, std::string_view text, bool tag,
          std::int32_t records, std::int32_t stop) {
  const std::uint32_t hash = Hash(text, tag);
  for (std::uint32_t slot = hash % kSlots; g_seen[slot].kind != TakenBy::Nothing; slot = (slot + 1) % kSlots) {
    const Seen& seen = g_seen[slot];
    if (seen.hash == hash && IsTagKind(seen.kind) == tag && dos::SameIgnoringCase(TextAt(sources, options, seen), text)) {
      return seen;
    }
  }
  if (!g_overflowed) return Seen{};
  if (!tag) {
    for (std::int32_t n = 0; n < records && !g_read_failure; ++n) {
      const Seen seen{hash, n, n + 1, TakenBy::AreaName};
      if (dos::SameIgnoringCase(TextAt(sources, options, seen), text)) return seen;
    }
  } else {
    for (std::int32_t n = 0; n < records && !g_read_failure; ++n) {
      const Seen seen{hash, n, 0, TakenBy::AreaTag};
      if (dos::SameIgnoringCase(TextAt(sources, options, seen), text)) return seen;
    }
  }
  std::int32_t number = 0;
  for (std::int32_t pos = 0; pos != -1 && pos < stop && !g_read_failure;) {
    const std::int32_t start = pos;
    dos::Handle h = sources.list;
    Parse(arearoll::ReadTextLine(h, pos, g_block), options, g_other);
    NoteReadError(g_block.error, sources.list_path);
    ++number;
    if (g_other.entry && dos::SameIgnoringCase(tag ? TagText(g_other) : NameText(g_other), text)) {
      return Seen{hash, start, number, tag ? TakenBy::LineTag : TakenBy::LineName};
    }
  }
  return Seen{};
}

// Notes where text, which the table does not hold, was seen first.
void Add(std::string_view text, bool tag, std::int32_t pos, std::int32_t number, TakenBy kind) {
  if (g_used >= kMostUsed) {
    g_overflowed = true;
    return;
  }
  const std::uint32_t hash = Hash(text, tag);
  std::uint32_t slot = hash % kSlots;
  while (g_seen[slot].kind != TakenBy::Nothing) slot = (slot + 1) % kSlots;
  g_seen[slot] = Seen{hash, pos, number, kind};
  ++g_used;
}

// Notes the name or tag of the area or tag record at pos unless an earlier
// record had it.
void AddFirst(const ListSources& sources, const ListOptions& options, std::string_view text, bool tag,
              std::int32_t pos, std::int32_t number, TakenBy kind) {
  if (Find(sources, options, text, tag, pos, 0).kind == TakenBy::Nothing) Add(text, tag, pos, number, kind);
}

// Fills the table with the names, and with tags the tags, of the BBS, until
// it is full: past that, a name is looked for through the files.
void AddBbs(const ListSources& sources, const ListOptions& options, bool tags) {
  std::fill(g_seen, g_seen + kSlots, Seen{});
  g_used = 0;
  g_overflowed = false;
  std::uint8_t bytes[AreaRecord::kBytes];
  for (std::int32_t n = 0; n < sources.old_areas && !g_read_failure && !g_overflowed; ++n) {
    ReadExactly(sources.areas, sources.area_path, n * AreaRecord::kBytes, std::span(bytes, AreaRecord::kBytes));
    AddFirst(sources, options, FieldText(bytes + AreaRecord::kAreaName, AreaRecord::kAreaNameSize), false, n, n + 1,
             TakenBy::AreaName);
  }
  if (!tags) return;
  for (std::int32_t n = 0; n < sources.old_tags && !g_read_failure && !g_overflowed; ++n) {
    ReadExactly(sources.echoes, sources.echo_path, n * EchoTagRecord::kBytes, std::span(bytes, EchoTagRecord::kBytes));
    AddFirst(sources, options, FieldText(bytes + EchoTagRecord::kEchoTag, EchoTagRecord::kEchoTagSize), true, n,
             GetWord(std::span(bytes, EchoTagRecord::kBytes), EchoTagRecord::kAreaNumber), TakenBy::AreaTag);
  }
}

// Counts the records of field that repeat an earlier one's text into found,
// which names the first of them by their records' order: by area number, or
// for tags by the area that each tag names.
dos::Failure CountRepeats(const TextField& field, bool tags, Duplicates& found) {
  RepeatReader reader(field, StreamBuffer(0), StreamBuffer(1));
  std::int32_t records[Duplicates::kNamed] = {};
  Repeat repeat;
  while (reader.Next(repeat)) {
    const std::int32_t number = tags ? GetWord(repeat.record, EchoTagRecord::kAreaNumber) : repeat.index + 1;
    // The repeats come in no set order: the lowest records are kept.
    int at = std::min<int>(found.count++, Duplicates::kNamed);
    for (; at > 0 && records[at - 1] > repeat.index; --at) {
      if (at == Duplicates::kNamed) continue;
      records[at] = records[at - 1];
      found.areas[at] = found.areas[at - 1];
    }
    if (at == Duplicates::kNamed) continue;
    records[at] = repeat.index;
    found.areas[at] = number;
  }
  return reader.Failed();
}

}  // namespace

dos::Failure FindDuplicates(const ListSources& sources, Duplicates& names, Duplicates& tags) {
  const dos::Failure failure = CountRepeats(
      {sources.area_path, sources.old_areas, AreaRecord::kBytes, AreaRecord::kAreaName, AreaRecord::kAreaNameSize},
      false, names);
  if (failure) return failure;
  return CountRepeats({sources.echo_path, sources.old_tags, EchoTagRecord::kBytes, EchoTagRecord::kEchoTag,
                       EchoTagRecord::kEchoTagSize},
                      true, tags);
}

std::string_view FieldText(const std::uint8_t* field, std::uint16_t size) {
  return dos::TrimSpaces(std::string_view(reinterpret_cast<const char*>(field), size));
}

ListReader::ListReader(const ListSources& sources, const ListOptions& options)
    : sources_(sources), options_(options) {
  g_read_failure = {};
  if (options_.judge) AddBbs(sources_, options_, options_.tags && options_.new_only);
}

const dos::Failure& ListReader::Failed() const { return g_read_failure; }

bool ListReader::Next(ListLine& line) {
  if (pos_ == -1 || g_read_failure) return false;
  const std::int32_t start = pos_;
  Parse(arearoll::ReadTextLine(sources_.list, pos_, g_block), options_, line);
  NoteReadError(g_block.error, sources_.list_path);
  if (g_read_failure) return false;
  line.number = ++number_;
  line.adds = line.entry;
  if (!line.entry || !options_.judge) return true;
  const bool tags = options_.tags && options_.new_only;
  // Names and tags are read again below: the line's own are copies.
  const std::string_view name = NameText(line);
  const std::string_view tag = TagText(line);
  const Seen by_name = Find(sources_, options_, name, false, sources_.old_areas, start);
  const Seen by_tag = tags ? Find(sources_, options_, tag, true, sources_.old_tags, start) : Seen{};
  // An area of the BBS before a line of the list; a name before a tag.
  const bool tag_first = by_tag.kind == TakenBy::AreaTag ? by_name.kind != TakenBy::AreaName
                                                         : by_name.kind == TakenBy::Nothing;
  const Seen& taken = tag_first ? by_tag : by_name;
  line.taken = taken.kind;
  line.taken_at = taken.number;
  if (by_name.kind == TakenBy::Nothing) Add(name, false, start, line.number, TakenBy::LineName);
  if (tags && by_tag.kind == TakenBy::Nothing) Add(tag, true, start, line.number, TakenBy::LineTag);
  if (options_.new_only) line.adds = line.taken == TakenBy::Nothing;
  return !g_read_failure;
}

EchoTagRecord TagOf(const ListLine& line, std::int32_t area) {
  EchoTagRecord tag = line.tag;
  PutWord(tag.bytes, EchoTagRecord::kAreaNumber, static_cast<std::uint16_t>(area));
  return tag;
}

dos::FixedText<80> LongTagLine(const ListLine& line) {
  dos::FixedText<80> text("Line ");
  dos::AppendDecimal(text, line.number);
  // The tag's first 30 bytes, all that the line keeps of it: a tag holds no
  // white space, so they are the tag's own.
  text.Append(": echo tag \"");
  text.Append(std::string_view(reinterpret_cast<const char*>(line.tag.bytes + EchoTagRecord::kEchoTag),
                               EchoTagRecord::kEchoTagSize));
  text.Append("...\" is over 30 bytes.");
  return text;
}

void PrintSkipped(const ListLine& line) {
  const bool by_tag = IsTagKind(line.taken);
  dos::PrintNumber("Line ", line.number, " skipped: \"");
  dos::PrintText(by_tag ? TagText(line) : NameText(line));
  dos::PrintText(by_tag ? "\" is the echo tag " : "\" is the name ");
  const bool area = line.taken == TakenBy::AreaName || line.taken == TakenBy::AreaTag;
  dos::PrintNumber(area ? "of area " : "on line ", line.taken_at, ".\r\n");
}

}  // namespace bbs
