// A byte string of fixed capacity that lives in place, for names and lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace dos {

template <std::uint16_t Capacity>
class FixedText {
 public:
  constexpr FixedText() = default;
  constexpr explicit FixedText(std::string_view s) { Append(s); }

  // Appends s; false, and nothing appended, when it would not fit.
  constexpr bool Append(std::string_view s) {
    if (s.size() > static_cast<std::size_t>(Capacity - length_)) return false;
    std::copy(s.begin(), s.end(), bytes_ + length_);
    length_ = static_cast<std::uint16_t>(length_ + s.size());
    bytes_[length_] = '\0';
    return true;
  }
  constexpr bool Append(char c) { return Append(std::string_view(&c, 1)); }
  constexpr void Clear() {
    length_ = 0;
    bytes_[0] = '\0';
  }
  constexpr std::string_view View() const { return {bytes_, length_}; }
  // Zero-terminated.
  constexpr const char* CStr() const { return bytes_; }
  constexpr std::uint16_t Length() const { return length_; }
  static constexpr std::uint16_t kCapacity = Capacity;

 private:
  char bytes_[Capacity + 1] = {};
  std::uint16_t length_ = 0;
};

// Decimal digits of v, without sign handling beyond a leading '-'.
template <std::uint16_t Capacity>
constexpr bool AppendDecimal(FixedText<Capacity>& out, std::int32_t v) {
  char digits[12];
  std::uint16_t n = 0;
  bool negative = v < 0;
  std::uint32_t u = negative ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10u);
    u /= 10u;
  } while (u != 0);
  if (negative) digits[n++] = '-';
  std::reverse(digits, digits + n);
  return out.Append(std::string_view(digits, n));
}

}  // namespace dos
