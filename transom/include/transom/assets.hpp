#pragma once
// The embedded asset table: web pages compiled into the program as Brotli-compressed constant
// data, found through a perfect-hash map keyed by request path, and served on the local asset
// protocol. Everything here reads constant data only; every function may be called from any
// thread at the same time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace transom {

class Application;

// ---- SipHash -----------------------------------------------------------------------------------

// SipHash-c-d with key (k0, k1): `compression_rounds` rounds a message word, `finalization_rounds`
// in the finalization. The asset map uses c = 1, d = 3 with the 128-bit output.
struct SipHash128 {
  std::uint64_t h1 = 0;  // the first output half (output bytes 0..7, little-endian)
  std::uint64_t h2 = 0;  // the second output half (output bytes 8..15)
  bool operator==(const SipHash128&) const = default;
};

SipHash128 siphash_128(unsigned compression_rounds, unsigned finalization_rounds, std::uint64_t k0,
                       std::uint64_t k1, std::span<const std::uint8_t> message);
std::uint64_t siphash_64(unsigned compression_rounds, unsigned finalization_rounds,
                         std::uint64_t k0, std::uint64_t k1,
                         std::span<const std::uint8_t> message);

// ---- perfect-hash map --------------------------------------------------------------------------

struct DisplacementPair {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

template <typename V>
struct PerfectHashEntry {
  std::string_view key;
  V value;
};

// A perfect-hash map over constant data: it borrows its pairs and entries and owns nothing, so
// copying or moving it copies three small members.
template <typename V>
struct PerfectHashMap {
  std::span<const DisplacementPair> displacements;
  std::span<const PerfectHashEntry<V>> entries;
  std::uint64_t key = 0;
};

struct PerfectHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
  bool operator==(const PerfectHashes&) const = default;
};

// SipHash-1-3-128 of the text's bytes with key halves (0, hash_key); g = upper half of h1,
// f1 = lower half of h1, f2 = lower half of h2.
PerfectHashes perfect_hash_of(std::uint64_t hash_key, std::string_view text);

// The value stored under `key`, or nullptr. One hash and one comparison: the key picks its pair,
// the pair picks its entry, and only that entry's key is compared (byte for byte).
template <typename V>
const V* perfect_hash_find(const PerfectHashMap<V>& map, std::string_view key) {
  // A map without pairs (or without entries) answers nothing, and hashes nothing.
  if (map.displacements.empty() || map.entries.empty()) return nullptr;
  const PerfectHashes h = perfect_hash_of(map.key, key);
  const DisplacementPair& pair = map.displacements[h.g % map.displacements.size()];
  const std::uint32_t slot = pair.d1 * h.f1 + pair.d2 + h.f2;  // wraps modulo 2^32
  const PerfectHashEntry<V>& entry = map.entries[slot % map.entries.size()];
  return entry.key == key ? &entry.value : nullptr;
}

// ---- the asset table ---------------------------------------------------------------------------

enum class CspHashKind : std::uint8_t { script = 0, style = 1 };

// One content-security-policy source hash of a page ("sha256-..."): script hashes go to the
// policy's "script-src", style hashes to its "style-src".
struct CspHash {
  CspHashKind kind = CspHashKind::script;
  std::string_view text;
  bool operator==(const CspHash&) const = default;
};

using StoredBytes = std::span<const std::uint8_t>;

// The table itself: constant data only, nothing to release.
struct AssetTable {
  PerfectHashMap<StoredBytes> asset_map;            // path -> Brotli-compressed bytes
  std::span<const CspHash> global_hashes;           // hashes of every page
  PerfectHashMap<std::span<const CspHash>> page_hashes;  // page path -> hashes of that page
};

// One (path, stored bytes) pair of `asset_entries`, both borrowed from the table.
struct AssetEntry {
  std::string_view key;
  StoredBytes bytes;
};

// Set-up: called once while the application is set up. It does nothing.
void asset_setup(const AssetTable& table, Application& app);

// The decoded bytes of the asset stored under `key`, in a buffer of the caller's own; nothing when
// the key is not in the table or its stored bytes are not one complete Brotli stream.
std::optional<std::vector<std::uint8_t>> asset_lookup(const AssetTable& table,
                                                      std::string_view key);

// Every entry of the asset map in stored order, still compressed.
std::vector<AssetEntry> asset_entries(const AssetTable& table);

// The global hashes, then those of the page `page_key` (if it has any).
std::vector<CspHash> asset_csp_hashes(const AssetTable& table, std::string_view page_key);

// The four operations, in the order in which the application context keeps them.
struct AssetOps {
  void (*setup)(const AssetTable&, Application&);
  std::optional<std::vector<std::uint8_t>> (*lookup)(const AssetTable&, std::string_view);
  std::vector<AssetEntry> (*entries)(const AssetTable&);
  std::vector<CspHash> (*csp_hashes)(const AssetTable&, std::string_view);
};

extern const AssetOps embedded_asset_ops;

// The table in a heap allocation of its own beside its operations; the application context owns
// it. Releasing it frees the allocation and nothing else.
struct EmbeddedAssets {
  AssetTable table;
  const AssetOps* ops = &embedded_asset_ops;

  void setup(Application& app) const { ops->setup(table, app); }
  std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const {
    return ops->lookup(table, key);
  }
  std::vector<AssetEntry> entries() const { return ops->entries(table); }
  std::vector<CspHash> csp_hashes(std::string_view page_key) const {
    return ops->csp_hashes(table, page_key);
  }
};

std::unique_ptr<EmbeddedAssets> box_assets(AssetTable table);

// ---- the local asset protocol ------------------------------------------------------------------

// The keys to try, in order, for the path of a request on the local asset protocol: the path with
// one trailing "/" removed and percent-escapes decoded ("index.html" when nothing is left), made
// absolute, split at "/" and joined again without empty parts, "." parts or ".." parts (a ".."
// takes back the part before it and never climbs above the root); then the key, the key followed
// by ".html", the key followed by "/index.html" and last "/index.html", without repeats.
std::vector<std::string> asset_candidate_keys(std::string_view request_path);

struct ServedAsset {
  std::string key;                  // the key that was found
  std::vector<std::uint8_t> bytes;  // its decoded bytes
};

// The first candidate key of `request_path` that the table has, with its decoded bytes; nothing
// when none is found (the request then fails).
std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets,
                                       std::string_view request_path);

// The media type of an asset by its key's extension (ASCII case ignored); "text/html" for ".html",
// "application/octet-stream" for anything unknown.
std::string_view asset_mime_type(std::string_view key);

}  // namespace transom
