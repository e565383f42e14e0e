#pragma once
// The UTF-8 well-formedness check that the URL parser, the address rules and the bridge share.
#include <string_view>

namespace transom {

// True when the bytes are well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace transom
