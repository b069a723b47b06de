/*
 * Builds the names of data files by joining a base directory and a relative path, and finds a
 * file's size and the place of TEMPFILE.TMP. DataFilePath is the common step, on which
 * IndexFileName adds the area's digits.
 */
#include "bbsdata/paths.h"

#include "bbsdata/recordcheck.h"
#include "doslib/bits.h"
#include "doslib/console.h"
#include "doslib/file.h"

namespace bbs {

namespace {

constexpr std::int32_t kIndexDigits = 1000;

}  // namespace

dos::Failure SizeOf(std::string_view name, std::int64_t* size) {
  dos::SysFileFacts facts{};
  dos::DosError e = dos::FileStat(name, &facts);
  *size = facts.exists ? facts.size : -1;
  if (e != dos::DosError::None) return dos::FailureOf(e, "examining", name);
  return {};
}

dos::DosError TempPathHere(DataPath& path) {
  char dir[RunRecord::kTempPathRoom + 1];
  const dos::DosError e = dos::SysCurrentDir(dir, sizeof dir);
  if (e != dos::DosError::None) return e;
  const std::string_view below(dir);
  path.Clear();
  bool fits = path.Append(below);
  // The root already ends in a backslash, so "\" gives "\TEMPFILE.TMP", while "\DIR" needs one
  // added.
  if (below.empty() || below.back() != '\\') fits = fits && path.Append('\\');
  fits = fits && path.Append(kTempFileName) && path.Length() <= RunRecord::kTempPathRoom;
  // A place that the next run's check of the record would refuse is never
  // recorded: a host directory may have a name that DOS cannot take.
  return fits && IsTempPathOfDrive(path.View()) ? dos::DosError::None : dos::DosError::BadName;
}

// No separator is put between the parts, so base_dir has to end with its own.
DataPath DataFilePath(std::string_view base_dir, std::string_view relative) {
  DataPath name(base_dir);
  name.Append(relative);
  return name;
}

DataPath IndexFileName(std::string_view base_dir, std::int32_t area_number) {
  DataPath name = DataFilePath(base_dir, kIndexPrefix);
  dos::FixedText<7> digits;
  // Adding 1000 keeps the leading zeros: area 7 gives 1007, and skipping the first digit leaves
  // "007". Areas 7 and 1007 share a file.
  dos::AppendDecimal(digits, area_number % kIndexDigits + kIndexDigits);
  name.Append(std::string_view(digits.CStr() + 1, 3));
  name.Append(kIndexSuffix);
  return name;
}

}  // namespace bbs
