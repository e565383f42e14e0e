#pragma once
// A map from text keys to values, kept in the byte order of its keys: the first differing byte
// decides, and a key that is a proper prefix of another comes first. Iteration follows that
// order whatever the order of insertion.
//
// The maps of the permission catalog and of the access rules are built once, in ascending key
// order, and only read afterwards; a sorted vector serves that best (appending is the common
// insert, a look-up is one binary search over contiguous keys).
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace transom {

template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  // Adds `key` with `value` when the key is absent and gives back nothing. When the key is
  // present, the stored key text stays, the value is replaced, and the earlier value is given back.
  std::optional<V> insert(std::string key, V value) {
    auto at = lower_bound(key);
    if (at != entries_.end() && std::string_view(at->first) == std::string_view(key)) {
      std::optional<V> earlier(std::move(at->second));
      at->second = std::move(value);
      return earlier;
    }
    entries_.emplace(at, std::move(key), std::move(value));
    return std::nullopt;
  }

  const V* find(std::string_view key) const {
    auto at = lower_bound(key);
    if (at != entries_.end() && std::string_view(at->first) == key) return &at->second;
    return nullptr;
  }

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  // std::string_view compares through char_traits<char>, which orders as unsigned bytes.
  auto lower_bound(std::string_view key) {
    // Built in ascending order: the new key usually belongs at the end.
    if (entries_.empty() || std::string_view(entries_.back().first) < key) return entries_.end();
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, std::string_view k) { return std::string_view(e.first) < k; });
  }
  auto lower_bound(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, std::string_view k) { return std::string_view(e.first) < k; });
  }

  std::vector<value_type> entries_;
};

}  // namespace transom
