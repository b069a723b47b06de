#include "bbsdata/arealist.h"

#include <algorithm>
#include <span>

#include "bbsdata/areas.h"
#include "doslib/bits.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "doslib/linereader.h"

#ifndef AREAROLL_STREAM_BYTES
#define AREAROLL_STREAM_BYTES 8192
#endif

namespace bbs {

namespace {

// The names and tags seen so far, by hash, each with its text and where it
// was seen first: the BBS's areas and tags, and the lines that add an area
// (a line that is skipped, or that repeats a name, takes no room). The list
// is read no further than the area limit, so that the table holds what any
// list may bring. DOS has room for few of them; there once the table is full,
// and on a host once it is (only files far past the area limit fill it), a
// name that the table does not hold is looked for through the files and the
// list themselves.
constexpr std::uint32_t kSlots = AREAROLL_STREAM_BYTES >= 65536 ? 65536 : 256;
constexpr std::uint32_t kMostUsed = kSlots / 4 * 3;
constexpr std::uint32_t kTextBytes = kMostUsed * 32;

struct Seen {
  std::uint32_t hash;
  std::uint32_t text;   // where its text starts in g_texts
  std::int32_t number;  // the area, or the line's number
  std::uint8_t length;
  TakenBy kind;
};

Seen g_seen[kSlots];
// The BBS's records read at once while the table is filled: one on DOS.
constexpr std::size_t kRecordBlockBytes = AREAROLL_STREAM_BYTES >= 65536 ? 16384 : AreaRecord::kBytes;
std::uint8_t g_record_block[kRecordBlockBytes];
std::uint32_t g_used = 0;
char g_texts[kTextBytes];
std::uint32_t g_text_used = 0;
bool g_overflowed = false;
arearoll::LineBlock g_block;
// A line read again to compare with.
ListLine g_other;
// The first read of the list or the files that failed since the reading
// began; the reader stops on it.
dos::Failure g_read_failure;
ListNotes g_notes;

constexpr char kEndOfText = '\x1a';  // Ctrl-Z
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::uint8_t kFirstPrintable = 32;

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

// The line of the list at pos, as a list line is: without the byte-order
// mark at the list's start (*mark then true), and cut at a Ctrl-Z, which
// ends the list.
std::string_view ListText(const ListSources& sources, std::int32_t& pos, bool* mark) {
  const bool first = pos == 0;
  dos::Handle h = sources.list;
  std::string_view text = arearoll::ReadTextLine(h, pos, g_block);
  NoteReadError(g_block.error, sources.list_path);
  *mark = first && text.substr(0, kByteOrderMark.size()) == kByteOrderMark;
  if (*mark) text.remove_prefix(kByteOrderMark.size());
  const std::size_t end = text.find(kEndOfText);
  if (end != std::string_view::npos) {
    text = text.substr(0, end);
    pos = -1;
  }
  return text;
}

// The first control byte of a field, in *byte; false when it has none.
bool FindControl(const std::uint8_t* field, std::uint16_t size, std::uint8_t* byte) {
  for (std::uint16_t i = 0; i < size; ++i) {
    if (field[i] < kFirstPrintable) {
      *byte = field[i];
      return true;
    }
  }
  return false;
}

// Takes a line of the list apart into the record and tag that it makes.
void Parse(std::string_view text, const ListOptions& options, ListLine& line) {
  line.record = NewAreaTemplate();
  line.tag_too_long = false;
  line.adds = false;
  line.past_limit = false;
  line.taken = TakenBy::Nothing;
  line.taken_at = 0;
  line.name_taken = TakenBy::Nothing;
  line.name_taken_at = 0;
  if (!options.area_list) {
    SetAreaName(line.record, text);
    line.name_cut = text.size() > AreaRecord::kAreaNameSize;
    line.entry = !IsBlankName(line.record);
    line.tag = MakeEchoTag(line.record, 0);
  } else {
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
  line.control_in_tag = false;
  line.control = line.entry && FindControl(line.record.bytes + AreaRecord::kAreaName, AreaRecord::kAreaNameSize,
                                           &line.control_byte);
  if (line.entry && !line.control && options.area_list) {
    line.control = line.control_in_tag =
        FindControl(line.tag.bytes + EchoTagRecord::kEchoTag, EchoTagRecord::kEchoTagSize, &line.control_byte);
  }
}

// Reads the line at pos of the list into g_other.
void ReadOther(const ListSources& sources, const ListOptions& options, std::int32_t& pos) {
  bool mark = false;
  Parse(ListText(sources, pos, &mark), options, g_other);
}

std::string_view TextOf(const Seen& seen) { return std::string_view(g_texts + seen.text, seen.length); }

// The first place where text was seen, as a name or as a tag: from the table,
// or, once it has overflowed, by reading the files and the list up to stop.
Seen Find(const ListSources& sources, const ListOptions& options, std::string_view text, bool tag,
          std::int32_t stop) {
  const std::uint32_t hash = Hash(text, tag);
  for (std::uint32_t slot = hash % kSlots; g_seen[slot].kind != TakenBy::Nothing; slot = (slot + 1) % kSlots) {
    const Seen& seen = g_seen[slot];
    if (seen.hash == hash && IsTagKind(seen.kind) == tag && dos::SameIgnoringCase(TextOf(seen), text)) return seen;
  }
  if (!g_overflowed) return Seen{};
  std::uint8_t bytes[AreaRecord::kBytes];
  if (!tag) {
    for (std::int32_t n = 0; n < sources.old_areas && !g_read_failure; ++n) {
      ReadExactly(sources.areas, sources.area_path, n * AreaRecord::kBytes, std::span(bytes, AreaRecord::kBytes));
      if (dos::SameIgnoringCase(FieldText(bytes + AreaRecord::kAreaName, AreaRecord::kAreaNameSize), text)) {
        return Seen{hash, 0, n + 1, 0, TakenBy::AreaName};
      }
    }
  } else {
    for (std::int32_t n = 0; n < sources.old_tags && !g_read_failure; ++n) {
      const std::span<std::uint8_t> record(bytes, EchoTagRecord::kBytes);
      ReadExactly(sources.echoes, sources.echo_path, n * EchoTagRecord::kBytes, record);
      if (dos::SameIgnoringCase(FieldText(bytes + EchoTagRecord::kEchoTag, EchoTagRecord::kEchoTagSize), text)) {
        return Seen{hash, 0, GetWord(record, EchoTagRecord::kAreaNumber), 0, TakenBy::AreaTag};
      }
    }
  }
  std::int32_t number = 0;
  for (std::int32_t pos = 0; pos != -1 && pos < stop && !g_read_failure;) {
    ReadOther(sources, options, pos);
    ++number;
    if (g_other.entry && dos::SameIgnoringCase(tag ? TagText(g_other) : NameText(g_other), text)) {
      return Seen{hash, 0, number, 0, tag ? TakenBy::LineTag : TakenBy::LineName};
    }
  }
  return Seen{};
}

// Notes where text, which the table does not hold, was seen first.
void Add(std::string_view text, bool tag, std::int32_t number, TakenBy kind) {
  if (g_used >= kMostUsed || text.size() > kTextBytes - g_text_used) {
    g_overflowed = true;
    return;
  }
  const std::uint32_t hash = Hash(text, tag);
  std::uint32_t slot = hash % kSlots;
  while (g_seen[slot].kind != TakenBy::Nothing) slot = (slot + 1) % kSlots;
  std::copy(text.begin(), text.end(), g_texts + g_text_used);
  g_seen[slot] = Seen{hash, g_text_used, number, static_cast<std::uint8_t>(text.size()), kind};
  g_text_used += static_cast<std::uint32_t>(text.size());
  ++g_used;
}

// Notes an area's name or tag unless an earlier one had it. Only while the
// table has room: past that, the search of the files would find the record
// itself.
void AddFirst(const ListSources& sources, const ListOptions& options, std::string_view text, bool tag,
              std::int32_t number, TakenBy kind) {
  if (Find(sources, options, text, tag, 0).kind == TakenBy::Nothing) Add(text, tag, number, kind);
}

// Hands each of the first count records of a file to each(number from 0,
// its bytes), reading them a block at a time, while no read has failed and
// the table has room.
template <typename Each>
void EachRecord(dos::Handle h, std::string_view file, std::int32_t count, std::uint16_t bytes, Each each) {
  const auto per_block = static_cast<std::int32_t>(kRecordBlockBytes / bytes);
  for (std::int32_t first = 0; first < count && !g_read_failure && !g_overflowed; first += per_block) {
    const std::int32_t n = std::min(per_block, count - first);
    const std::span<std::uint8_t> block(g_record_block, static_cast<std::size_t>(n) * bytes);
    ReadExactly(h, file, first * bytes, block);
    for (std::int32_t i = 0; i < n && !g_read_failure && !g_overflowed; ++i) {
      each(first + i, block.subspan(static_cast<std::size_t>(i) * bytes, bytes));
    }
  }
}

// Fills the table with the names, and with tags the tags, of the BBS, until
// it is full: past that, a reading finds them in the files themselves.
void AddBbs(const ListSources& sources, const ListOptions& options, bool tags) {
  // Only a table that holds something is cleared: the first reading of a
  // run then touches only the slots that it uses.
  if (g_used != 0) std::fill(g_seen, g_seen + kSlots, Seen{});
  g_used = 0;
  g_text_used = 0;
  g_overflowed = false;
  EachRecord(sources.areas, sources.area_path, sources.old_areas, AreaRecord::kBytes,
             [&](std::int32_t n, std::span<const std::uint8_t> record) {
               AddFirst(sources, options, FieldText(record.data() + AreaRecord::kAreaName, AreaRecord::kAreaNameSize),
                        false, n + 1, TakenBy::AreaName);
             });
  if (!tags) return;
  EachRecord(sources.echoes, sources.echo_path, sources.old_tags, EchoTagRecord::kBytes,
             [&](std::int32_t, std::span<const std::uint8_t> record) {
               AddFirst(sources, options, FieldText(record.data() + EchoTagRecord::kEchoTag, EchoTagRecord::kEchoTagSize),
                        true, GetWord(record, EchoTagRecord::kAreaNumber), TakenBy::AreaTag);
             });
}

// Writes text as the host shows a name: "\"...\"".
void PrintQuoted(std::string_view text) {
  dos::PrintText("\"");
  dos::PrintShown(text);
  dos::PrintText("\"");
}

void PrintWhose(TakenBy kind, std::int32_t at) {
  const bool area = kind == TakenBy::AreaName || kind == TakenBy::AreaTag;
  dos::PrintNumber(area ? "of area " : "on line ", at);
}

}  // namespace

std::string_view FieldText(const std::uint8_t* field, std::uint16_t size) {
  std::string_view text(reinterpret_cast<const char*>(field), size);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return dos::TrimSpaces(text);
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
  bool mark = false;
  Parse(ListText(sources_, pos_, &mark), options_, line);
  if (g_read_failure) return false;
  line.byte_order_mark = mark;
  line.number = ++number_;
  line.adds = line.entry && !line.Refused();
  if (line.adds && options_.judge) {
    const bool tags = options_.tags && options_.new_only;
    // A hub's list is judged by its echo tags: descriptions repeat.
    const bool by_tag_only = tags && options_.area_list;
    // Names and tags are read again below: the line's own are copies.
    const std::string_view name = NameText(line);
    const std::string_view tag = TagText(line);
    const Seen by_name = Find(sources_, options_, name, false, start);
    const Seen by_tag = tags ? Find(sources_, options_, tag, true, start) : Seen{};
    // An area of the BBS before a line of the list; a name before a tag.
    const bool tag_first = by_tag_only || (by_tag.kind == TakenBy::AreaTag ? by_name.kind != TakenBy::AreaName
                                                                           : by_name.kind == TakenBy::Nothing);
    const Seen& taken = tag_first ? by_tag : by_name;
    line.taken = taken.kind;
    line.taken_at = taken.number;
    if (by_tag_only) {
      line.name_taken = by_name.kind;
      line.name_taken_at = by_name.number;
    }
    if (options_.new_only) line.adds = line.taken == TakenBy::Nothing;
    if (line.adds && by_name.kind == TakenBy::Nothing) Add(name, false, line.number, TakenBy::LineName);
    if (line.adds && tags && by_tag.kind == TakenBy::Nothing) Add(tag, true, line.number, TakenBy::LineTag);
  }
  // The line that would take the BBS past its limit is the last one read:
  // the run is refused for it, whatever follows.
  if (line.adds && ++added_ > kMaxAreas - sources_.old_areas) {
    line.past_limit = true;
    pos_ = -1;
  }
  return !g_read_failure;
}

EchoTagRecord TagOf(const ListLine& line, std::int32_t area) {
  EchoTagRecord tag = line.tag;
  PutWord(tag.bytes, EchoTagRecord::kAreaNumber, static_cast<std::uint16_t>(area));
  return tag;
}

dos::FixedText<80> RefusedLineText(const ListLine& line) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  dos::FixedText<80> text("Line ");
  dos::AppendDecimal(text, line.number);
  if (line.tag_too_long) {
    // The tag's first 30 bytes, all that the line keeps of it: a tag holds no
    // white space, so they are the tag's own.
    text.Append(": echo tag \"");
    text.Append(std::string_view(reinterpret_cast<const char*>(line.tag.bytes + EchoTagRecord::kEchoTag),
                                 EchoTagRecord::kEchoTagSize));
    text.Append("...\" is over 30 bytes.");
    return text;
  }
  text.Append(line.control_in_tag ? ": its echo tag holds the control byte \\x" : ": its name holds the control byte \\x");
  text.Append(kHex[line.control_byte >> 4]);
  text.Append(kHex[line.control_byte & 0xF]);
  text.Append('.');
  return text;
}

void PrintSkipped(const ListLine& line) {
  const bool by_tag = IsTagKind(line.taken);
  dos::PrintNumber("Line ", line.number, " skipped: ");
  PrintQuoted(by_tag ? TagText(line) : NameText(line));
  dos::PrintText(by_tag ? " is the echo tag " : " is the name ");
  PrintWhose(line.taken, line.taken_at);
  dos::PrintText(".\r\n");
}

void PrintMoreSkipped(std::int32_t skipped) {
  if (skipped > kSkippedNamed) {
    dos::PrintCount("And ", skipped - kSkippedNamed, {" more line skipped.", " more lines skipped."}, "\r\n");
  }
}

void PrintNameAlso(const ListLine& line, std::int32_t area) {
  dos::PrintNumber("Line ", line.number, ": ");
  PrintQuoted(NameText(line));
  dos::PrintText(" is also the name ");
  PrintWhose(line.name_taken, line.name_taken_at);
  dos::PrintNumber("; added as area ", area, ".\r\n");
}

void NoteListLine(const ListLine& line, std::int32_t area) {
  const std::uint8_t* name = line.record.bytes + AreaRecord::kAreaName;
  const bool taken = line.taken == TakenBy::AreaName || line.taken == TakenBy::LineName;
  const bool not_ascii = std::any_of(name, name + AreaRecord::kAreaNameSize, [](std::uint8_t b) { return b > '~'; });
  for (NoteKind kind : {NoteKind::NameTaken, NoteKind::Cut, NoteKind::NotAscii}) {
    if (!(kind == NoteKind::NameTaken ? taken : kind == NoteKind::Cut ? line.name_cut : not_ascii)) continue;
    if (g_notes.count < kNotedLines) {
      g_notes.kept[g_notes.count] = ListNote{kind, line.number, area, line.taken, line.taken_at, line.record};
    }
    ++g_notes.count;
  }
}

const ListNotes& RunListNotes() { return g_notes; }

}  // namespace bbs
