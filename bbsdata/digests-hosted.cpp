// The digests of the carry-over on the host and Windows (bbsdata/digests.h):
// 4 bytes a user on the heap, 128 KB for 32767 users.
#include <cstring>
#include <memory>
#include <new>

#include "bbsdata/digests.h"

namespace bbs {

namespace {

// A digest of a record's bytes, fed in pieces of any size: the bytes go into
// 64-bit words, each mixed into one of four lanes in turn by steps that can
// be undone, so that two records differing in one word always differ in the
// lanes; four lanes keep four multiplications under way at once.
class Digest {
 public:
  void Add(const std::uint8_t* bytes, std::uint32_t n) {
    while (n > 0 && fill_ != 0) {
      Byte(bytes == nullptr ? 0 : *bytes++);
      --n;
    }
    if (bytes == nullptr) {
      for (; n >= 8; n -= 8) Mix(0);
    } else {
      for (; n >= 8; n -= 8, bytes += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        Mix(word);
      }
    }
    while (n > 0) {
      Byte(bytes == nullptr ? 0 : *bytes++);
      --n;
    }
  }

  std::uint32_t Finish() {
    if (fill_ != 0) Mix(word_);
    std::uint64_t h = lanes_[0] ^ Rotate(lanes_[1], 17) ^ Rotate(lanes_[2], 31) ^ Rotate(lanes_[3], 47) ^ words_;
    h ^= h >> 33u;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33u;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33u;
    *this = Digest();
    return static_cast<std::uint32_t>(h);
  }

 private:
  static std::uint64_t Rotate(std::uint64_t v, unsigned by) { return v << by | v >> (64u - by); }
  void Byte(std::uint8_t b) {
    word_ |= std::uint64_t{b} << (8u * fill_);
    if (++fill_ == 8) Mix(word_);
  }
  void Mix(std::uint64_t word) {
    std::uint64_t& lane = lanes_[words_ & 3u];
    lane = Rotate(lane ^ word, 29) * 0x9E3779B97F4A7C15ull;
    ++words_;
    word_ = 0;
    fill_ = 0;
  }

  std::uint64_t lanes_[4] = {0x6A09E667F3BCC908ull, 0xBB67AE8584CAA73Bull, 0x3C6EF372FE94F82Bull,
                             0xA54FF53A5F1D36F1ull};
  std::uint64_t words_ = 0;
  std::uint64_t word_ = 0;
  unsigned fill_ = 0;
};

std::unique_ptr<std::uint32_t[]> g_digests;
Digest g_digest;

}  // namespace

bool HoldDigests(std::int32_t users) {
  g_digests.reset();
  if (users <= 0) return false;
  g_digests.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(users)]);
  return g_digests != nullptr;
}

void DropDigests() { g_digests.reset(); }

void NoteDigest(std::int32_t user, std::uint32_t digest) { g_digests[static_cast<std::size_t>(user)] = digest; }

bool NotedDigestIs(std::int32_t user, std::uint32_t digest) {
  return g_digests[static_cast<std::size_t>(user)] == digest;
}

void DigestBytes(const std::uint8_t* bytes, std::uint32_t n) { g_digest.Add(bytes, n); }

std::uint32_t DigestEnd() { return g_digest.Finish(); }

// A node that opened the old file before the replacement may write into it
// until it closes it: the host's rename leaves every handle open, and so
// does Windows' for one opened with FILE_SHARE_DELETE.
std::int32_t ComparePasses() { return 2; }

}  // namespace bbs
