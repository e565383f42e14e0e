// The strict JSON reader on any bytes, with the default options and with the loosest and
// strictest switches: it accepts or refuses with a message, and what it accepts writes out as
// text it reads back to the same value. Keeping repeated names changes what is kept, never
// whether the text is taken.
#include "fuzz_check.hpp"
#include "transom/strict_json.hpp"

namespace {

template <class Json>
void check(const std::expected<Json, transom::JsonReadError>& r, const transom::JsonReadOptions& options) {
  if (!r) {
    FUZZ_CHECK(!r.error().message().empty());
    return;
  }
  const std::string text = r->dump();
  auto again = transom::parse_strict_json(text, options);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->dump() == nlohmann::json(*r).dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = brimvale::fuzz::as_text(data, size);
  const transom::JsonReadOptions plain;
  const transom::JsonReadOptions loose{.max_depth = 16, .refuse_duplicate_keys = false, .allow_bom = true};
  const transom::JsonReadOptions exact{.max_depth = 4, .refuse_inexact_integers = true};
  check(transom::parse_strict_json(text, plain), plain);
  check(transom::parse_strict_ordered_json(text, plain), plain);
  check(transom::parse_strict_json(text, exact), exact);
  auto l = transom::parse_strict_json(text, loose);
  if (!l) FUZZ_CHECK(!l.error().message().empty());
  transom::JsonReadOptions keep = loose;
  keep.keep_duplicate_keys = true;
  auto k = transom::parse_strict_ordered_json(text, keep);
  FUZZ_CHECK(k.has_value() == l.has_value());
  return 0;
}
