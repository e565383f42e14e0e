#pragma once
// UTF-8: the well-formedness check that the URL parser, the address rules and the bridge share,
// the repair that makes a system's byte string a Unicode text, and the cut that bounds a text
// shown to the user.
#include <cstddef>
#include <string>
#include <string_view>

namespace transom {

// True when the bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 with every invalid sequence (each maximal ill-formed subpart) replaced by
// U+FFFD; valid input comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// The well-formed sequence that starts `text`: its length (1 to 4), with its code point in `cp`;
// 0 when `text` is empty or does not start with a well-formed sequence.
std::size_t decode_utf8(std::string_view text, char32_t& cp);

// `text` cut to at most `max_chars` characters: a longer text keeps its first `max_chars` - 1
// characters and ends with "…" (U+2026), so that the cut shows; a text within the bound comes
// back unchanged. A character is one well-formed sequence, and each byte of an ill-formed one
// counts as one character, so the cut never falls inside a well-formed sequence.
std::string cut_utf8(std::string_view text, std::size_t max_chars);

}  // namespace transom
