// The splash page's table is made at start-up the way the generator makes it (filled, Brotli
// quality 11), then looked up over and over.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "assets_emit.hpp"
#include "transom/assets.hpp"

namespace {

struct SplashTable {
  SplashTable() {
    std::ifstream in(ASSETS_BENCH_TEMPLATE, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " ASSETS_BENCH_TEMPLATE);
    std::ostringstream text;
    text << in.rdbuf();
    page = brimvale::contextgen::fill_splash_page(text.str(), "https://brimvale.example.com");
    stored = brimvale::contextgen::brotli_compress(page);
    entries[0] = {"/index.html", stored};
    table = {{pairs, entries, 0xE207DE9EB6020399ULL}, {}, {{}, {}, 0xE207DE9EB6020399ULL}};
  }
  std::string page;
  std::vector<std::uint8_t> stored;
  std::array<transom::DisplacementPair, 1> pairs{{{0, 0}}};
  std::array<transom::PerfectHashEntry<transom::StoredBytes>, 1> entries;
  transom::AssetTable table;
};

const SplashTable& splash() {
  static const SplashTable s;
  return s;
}

void BM_AssetLookupSplashPage(benchmark::State& state) {
  const auto& s = splash();
  for (auto _ : state) {
    auto page = transom::asset_lookup(s.table, "/index.html");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.page.size()));
}
BENCHMARK(BM_AssetLookupSplashPage);

// The floor for the look-up: libbrotlidec's one-shot decoder into a buffer of the right size.
void BM_BrotliOneShotDecode(benchmark::State& state) {
  const auto& s = splash();
  std::vector<std::uint8_t> out(s.page.size());
  for (auto _ : state) {
    std::size_t size = out.size();
    const auto r = BrotliDecoderDecompress(s.stored.size(), s.stored.data(), &size, out.data());
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.page.size()));
}
BENCHMARK(BM_BrotliOneShotDecode);

void BM_PerfectHashFind(benchmark::State& state) {
  const auto& s = splash();
  for (auto _ : state) {
    const auto* value = transom::perfect_hash_find(s.table.asset_map, "/index.html");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_PerfectHashFind);

// A request for the root: the path mapping, then the first candidate found and decoded.
void BM_ServeRoot(benchmark::State& state) {
  const auto assets = transom::box_assets(splash().table);
  for (auto _ : state) {
    auto served = transom::serve_asset(*assets, "/");
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(BM_ServeRoot);

}  // namespace
