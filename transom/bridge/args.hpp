/*
 * Helpers that read one member of a command's args object. Each looks the member up through
 * argument, checks its JSON type, and returns either the value or a message from bad_argument
 * naming the command and the argument. fail wraps such a message as a failed InvokeResult for a
 * plug-in to return.
 */
#pragma once
// Reading a page command's arguments (private to the core plug-ins).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transom/plugin.hpp"

namespace transom::bridge {

inline InvokeResult fail(std::string text) { return std::unexpected(nlohmann::json(std::move(text))); }

inline std::string bad_argument(const InvokeRequest& r, std::string_view name, std::string_view what) {
  return r.command + ": the argument \"" + std::string(name) + "\" must be " + std::string(what);
}

// The argument `name`, or nothing when it is absent or null.
inline const nlohmann::json* argument(const InvokeRequest& r, std::string_view name) {
  // When args is not an object, every argument reads as absent.
  if (!r.args.is_object()) return nullptr;
  auto it = r.args.find(name);
  return it == r.args.end() || it->is_null() ? nullptr : &*it;
}

inline std::expected<std::string, std::string> text_argument(const InvokeRequest& r, std::string_view name) {
  const auto* v = argument(r, name);
  if (!v || !v->is_string()) return std::unexpected(bad_argument(r, name, "a text"));
  return v->get<std::string>();
}

inline std::expected<std::optional<std::string>, std::string> optional_text_argument(const InvokeRequest& r,
                                                                                     std::string_view name) {
  const auto* v = argument(r, name);
  // Absent or null gives an empty value, not an error; only a present non-text fails.
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(bad_argument(r, name, "a text"));
  return std::optional<std::string>(v->get<std::string>());
}

inline std::expected<std::vector<std::string>, std::string> texts_argument(const InvokeRequest& r, std::string_view name) {
  const auto* v = argument(r, name);
  if (!v || !v->is_array()) return std::unexpected(bad_argument(r, name, "a list of texts"));
  std::vector<std::string> out;
  for (const auto& item : *v) {
    // One non-text item fails the whole list.
    if (!item.is_string()) return std::unexpected(bad_argument(r, name, "a list of texts"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

inline std::expected<double, std::string> number_argument(const InvokeRequest& r, std::string_view name) {
  const auto* v = argument(r, name);
  if (!v || !v->is_number()) return std::unexpected(bad_argument(r, name, "a number"));
  // Integers are accepted too and returned as double.
  return v->get<double>();
}

}  // namespace transom::bridge
