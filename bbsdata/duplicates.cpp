#include "bbsdata/duplicates.h"

#include <algorithm>
#include <span>

#include "bbsdata/records.h"
#include "bbsdata/repeats.h"
#include "bbsdata/users.h"
#include "doslib/file.h"

namespace bbs {

namespace {

static_assert(kMaxAreas <= kMostKeys);

// The lowest-numbered area with each area's echo tag, by area number less 1;
// 0 where it has none.
std::uint16_t g_tag_first[kMaxAreas];
// The areas whose entry of g_tag_first is final, a bit each.
std::uint8_t g_final[kMaxAreas / 8 + 1];

bool IsFinal(std::int32_t area) { return (g_final[area / 8] & (1u << (area % 8))) != 0; }

void MakeFinal(std::int32_t area) { g_final[area / 8] = static_cast<std::uint8_t>(g_final[area / 8] | (1u << (area % 8))); }

// Notes area beside first in found, which keeps the lowest-numbered areas:
// the repeats come in no set order.
void Note(Duplicates& found, std::int32_t area, std::int32_t first) {
  int at = std::min<int>(found.count++, Duplicates::kNamed);
  for (; at > 0 && found.named[at - 1].area > area; --at) {
    if (at < Duplicates::kNamed) found.named[at] = found.named[at - 1];
  }
  if (at < Duplicates::kNamed) found.named[at] = SharedWith{area, first};
}

// Marks in g_tag_first each area that the first count records of the file
// path name (area numbers from 1 to areas) with its own number.
dos::Failure MarkTagged(std::string_view path, std::int32_t count, std::int32_t areas) {
  if (count <= 0) return {};
  const dos::Handle h = dos::FileOpen(path, dos::ReadShareMode);
  if (h == -1) return dos::FailureOf(dos::FileLastError(), "opening", path);
  const std::span<std::uint8_t> block = StreamBuffer(0);
  const auto per_block = static_cast<std::int32_t>(block.size() / EchoTagRecord::kBytes);
  dos::Failure failure;
  for (std::int32_t done = 0, n = 0; done < count && !failure; done += n) {
    n = std::min(per_block, count - done);
    const std::span<std::uint8_t> part = block.first(static_cast<std::size_t>(n) * EchoTagRecord::kBytes);
    // In sequence past the first block: a file of many tags goes past the
    // 32-bit positions.
    dos::IoResult r = done == 0 ? dos::FileReadAt(h, 0, part) : dos::FileRead(h, part);
    if (r.error == dos::DosError::None && r.bytes != part.size()) r.error = dos::DosError::DeviceIo;
    dos::KeepFirst(&failure, r.error, "reading", path);
    for (std::int32_t i = 0; i < n && !failure; ++i) {
      const std::uint16_t area =
          GetWord(part.subspan(static_cast<std::size_t>(i) * EchoTagRecord::kBytes), EchoTagRecord::kAreaNumber);
      if (area >= 1 && area <= areas) g_tag_first[area - 1] = area;
    }
  }
  const dos::DosError e = dos::FileClose(h);
  dos::KeepFirst(&failure, dos::IsFinal(e) ? e : dos::DosError::None, "closing", path);
  return failure;
}

// Turns g_tag_first from the area of the earliest record of each area's tag
// into the lowest-numbered area of the tag: going up by area, the first of
// a tag that is met is the lowest, and it is kept in the entry of the area
// of the earliest record, which is final from then on.
void LowestOfEachTag(std::int32_t areas) {
  std::fill(g_final, g_final + (areas / 8 + 1), std::uint8_t{0});
  for (std::int32_t area = 1; area <= areas; ++area) {
    const std::int32_t earliest = g_tag_first[area - 1];
    if (earliest == 0 || IsFinal(area)) continue;
    if (earliest != area && IsFinal(earliest)) {
      g_tag_first[area - 1] = g_tag_first[earliest - 1];
    } else if (earliest != area) {
      g_tag_first[area - 1] = static_cast<std::uint16_t>(area);
      g_tag_first[earliest - 1] = static_cast<std::uint16_t>(area);
      MakeFinal(earliest);
    }
    MakeFinal(area);
  }
}

}  // namespace

dos::Failure FindDuplicates(std::string_view area_path, std::int32_t areas, std::string_view echo_path,
                            std::int32_t tags, SharedNames& found) {
  found = SharedNames{};
  if (areas <= 0) return {};
  areas = std::min(areas, kMaxAreas);

  // Each area's echo tag, the first record that names it, then the lowest
  // area of each tag.
  std::fill(g_tag_first, g_tag_first + areas, std::uint16_t{0});
  if (dos::Failure failure = MarkTagged(echo_path, tags, areas)) return failure;
  {
    RepeatReader reader({echo_path, tags, EchoTagRecord::kBytes, EchoTagRecord::kEchoTag, EchoTagRecord::kEchoTagSize,
                         EchoTagRecord::kAreaNumber, areas},
                        StreamBuffer(0), StreamBuffer(1));
    Repeat repeat;
    while (reader.Next(repeat)) {
      g_tag_first[GetWord(repeat.record, EchoTagRecord::kAreaNumber) - 1] =
          GetWord(repeat.first_record, EchoTagRecord::kAreaNumber);
    }
    if (reader.Failed()) return reader.Failed();
  }
  LowestOfEachTag(areas);
  for (std::int32_t area = 1; area <= areas; ++area) {
    const std::int32_t first = g_tag_first[area - 1];
    if (first != 0 && first != area) Note(found.tags, area, first);
  }

  // The areas of one name; apart where each has an echo tag, and they differ.
  RepeatReader reader({area_path, areas, AreaRecord::kBytes, AreaRecord::kAreaName, AreaRecord::kAreaNameSize},
                      StreamBuffer(0), StreamBuffer(1));
  Repeat repeat;
  while (reader.Next(repeat)) {
    const std::int32_t area = repeat.index + 1;
    const std::int32_t first = repeat.first + 1;
    const std::int32_t tag = g_tag_first[area - 1];
    const std::int32_t first_tag = g_tag_first[first - 1];
    Note(tag != 0 && first_tag != 0 && tag != first_tag ? found.names_tagged_apart : found.names, area, first);
  }
  return reader.Failed();
}

}  // namespace bbs
