// The failure record: what went wrong, caught where it went wrong, and
// handed up as a value until the one place that ends the run reports it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/doserror.h"

namespace dos {

// The longest file name a failure keeps for its report; longer names are cut.
#ifndef AREAROLL_FAILURE_NAME_BYTES
#define AREAROLL_FAILURE_NAME_BYTES 127
#endif
// Room for the host's detail line (the call that failed, the host path, the
// system's message); DOS has no such line and keeps none.
#ifndef AREAROLL_FAILURE_DETAIL_BYTES
#define AREAROLL_FAILURE_DETAIL_BYTES 2048
#endif

class [[nodiscard]] Failure {
 public:
  // No failure. The rooms are left as they are: only their lengths count,
  // and no failure is ever made in the DOS program's few bytes for it.
  constexpr Failure() {}  // NOLINT(cppcoreguidelines-pro-type-member-init)

  // A failure of error in step (a static text: "creating", "reading"), with
  // the file it names, copied here, so that the report says what was met even
  // after the undo has reused the name's buffer. The step is measured only
  // for the report: a text's pointer is all that its many callers pass.
  Failure(DosError error, const char* step, std::string_view file = {}) : error_(error), step_(step) {
    file_length_ = Copy(file, file_.data(), kNameBytes);
  }

  // True when there is a failure: `if (Failure f = Step()) return f;`.
  constexpr explicit operator bool() const { return error_ != DosError::None; }

  constexpr DosError Error() const { return error_; }
  std::string_view Step() const { return step_ == nullptr ? std::string_view() : std::string_view(step_); }
  std::string_view File() const { return std::string_view(file_.data(), file_length_); }

  // The host's line on what failed, with its line end; empty on DOS.
  std::string_view Detail() const { return std::string_view(detail_.data(), detail_length_); }
  // Where the host's detail line is written before SetDetailLength.
  std::span<char> DetailRoom() { return std::span<char>(detail_.data(), kDetailBytes); }
  void SetDetailLength(std::size_t n) {
    detail_length_ = static_cast<std::uint16_t>(n < kDetailBytes ? n : kDetailBytes);
  }

 private:
  static constexpr std::uint16_t kNameBytes = AREAROLL_FAILURE_NAME_BYTES;
  static constexpr std::uint16_t kDetailBytes = AREAROLL_FAILURE_DETAIL_BYTES;

  static std::uint16_t Copy(std::string_view text, char* to, std::uint16_t room) {
    std::size_t n = text.size() < room ? text.size() : room;
    for (std::size_t i = 0; i < n; ++i) to[i] = text[i];
    return static_cast<std::uint16_t>(n);
  }

  DosError error_ = DosError::None;
  const char* step_ = nullptr;
  std::array<char, kNameBytes> file_;  // only its first file_length_ bytes are read
  std::uint16_t file_length_ = 0;
  std::array<char, kDetailBytes> detail_;
  std::uint16_t detail_length_ = 0;
};

}  // namespace dos
