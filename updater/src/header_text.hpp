#pragma once
// The small text rules of header fields and of the environment's proxy lists (private to the
// HTTPS client): blanks around a value, names and codings without case, comma-separated lists.
#include <string>
#include <string_view>

namespace brimvale::update {

// Without the spaces and tabs around it.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// ASCII letters in lower case; every other byte as it is.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Calls `item` with each item of a comma-separated list, trimmed; empty items are skipped.
template <class Item>
void for_each_list_item(std::string_view list, Item item) {
  while (!list.empty()) {
    const auto comma = list.find(',');
    if (const auto value = trim(list.substr(0, comma)); !value.empty()) item(value);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace brimvale::update
