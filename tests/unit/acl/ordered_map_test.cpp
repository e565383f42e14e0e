/*
 * Tests OrderedMap, a string-keyed map that always iterates in plain byte order, whatever the
 * insertion order. insert returns an empty optional for a new key. For a present key it replaces
 * the value, returns the earlier one and keeps the stored key bytes. find returns a pointer that
 * is null unless the whole key matches.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transom/ordered_map.hpp"

namespace {

std::vector<std::string> keys_of(const transom::OrderedMap<int>& m) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) keys.push_back(k);
  return keys;
}

TEST(OrderedMap, IteratesInByteOrderWhateverTheInsertOrder) {
  const std::vector<std::vector<std::string>> orders = {
      {"allow-resolve-directory", "allow-resolve", "deny-x", "\xC3\xA9", "Z", "allow-"},
      {"\xC3\xA9", "allow-", "Z", "deny-x", "allow-resolve", "allow-resolve-directory"},
  };
  // A proper prefix first; upper case before lower case; a byte >= 0x80 after every ASCII byte.
  const std::vector<std::string> expected = {"Z", "allow-", "allow-resolve", "allow-resolve-directory", "deny-x",
                                             "\xC3\xA9"};
  for (const auto& order : orders) {
    transom::OrderedMap<int> m;
    // Every key is new, so each insert returns an empty optional.
    for (const auto& k : order) EXPECT_FALSE(m.insert(k, 1).has_value()) << k;
    EXPECT_EQ(keys_of(m), expected);
  }
}

TEST(OrderedMap, InsertOfAPresentKeyReplacesAndHandsBackTheEarlierValue) {
  transom::OrderedMap<std::string> m;
  EXPECT_FALSE(m.insert("allow-new", "first").has_value());
  EXPECT_FALSE(m.insert("deny-new", "other").has_value());
  // Keeps the address of the stored key's bytes, to show that replacing the value does not replace
  // the key string.
  const char* stored_key = m.begin()->first.data();
  auto earlier = m.insert("allow-new", "second");
  ASSERT_TRUE(earlier.has_value());
  EXPECT_EQ(*earlier, "first");
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(*m.find("allow-new"), "second");
  EXPECT_EQ(m.begin()->first.data(), stored_key);  // the stored key text stays
  // Neither a prefix nor an extension of a stored key is found.
  EXPECT_EQ(m.find("allow-ne"), nullptr);
  EXPECT_EQ(m.find("allow-new-"), nullptr);
}

}  // namespace
