// Semantic versions on any bytes: what the parser takes writes back to exactly its text, and the
// order is reflexive and agrees with equality.
#include "fuzz_check.hpp"
#include "transom/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = brimvale::fuzz::as_text(data, size);
  // Two versions from one input: split at the first blank, which no version contains.
  const auto cut = text.find(' ');
  const auto first = text.substr(0, cut);
  const auto second = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);

  auto a = transom::parse_version(transom::strip_leading_v(first));
  auto b = transom::parse_version(second);
  if (!a) FUZZ_CHECK(!a.error().empty());
  if (!b) FUZZ_CHECK(!b.error().empty());
  if (a) {
    FUZZ_CHECK(a->to_string() == transom::strip_leading_v(first));
    FUZZ_CHECK((*a <=> *a) == std::strong_ordering::equal);
  }
  if (a && b) {
    const auto ab = *a <=> *b;
    const auto ba = *b <=> *a;
    FUZZ_CHECK((ab == std::strong_ordering::equal) == (*a == *b));
    FUZZ_CHECK((ab < 0) == (ba > 0));
    FUZZ_CHECK(transom::versions_differ(*a, *b) == (ab != 0));
  }
  return 0;
}
