/*
 * Decodes and encodes standard Base64 with the "+" and "/" alphabet. Decoding first makes one pass
 * that checks symbols, where the "=" fill stands and the spare bits of the last symbol, and only
 * then builds bytes from the checked symbols. A final partial group must be completed with "="
 * fill. Encoding always writes the fill.
 */
#include "transom/base64.hpp"

#include <array>

namespace transom {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;

// Maps each byte to its six-bit value and marks every byte outside the alphabet, "=" included, as
// invalid.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = invalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto table = make_table();

}  // namespace

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  std::size_t symbols = 0;
  std::size_t first_pad = std::string_view::npos;
  bool surplus_pad = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      // The place within the four-symbol group, counting earlier fill symbols: for "QQ===" the
      // third "=" lands at 0 and is flagged as surplus.
      std::size_t in_group = (symbols + (first_pad == std::string_view::npos ? 0 : i - first_pad)) % 4;
      if (first_pad == std::string_view::npos) {
        // Fill may start only in the third or fourth place of a group, so "Q===" fails at offset
        // 1.
        if (in_group < 2) return std::unexpected(Base64Error{Base64ErrorKind::InvalidSymbol, c, i, 0});
        first_pad = i;
      } else if (in_group < 2) {
        surplus_pad = true;  // more fill than the group has room for
      }
      continue;
    }
    if (table[c] == invalid) return std::unexpected(Base64Error{Base64ErrorKind::InvalidSymbol, c, i, 0});
    if (first_pad != std::string_view::npos)  // data after the fill: the fill is out of place
      return std::unexpected(Base64Error{Base64ErrorKind::InvalidSymbol, '=', first_pad, 0});
    ++symbols;
  }
  std::size_t pads = first_pad == std::string_view::npos ? 0 : text.size() - first_pad;
  // A lone symbol in the last group holds only six bits, too few for a byte.
  if (symbols % 4 == 1) return std::unexpected(Base64Error{Base64ErrorKind::InvalidLength, 0, 0, symbols});
  // Fill is mandatory: "QQ" with no "=" fails here, as does "QQ=".
  if (surplus_pad || (symbols + pads) % 4 != 0) return std::unexpected(Base64Error{Base64ErrorKind::InvalidPadding});

  std::size_t rest = symbols % 4;
  if (rest != 0) {
    unsigned char last = static_cast<unsigned char>(text[symbols - 1]);
    // Two symbols carry 12 bits for one byte and three carry 18 bits for two; the unused low 4 or
    // 2 bits of the last symbol must be zero, so "QR==" fails while "QQ==" decodes to one byte.
    std::uint8_t spare_mask = rest == 2 ? 0x0F : 0x03;
    if (table[last] & spare_mask)
      return std::unexpected(Base64Error{Base64ErrorKind::InvalidLastSymbol, last, symbols - 1, 0});
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    std::uint32_t v = (std::uint32_t(table[static_cast<unsigned char>(text[i])]) << 18) |
                      (std::uint32_t(table[static_cast<unsigned char>(text[i + 1])]) << 12) |
                      (std::uint32_t(table[static_cast<unsigned char>(text[i + 2])]) << 6) |
                      std::uint32_t(table[static_cast<unsigned char>(text[i + 3])]);
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  // The partial group yields one byte from two symbols or two bytes from three.
  if (rest >= 2) {
    std::uint32_t v = (std::uint32_t(table[static_cast<unsigned char>(text[i])]) << 18) |
                      (std::uint32_t(table[static_cast<unsigned char>(text[i + 1])]) << 12);
    if (rest == 3) v |= std::uint32_t(table[static_cast<unsigned char>(text[i + 2])]) << 6;
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (rest == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return std::uint32_t(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // A one-byte tail becomes two symbols and "==", and a two-byte tail becomes three symbols and
  // one "=": "M" encodes as "TQ==".
  if (rest) {
    std::uint32_t v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The symbol is printed as its numeric byte value, so a stray "=" reads "Invalid symbol 61, offset
// 3."
std::string Base64Error::message() const {
  switch (kind) {
    case Base64ErrorKind::InvalidSymbol:
      return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
    case Base64ErrorKind::InvalidLength: return "Invalid input length: " + std::to_string(length);
    case Base64ErrorKind::InvalidLastSymbol:
      return "Invalid last symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
    case Base64ErrorKind::InvalidPadding: return "Invalid padding";
  }
  // Reached only for a kind value outside the four listed.
  return "Invalid padding";
}

}  // namespace transom
