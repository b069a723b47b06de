// The digests of the carry-over in the DOS program (bbsdata/digests.h).
//
// They lie in one block of DOS memory outside the data segment, of at most
// 64 KB, so that the program holds less than 300 KB at its peak: 4 bytes a
// user for up to 16384 users, and past that the two halves of each digest
// folded into 2 bytes, for up to 32768 users. A USERMSGS of more users gets
// no room, and nothing is carried over, as where DOS has no block to lend.
//
// The digest is made in 32-bit arithmetic, which the 386 does in one step:
// the bytes go into 32-bit words, each mixed into the state by a rotation
// and a multiplication by an odd number, steps that can be undone, so that
// two records differing in one word always differ in the state, which is
// the 4-byte digest. The multiplication carries a change up into the high
// half, which the 2-byte digest folds onto the low one: a change stays
// unseen there about once in 65536.
#include <cstring>

#include "bbsdata/digests.h"
#include "platform/dos/far-dos.h"

namespace bbs {

namespace {

constexpr std::uint32_t kMostBytes = 0x10000;
constexpr std::uint32_t kParagraph = 16;
constexpr std::uint32_t kSeed = 0x6A09E667u;

std::uint16_t g_segment = 0;
std::uint16_t g_width = 0;  // bytes a user: 4 or 2
std::uint32_t g_state = kSeed;
std::uint32_t g_word = 0;
std::uint32_t g_fill = 0;  // bits of g_word taken

void Mix(std::uint32_t word) {
  const std::uint32_t v = g_state ^ word;
  g_state = (v << 13u | v >> 19u) * 0x9E3779B1u;
  g_word = 0;
  g_fill = 0;
}

std::uint16_t Folded(std::uint32_t digest) { return static_cast<std::uint16_t>(digest ^ digest >> 16u); }

std::uint16_t Offset(std::int32_t user) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(user) * g_width); }

}  // namespace

bool HoldDigests(std::int32_t users) {
  DropDigests();
  if (users <= 0) return false;
  const auto count = static_cast<std::uint32_t>(users);
  g_width = count <= kMostBytes / 4 ? 4 : count <= kMostBytes / 2 ? 2 : 0;
  if (g_width == 0) return false;
  g_segment = dos::FarHold(static_cast<std::uint16_t>((count * g_width + kParagraph - 1) / kParagraph));
  return g_segment != 0;
}

void DropDigests() {
  if (g_segment != 0) dos::FarDrop();
  g_segment = 0;
}

void NoteDigest(std::int32_t user, std::uint32_t digest) {
  if (g_width == 4) {
    dos::FarPutLong(g_segment, Offset(user), digest);
  } else {
    dos::FarPutWord(g_segment, Offset(user), Folded(digest));
  }
}

bool NotedDigestIs(std::int32_t user, std::uint32_t digest) {
  if (g_width == 4) return dos::FarLong(g_segment, Offset(user)) == digest;
  return dos::FarWord(g_segment, Offset(user)) == Folded(digest);
}

void DigestBytes(const std::uint8_t* bytes, std::uint32_t n) {
  while (n > 0) {
    if (g_fill == 0 && n >= 4) {
      std::uint32_t word = 0;
      if (bytes != nullptr) {
        std::memcpy(&word, bytes, 4);
        bytes += 4;
      }
      Mix(word);
      n -= 4;
      continue;
    }
    g_word |= std::uint32_t{bytes == nullptr ? std::uint8_t{0} : *bytes++} << g_fill;
    g_fill += 8;
    if (g_fill == 32) Mix(g_word);
    --n;
  }
}

std::uint32_t DigestEnd() {
  if (g_fill != 0) Mix(g_word);
  const std::uint32_t h = g_state;
  g_state = kSeed;
  return h;
}

// Under SHARE no node holds USERMSGS open when DOS renames it aside, and no
// node opens it under the aside name: once aside it is frozen, and one pass
// finds every change.
std::int32_t ComparePasses() { return 1; }

}  // namespace bbs
