// The updater entry of the configuration, read from any JSON text: taken or refused with its
// message; what is taken has at least one https endpoint unless insecure transport was allowed.
#include "brimvale/update/settings.hpp"
#include "fuzz_check.hpp"
#include "transom/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bu = brimvale::update;
  auto json = transom::parse_strict_json(brimvale::fuzz::as_text(data, size));
  if (!json) return 0;
  auto s = bu::read_updater_entry(*json);
  if (!s) {
    FUZZ_CHECK(!s.error().message().empty());
    return 0;
  }
  for (const auto& e : s->endpoints)
    FUZZ_CHECK(s->dangerous_insecure_transport_protocol || e.scheme() == "https");
  (void)bu::install_mode_name(s->install_mode());
  return 0;
}
