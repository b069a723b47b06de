// The run record is what an earlier run wrote, or what anyone put in its
// place: before the repair of a cut-off run, /UNDO or a plan acts on it or
// promises anything, every field is checked against the record's layout,
// the format's limits and the files as they are now. A record that fails is
// refused, and nothing is changed.
#pragma once

#include <string_view>

#include "bbsdata/records.h"
#include "platform/failure.h"

namespace bbs {

// The field of record, a run record of the drive of base_dir with a valid
// checksum, that does not fit; empty when every field fits, and empty with
// *failure when a file cannot be examined.
std::string_view UnfitRecordField(const RunRecord& record, std::string_view base_dir, dos::Failure* failure);

// Whether path, a TEMPFILE.TMP path as the record holds it below the root
// ("\DIR\TEMPFILE.TMP"), is one that a run could have written.
bool IsTempPathOfDrive(std::string_view path);

// The refusal of a run record of the drive of base_dir, changing nothing: a
// failure whose report names the field that does not fit, and says what the
// sysop can do.
[[nodiscard]] dos::Failure RefuseRecordField(std::string_view field, std::string_view base_dir);
// RefuseRecordField when a field of record does not fit; the failure to
// examine a file when one cannot be.
[[nodiscard]] dos::Failure RefuseUnfitRecord(const RunRecord& record, std::string_view base_dir);

}  // namespace bbs
