// The four operations of the embedded asset table and its box.
#include <brotli/decode.h>

#include "transom/assets.hpp"

namespace transom {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// The whole of `stored` decoded as exactly one Brotli stream, or nothing: a decoder error, input
// that ends before the stream does, and bytes left over after the stream's end all give nothing.
std::optional<std::vector<std::uint8_t>> decode_brotli(StoredBytes stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stored.size());
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  for (;;) {
    std::size_t available_out = 0;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(decoder.get())) {
      std::size_t size = 0;
      const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
      out.insert(out.end(), chunk, chunk + size);
    }
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input was given: cut short
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace

void asset_setup(const AssetTable&, Application&) {}

std::optional<std::vector<std::uint8_t>> asset_lookup(const AssetTable& table,
                                                      std::string_view key) {
  const StoredBytes* stored = perfect_hash_find(table.asset_map, key);
  if (!stored) return std::nullopt;
  return decode_brotli(*stored);
}

std::vector<AssetEntry> asset_entries(const AssetTable& table) {
  std::vector<AssetEntry> out;
  out.reserve(table.asset_map.entries.size());
  for (const auto& e : table.asset_map.entries) out.push_back({e.key, e.value});
  return out;
}

std::vector<CspHash> asset_csp_hashes(const AssetTable& table, std::string_view page_key) {
  std::vector<CspHash> out(table.global_hashes.begin(), table.global_hashes.end());
  if (const auto* page = perfect_hash_find(table.page_hashes, page_key)) {
    out.insert(out.end(), page->begin(), page->end());
  }
  return out;
}

const AssetOps embedded_asset_ops{&asset_setup, &asset_lookup, &asset_entries, &asset_csp_hashes};

std::unique_ptr<EmbeddedAssets> box_assets(AssetTable table) {
  return std::make_unique<EmbeddedAssets>(EmbeddedAssets{table, &embedded_asset_ops});
}

}  // namespace transom
