#pragma once
// The generator's part for the embedded asset table: fills the splash page's placeholders with the
// service's address, compresses it with Brotli and writes the C++ source of the table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::contextgen {

// The splash page with its placeholders filled:
//   {{SERVICE_URL}}           the origin followed by "/" (where the page's script moves on to)
//   {{SERVICE_URL_NO_SLASH}}  the origin itself (the fallback link)
//   {{SERVICE_HOST}}          the origin's host name, without port (the fallback link's text)
// The origin must be "https://" followed by a host and an optional port, nothing else (no path,
// query, fragment, user info or trailing "/"); otherwise std::invalid_argument. Its characters are
// then all ones that need no escaping in HTML text, attributes or a script's string literal.
std::string fill_splash_page(std::string_view page_template, std::string_view service_origin);

// `data` as one Brotli stream, quality 11. std::runtime_error if the encoder fails.
std::vector<std::uint8_t> brotli_compress(std::string_view data);

// The text of a C++ source file that defines, in namespace brimvale::generated,
//   transom::AssetTable make_asset_table();
// over constant data: one displacement pair (0, 0), one entry "/index.html" holding the filled,
// compressed page, hash key 0xE207DE9EB6020399, no global hashes and an empty page-hash map.
// Throws as `fill_splash_page` and `brotli_compress` do.
std::string emit_asset_table_source(std::string_view page_template,
                                    std::string_view service_origin);

}  // namespace brimvale::contextgen
