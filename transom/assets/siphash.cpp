// SipHash (Aumasson, Bernstein) with the number of compression and finalization rounds as
// parameters, in its 64-bit and its 128-bit output forms.
#include "transom/assets.hpp"

namespace transom {
namespace {

// Rotates left by b bits; every caller passes b between 13 and 32, so neither shift reaches 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four 64-bit words of SipHash state: absorb seeds them from the key, round mixes them in
// place, and fold gives one 64-bit output word.
struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void rounds(unsigned n) {
    for (unsigned i = 0; i < n; ++i) round();
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Reads eight bytes as a little-endian word, so the bytes 01 00 00 00 00 00 00 00 give 1 on any
// host.
std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
  return x;
}

// Initialises the state and absorbs the whole message, its length byte included.
SipState absorb(unsigned c, std::uint64_t k0, std::uint64_t k1, bool wide,
                std::span<const std::uint8_t> m) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  if (wide) s.v1 ^= 0xee;
  // The length rounded down to a multiple of 8: a 13-byte message absorbs one whole word in the
  // loop and its last 5 bytes in the final word.
  const std::size_t whole = m.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t w = load_le64(m.data() + i);
    s.v3 ^= w;
    s.rounds(c);
    s.v0 ^= w;
  }
  // The final word carries the message length modulo 256 in its top byte and the leftover bytes
  // below it, lowest first.
  std::uint64_t last = static_cast<std::uint64_t>(m.size() & 0xff) << 56;
  for (std::size_t i = whole; i < m.size(); ++i) {
    last |= static_cast<std::uint64_t>(m[i]) << (8 * (i - whole));
  }
  s.v3 ^= last;
  s.rounds(c);
  s.v0 ^= last;
  return s;
}

}  // namespace

// The 128-bit form is two folds with a second run of d finalization rounds between them; the first
// fold becomes h1 and the second h2.
SipHash128 siphash_128(unsigned c, unsigned d, std::uint64_t k0, std::uint64_t k1,
                       std::span<const std::uint8_t> message) {
  SipState s = absorb(c, k0, k1, true, message);
  s.v2 ^= 0xee;
  s.rounds(d);
  SipHash128 out;
  out.h1 = s.fold();
  s.v1 ^= 0xdd;
  s.rounds(d);
  out.h2 = s.fold();
  return out;
}

std::uint64_t siphash_64(unsigned c, unsigned d, std::uint64_t k0, std::uint64_t k1,
                         std::span<const std::uint8_t> message) {
  SipState s = absorb(c, k0, k1, false, message);
  s.v2 ^= 0xff;
  s.rounds(d);
  return s.fold();
}

PerfectHashes perfect_hash_of(std::uint64_t hash_key, std::string_view text) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // One compression round and three finalization rounds with a zero first key word; the three
  // 32-bit results are the upper and lower halves of h1 and the lower half of h2.
  const SipHash128 h = siphash_128(1, 3, 0, hash_key, bytes);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

}  // namespace transom
