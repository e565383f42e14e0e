#pragma once
// UTF-8 repair: a system's byte string made a Unicode text.
#include <string>
#include <string_view>

namespace transom {

// `bytes` as UTF-8 with every invalid sequence (each maximal ill-formed subpart) replaced by
// U+FFFD; valid input comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace transom
