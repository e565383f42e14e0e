#pragma once
// Base64 with the standard alphabet (RFC 4648), decoded strictly: whole groups of four characters,
// "=" only as the fill at the end and exactly as the length requires, spare bits of the last
// character zero, no blank, line break or any other character.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "brimvale/update/errors.hpp"

namespace brimvale::update {

// Faults are found in this order: a character outside the alphabet or "=" out of place (the
// first one, left to right), a last group of a single character, missing or surplus fill, a last
// character whose spare bits are not zero.
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

// Standard alphabet, with "=" fill.
std::string base64_encode(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace brimvale::update
