#pragma once
// Page texts read without trusting them (private to the bridge): how one is shown on a line of
// the error stream, and how deep a JSON text nests, found without parsing it.
#include <cstddef>
#include <string>
#include <string_view>

namespace transom::bridge {

// `text` fit for one line of the error stream: at most 200 bytes of it, cut on a character
// boundary and followed by "..." when cut; C0 and C1 controls, DEL, quotes and backslashes, the
// line and paragraph separators, the bidirectional overrides and isolates, and bytes that are not
// UTF-8 escaped ("\x1b", "\u2028").
std::string shown(std::string_view text);

// Whether the arrays and objects of the JSON text `text` nest deeper than `limit` levels. One
// pass without recursion, stopping at the first level too deep; strings are skipped with their
// escapes. It does not check the text's grammar: the parser does that afterwards.
bool nests_deeper_than(std::string_view text, std::size_t limit);

}  // namespace transom::bridge
