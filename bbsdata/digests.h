// The digests that a copy of USERMSGS notes of the records it writes, for the
// carry-over of nodes' marks (bbsdata/marks.h): where each platform keeps
// them, and the digest itself.
//
// The host and Windows keep 4 bytes a record on the heap, digested 64 bits
// at a time (bbsdata/digests-hosted.cpp). The DOS program keeps them in a
// block of DOS memory outside its data segment, 4 bytes a record or 2 where
// a USERMSGS has more users than that room holds, digested in 32-bit
// arithmetic (bbsdata/digests-dos.cpp).
#pragma once

#include <cstdint>

namespace bbs {

// Makes room for the digests of users records, giving back any room held
// before; false, and no room held, where none can be had.
bool HoldDigests(std::int32_t users);
// Gives the room back; nothing where none is held.
void DropDigests();
// Notes the digest of record user, one of those that the room was made for.
void NoteDigest(std::int32_t user, std::uint32_t digest);
// Whether the digest noted for record user is digest, as far as the room
// tells: where it keeps fewer bits than a digest has, those bits alone.
bool NotedDigestIs(std::int32_t user, std::uint32_t digest);

// The digest of one record: its bytes go in by DigestBytes, in pieces of
// any size (zero bytes where bytes is null), and DigestEnd gives the digest
// of all fed since the last DigestEnd. One digest is fed at a time.
void DigestBytes(const std::uint8_t* bytes, std::uint32_t n);
std::uint32_t DigestEnd();

// How many times the old file is compared with the digests: twice where a
// node may still write into it during the compare, so that a mark written
// during the first pass is caught by the second; once where no node can.
std::int32_t ComparePasses();

}  // namespace bbs
