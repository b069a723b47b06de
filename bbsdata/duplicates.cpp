#include "bbsdata/duplicates.h"

#include <algorithm>
#include <span>

#include "bbsdata/arealist.h"
#include "bbsdata/records.h"
#include "bbsdata/users.h"
#include "doslib/bits.h"
#include "doslib/file.h"

namespace bbs {

namespace {

// Room for the areas judged, in the builds that judge them (DOS does not).
constexpr std::int32_t kAreas = kJudgesDuplicates ? kMaxAreas : 1;
// A power of two past twice the areas: a lookup meets an empty slot soon.
constexpr std::uint32_t kSlots = kJudgesDuplicates ? 16384 : 1;
static_assert(!kJudgesDuplicates || kSlots >= 2 * static_cast<std::uint32_t>(kMaxAreas));

// Each area's name field and the tag field of its echo tag, by area number
// less 1.
std::uint8_t g_names[kAreas][AreaRecord::kAreaNameSize];
std::uint8_t g_tags[kAreas][EchoTagRecord::kEchoTagSize];
bool g_tagged[kAreas];
// The lowest-numbered area with each area's echo tag; 0 where it has none.
std::int32_t g_tag_first[kAreas];
// The hash of the text that each area in the table holds it by.
std::uint32_t g_hashes[kAreas];
// The table: area numbers, 0 in an empty slot.
std::uint16_t g_slots[kSlots];

std::string_view NameText(std::int32_t area) { return FieldText(g_names[area - 1], AreaRecord::kAreaNameSize); }

std::string_view TagText(std::int32_t area) { return FieldText(g_tags[area - 1], EchoTagRecord::kEchoTagSize); }

std::uint32_t HashOf(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ static_cast<std::uint8_t>(dos::UpperCase(c))) * 16777619u;
  return h;
}

// The area of the table whose text (text_of) is area's, ASCII case ignored;
// where there is none, area itself, which the table then holds. Areas come in
// the order of their numbers: the one found is the lowest of its text.
template <typename TextOf>
std::int32_t FirstWith(std::int32_t area, TextOf text_of) {
  const std::string_view text = text_of(area);
  const std::uint32_t hash = HashOf(text);
  std::uint32_t slot = hash % kSlots;
  for (; g_slots[slot] != 0; slot = (slot + 1) % kSlots) {
    const std::int32_t other = g_slots[slot];
    if (g_hashes[other - 1] == hash && dos::SameIgnoringCase(text_of(other), text)) return other;
  }
  g_slots[slot] = static_cast<std::uint16_t>(area);
  g_hashes[area - 1] = hash;
  return area;
}

void Note(Duplicates& found, std::int32_t area, std::int32_t first) {
  if (found.count < Duplicates::kNamed) found.named[found.count] = SharedWith{area, first};
  ++found.count;
}

// Reads the first count records of the file path, of bytes each, a block at a
// time, and hands each to take with its index.
template <typename Take>
dos::Failure ReadRecords(std::string_view path, std::int32_t count, std::uint16_t bytes, Take take) {
  if (count <= 0) return {};
  const dos::Handle h = dos::FileOpen(path, dos::ReadShareMode);
  if (h == -1) return dos::FailureOf(dos::FileLastError(), "opening", path);
  const std::span<std::uint8_t> block = StreamBuffer(0);
  const auto per_block = static_cast<std::int32_t>(block.size() / bytes);
  dos::Failure failure;
  for (std::int32_t done = 0, n = 0; done < count && !failure; done += n) {
    n = std::min(per_block, count - done);
    const std::span<std::uint8_t> part = block.first(static_cast<std::size_t>(n) * bytes);
    // In sequence past the first block: a file of many tags goes past the
    // 32-bit positions.
    dos::IoResult r = done == 0 ? dos::FileReadAt(h, 0, part) : dos::FileRead(h, part);
    if (r.error == dos::DosError::None && r.bytes != part.size()) r.error = dos::DosError::DeviceIo;
    dos::KeepFirst(&failure, r.error, "reading", path);
    for (std::int32_t i = 0; i < n && !failure; ++i) {
      take(done + i, part.subspan(static_cast<std::size_t>(i) * bytes, bytes));
    }
  }
  const dos::DosError e = dos::FileClose(h);
  dos::KeepFirst(&failure, dos::IsFinal(e) ? e : dos::DosError::None, "closing", path);
  return failure;
}

}  // namespace

dos::Failure FindDuplicates(std::string_view area_path, std::int32_t areas, std::string_view echo_path,
                            std::int32_t tags, SharedNames& found) {
  found = SharedNames{};
  if (!kJudgesDuplicates || areas <= 0) return {};
  areas = std::min(areas, kAreas);

  // Each area's echo tag, then the areas of one tag, by area number.
  std::fill(g_tagged, g_tagged + areas, false);
  dos::Failure failure =
      ReadRecords(echo_path, tags, EchoTagRecord::kBytes, [areas](std::int32_t, std::span<const std::uint8_t> tag) {
        const std::uint16_t area = GetWord(tag, EchoTagRecord::kAreaNumber);
        if (area < 1 || area > areas || g_tagged[area - 1]) return;
        g_tagged[area - 1] = true;
        std::copy_n(tag.begin() + EchoTagRecord::kEchoTag, EchoTagRecord::kEchoTagSize, g_tags[area - 1]);
      });
  if (failure) return failure;
  std::fill(g_slots, g_slots + kSlots, std::uint16_t{0});
  for (std::int32_t area = 1; area <= areas; ++area) {
    g_tag_first[area - 1] = g_tagged[area - 1] ? FirstWith(area, TagText) : 0;
    if (g_tag_first[area - 1] != 0 && g_tag_first[area - 1] != area) Note(found.tags, area, g_tag_first[area - 1]);
  }

  // The areas of one name; apart where each has an echo tag, and they differ.
  failure = ReadRecords(area_path, areas, AreaRecord::kBytes, [](std::int32_t n, std::span<const std::uint8_t> record) {
    std::copy_n(record.begin() + AreaRecord::kAreaName, AreaRecord::kAreaNameSize, g_names[n]);
  });
  if (failure) return failure;
  std::fill(g_slots, g_slots + kSlots, std::uint16_t{0});
  for (std::int32_t area = 1; area <= areas; ++area) {
    const std::int32_t first = FirstWith(area, NameText);
    if (first == area) continue;
    const std::int32_t tag = g_tag_first[area - 1];
    const std::int32_t first_tag = g_tag_first[first - 1];
    Note(tag != 0 && first_tag != 0 && tag != first_tag ? found.names_tagged_apart : found.names, area, first);
  }
  return {};
}

}  // namespace bbs
