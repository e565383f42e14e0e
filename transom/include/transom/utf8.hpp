#pragma once
// UTF-8: the well-formedness check that the URL parser, the address rules and the bridge share,
// and the repair that makes a system's byte string a Unicode text.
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

}  // namespace transom
