// The access decision for one page command, and building the whole catalog and authority.
#include <benchmark/benchmark.h>

#include "acl_catalog.hpp"

namespace {

const transom::CommandAuthority& authority() {
  static const transom::CommandAuthority a = std::move(*brimvale::generated::make_command_authority());
  return a;
}

void check_repeatedly(benchmark::State& state, std::string_view key, const transom::CallOrigin& origin) {
  const auto& a = authority();
  for (auto _ : state) {
    auto decided = a.check(key, "main", "main", origin);
    benchmark::DoNotOptimize(decided);
  }
}

// A granted call from local content of the window "main": look-up, one grant, passage.
void BM_CheckLocalGranted(benchmark::State& state) {
  check_repeatedly(state, "plugin:window|is_maximized", transom::CallOrigin::local());
}
BENCHMARK(BM_CheckLocalGranted);

// The remote web application's call: refused, with the refusal text made.
void BM_CheckRemoteRefused(benchmark::State& state) {
  check_repeatedly(state, "plugin:window|is_maximized", transom::CallOrigin::remote("https://app.brimvale.example/"));
}
BENCHMARK(BM_CheckRemoteRefused);

// Classifying the caller's address and deciding, as the bridge does per call.
void BM_ClassifyAndCheck(benchmark::State& state) {
  const auto& a = authority();
  for (auto _ : state) {
    auto decided = a.check("plugin:app|version", "main", "main", transom::classify_origin("transom://localhost/index.html"));
    benchmark::DoNotOptimize(decided);
  }
}
BENCHMARK(BM_ClassifyAndCheck);

// Four threads deciding at once through the authority's lock.
void BM_CheckLocalGrantedThreads(benchmark::State& state) {
  check_repeatedly(state, "plugin:menu|set_as_windows_menu_for_nsapp", transom::CallOrigin::local());
}
BENCHMARK(BM_CheckLocalGrantedThreads)->Threads(4);

// The catalog (13 entries, 354 rules), the 96 grants with their patterns, and the authority.
void BM_BuildCommandAuthority(benchmark::State& state) {
  for (auto _ : state) {
    auto made = brimvale::generated::make_command_authority();
    benchmark::DoNotOptimize(made);
  }
}
BENCHMARK(BM_BuildCommandAuthority)->Unit(benchmark::kMicrosecond);

}  // namespace
