#include "bbsdata/undo.h"

#include <algorithm>

#include "doslib/console.h"
#include "doslib/file.h"

namespace bbs {

namespace {

Journal g_journal;

void UndoRunJournal() { g_journal.Undo(); }

// Closes a tracked file and, when the run made it, removes it; otherwise, for
// a file the run appended to, cuts it back to its old size.
void PutBack(TrackedFile& file, bool appended) {
  if (file.handle != -1) {
    if (appended && !file.created) dos::FileTruncate(file.handle, file.old_size);
    dos::FileClose(file.handle);
    file.handle = -1;
  }
  if (file.created) dos::FileDelete(file.name.View());
  file.created = false;
}

constexpr std::int32_t kIndexDigits = 1000;

}  // namespace

Journal& RunJournal() { return g_journal; }

void Journal::Arm() {
  armed_ = true;
  dos::SetFailHook(&UndoRunJournal);
}

void Journal::SaveAreaBytes(std::int32_t pos, std::span<const std::uint8_t> bytes) {
  area_bytes_length_ = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), sizeof area_bytes_));
  std::copy(bytes.begin(), bytes.begin() + area_bytes_length_, area_bytes_);
  area_bytes_pos_ = pos;
}

void Journal::NoteIndexCreated(std::int32_t area_number) {
  auto slot = static_cast<std::uint16_t>(area_number % kIndexNames);
  created_index_[slot / 8u] = static_cast<std::uint8_t>(created_index_[slot / 8u] | (1u << (slot % 8u)));
}

void Journal::Commit() {
  armed_ = false;
  dos::SetFailHook(nullptr);
}

void Journal::Undo() {
  if (!armed_) return;
  armed_ = false;
  // TEMPFILE.TMP first: it may be holding the most disk space.
  PutBack(temp_file, false);
  if (area_file.handle != -1 && !area_file.created && area_bytes_length_ > 0) {
    dos::FileTruncate(area_file.handle, area_file.old_size);
    dos::FileWriteAt(area_file.handle, area_bytes_pos_, std::span(area_bytes_, area_bytes_length_));
  }
  PutBack(echo_file, true);
  PutBack(area_file, true);
  for (std::int32_t slot = 0; slot < kIndexNames; ++slot) {
    if ((created_index_[slot / 8] & (1u << (slot % 8))) != 0) {
      dos::FileDelete(IndexFileName(base_dir.View(), slot).View());
    }
  }
  PutBack(user_file, false);
}

DataPath DataFilePath(std::string_view base_dir, std::string_view relative) {
  DataPath name(base_dir);
  name.Append(relative);
  return name;
}

DataPath IndexFileName(std::string_view base_dir, std::int32_t area_number) {
  DataPath name = DataFilePath(base_dir, kIndexPrefix);
  dos::FixedText<7> digits;
  dos::AppendDecimal(digits, area_number % kIndexDigits + kIndexDigits);
  name.Append(std::string_view(digits.CStr() + 1, 3));
  name.Append(kIndexSuffix);
  return name;
}

}  // namespace bbs
