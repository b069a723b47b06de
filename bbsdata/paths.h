// The names of the BBS's data files, as the run builds them: the base
// directory of the BBS followed by each file's path below it.
#pragma once

#include <cstdint>
#include <string_view>

#include "bbsdata/records.h"
#include "doslib/fixedtext.h"
#include "platform/doserror.h"
#include "platform/failure.h"

namespace bbs {

// Room for BaseDir and the longest data path, and for TEMPFILE.TMP's full
// name, which lies in the current directory: DOS names have at most 63
// bytes, host names more (the build sets the room).
#ifndef AREAROLL_PATH_BYTES
#define AREAROLL_PATH_BYTES 80
#endif
inline constexpr std::uint16_t kDataPathBytes = AREAROLL_PATH_BYTES;
static_assert(kDataPathBytes <= RunRecord::kTempPathRoom + 2);
using DataPath = dos::FixedText<kDataPathBytes>;

// The size of the file name, in 64 bits, -1 when there is none; the failure
// when it cannot be examined.
[[nodiscard]] dos::Failure SizeOf(std::string_view name, std::int64_t* size);

// A data file's name: BaseDir followed by its path below the root.
DataPath DataFilePath(std::string_view base_dir, std::string_view relative);

// The name of the index file of an area: MSGS_ and the area number modulo
// 1000 in three digits.
DataPath IndexFileName(std::string_view base_dir, std::int32_t area_number);

// Where TEMPFILE.TMP of the current directory lies below the drive's root,
// as the run record holds it ("\DIR\TEMPFILE.TMP"); BadName when that does
// not fit the record, or is no path that its check takes (IsTempPathOfDrive).
dos::DosError TempPathHere(DataPath& path);

}  // namespace bbs
