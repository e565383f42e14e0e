// What the local asset protocol makes of a request path: the table keys to try, the asset served,
// and its media type. The table is constant data, not a folder: a key names nothing outside it,
// so "..", "." and empty parts are folded lexically and only decide which key is asked for.
#include <algorithm>
#include <array>

#include "transom/assets.hpp"
#include "transom/percent.hpp"

namespace transom {
namespace {

// "/" followed by the parts of `path` joined by "/": empty and "." parts dropped, ".." taking
// back the part before it (none at the root). The root itself is "/".
std::string absolute_key(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string key;
  for (const auto part : parts) {
    key += '/';
    key += part;
  }
  return key.empty() ? std::string("/") : key;
}

}  // namespace

std::vector<std::string> asset_candidate_keys(std::string_view request_path) {
  std::string_view raw = request_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = absolute_key(path);
  const std::string dir = key == "/" ? std::string() : key;

  std::vector<std::string> candidates;
  for (std::string c : {key, key + ".html", dir + "/index.html", std::string("/index.html")}) {
    if (std::find(candidates.begin(), candidates.end(), c) == candidates.end()) {
      candidates.push_back(std::move(c));
    }
  }
  return candidates;
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets,
                                       std::string_view request_path) {
  for (auto& key : asset_candidate_keys(request_path)) {
    if (auto bytes = assets.lookup(key)) return ServedAsset{std::move(key), std::move(*bytes)};
  }
  return std::nullopt;
}

std::string_view asset_mime_type(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr std::array<Type, 17> types{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
  }};
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = name.substr(dot + 1);
  for (const auto& t : types) {
    if (std::ranges::equal(ext, t.extension, [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      return t.mime;
    }
  }
  return "application/octet-stream";
}

}  // namespace transom
