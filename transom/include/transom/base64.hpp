#pragma once
// Base64 with the standard alphabet (RFC 4648), decoded strictly: whole groups of four characters,
// "=" only as the fill at the end and exactly as the length requires, spare bits of the last
// character zero, no blank, line break or any other character.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace transom {

// The decoder's error.
enum class Base64ErrorKind { InvalidSymbol, InvalidLength, InvalidLastSymbol, InvalidPadding };
struct Base64Error {
  Base64ErrorKind kind = Base64ErrorKind::InvalidPadding;
  unsigned symbol = 0;     // InvalidSymbol, InvalidLastSymbol: the character code
  std::size_t offset = 0;  // InvalidSymbol, InvalidLastSymbol: position from 0
  std::size_t length = 0;  // InvalidLength: the number of base64 symbols
  // "Invalid symbol S, offset O.", "Invalid input length: N", "Invalid last symbol S, offset O.",
  // "Invalid padding"
  std::string message() const;
  bool operator==(const Base64Error&) const = default;
};

// Faults are found in this order: a character outside the alphabet or "=" out of place (the
// first one, left to right), a last group of a single character, missing or surplus fill, a last
// character whose spare bits are not zero.
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

// Standard alphabet, with "=" fill.
std::string base64_encode(std::string_view bytes);

}  // namespace transom
