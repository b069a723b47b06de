#include "doslib/linereader.h"

#include <span>

#include "doslib/bits.h"
#include "doslib/file.h"

namespace arearoll {

namespace {

constexpr std::uint16_t kFirstBlock = 128;
constexpr std::uint16_t kFirstBlockLowHandle = 512;
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::uint8_t kZero = 0;
constexpr std::uint8_t kDosEndOfFile = 26;  // Ctrl-Z

constexpr std::int32_t kUsedUp = -1;

// The position just past the LF that ends the line running on from pos, or
// the end of the file when no LF follows.
std::int32_t SkipPastLineEnd(dos::Handle h, std::int32_t pos, std::int32_t size, dos::DosError* error) {
  constexpr std::uint16_t kScratch = 512;
  std::uint8_t scratch[kScratch];
  while (pos < size) {
    dos::IoResult r = dos::FileReadAt(h, pos, std::span(scratch, kScratch));
    *error = r.error;
    if (r.error != dos::DosError::None || r.bytes == 0) return size;
    std::uint16_t lf = dos::CharPos(std::string_view(reinterpret_cast<char*>(scratch), r.bytes), kLf);
    if (lf != 0) return pos + lf;
    pos += r.bytes;
  }
  return size;
}

}  // namespace

std::string_view ReadTextLine(dos::Handle& handle, std::int32_t& readPos, LineBlock& block) {
  std::uint16_t length = kFirstBlock;
  if (handle <= 0) {
    handle = static_cast<dos::Handle>(-handle);
    length = kFirstBlockLowHandle;
  }
  std::int32_t size = 0;
  block.error = dos::FileSize(handle, &size);
  if (block.error != dos::DosError::None || readPos < 0 || readPos >= size) {
    readPos = kUsedUp;
    return {};
  }

  std::string_view text;
  std::uint16_t lf = 0;
  std::uint16_t zero = 0;
  bool rest_of_file = false;
  for (;;) {
    dos::IoResult r = dos::FileReadAt(
        handle, readPos, std::span(reinterpret_cast<std::uint8_t*>(block.bytes), length));
    block.error = r.error;
    if (r.error != dos::DosError::None) {
      readPos = kUsedUp;
      return {};
    }
    // A Ctrl-Z that ends the file belongs to no line; a block that reaches
    // the end of the file holds it.
    if (r.bytes > 0 && readPos + static_cast<std::int32_t>(r.bytes) == size &&
        static_cast<std::uint8_t>(block.bytes[r.bytes - 1u]) == kDosEndOfFile) {
      --size;
    }
    const auto left = static_cast<std::uint32_t>(size - readPos);
    rest_of_file = length >= left || r.bytes < length;
    text = std::string_view(block.bytes, rest_of_file && left < r.bytes ? left : r.bytes);
    lf = dos::CharPos(text, kLf);
    if (lf == 0 && rest_of_file) zero = dos::CharPos(text, kZero);
    if (lf != 0 || zero != 0 || rest_of_file || length >= kMaxLineBlock) break;
    length = static_cast<std::uint16_t>(length * 2u);
  }

  std::uint16_t taken = static_cast<std::uint16_t>(text.size());
  std::int32_t next = size;
  if (lf != 0) {
    taken = static_cast<std::uint16_t>(lf - 1u);
    next = readPos + lf;
  } else if (zero != 0) {
    taken = static_cast<std::uint16_t>(zero - 1u);
    next = readPos + zero + 1;
  } else if (!rest_of_file) {
    // One line, one area: a line longer than a block gives one piece, and
    // the rest of it is passed over.
    next = SkipPastLineEnd(handle, readPos + length, size, &block.error);
    if (block.error != dos::DosError::None) {
      readPos = kUsedUp;
      return {};
    }
    if (next == readPos + length + 1) lf = static_cast<std::uint16_t>(length + 1u);  // the LF right after the block
  }
  if (lf != 0 && taken > 0 && static_cast<std::uint8_t>(text[taken - 1u]) == kCr) --taken;
  readPos = next >= size ? kUsedUp : next;
  return std::string_view(text.data(), taken);
}

}  // namespace arearoll
