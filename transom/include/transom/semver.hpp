#pragma once
// Semantic versions: the strict parser, the writer and the total order the program uses.
//
// The order goes one step beyond Semantic Versioning 2.0.0: after the numbers and the pre-release,
// build metadata counts too, so 1.0.2+1 ranks above 1.0.2 and two versions are equal only when
// all five parts are equal.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace transom {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when there is none
  std::vector<std::string> build;  // build-metadata identifiers, empty when there is none

  // "major.minor.patch[-pre][+build]"
  std::string to_string() const;

  bool operator==(const SemanticVersion&) const = default;
  std::strong_ordering operator<=>(const SemanticVersion& other) const;
};

// Reads exactly one semantic version: no blank, no leading "v", nothing before or after it.
// Numbers have no leading zero and fit 64 bits; pre-release identifiers of digits only have no
// leading zero; build identifiers may have them. The error is a sentence naming the fault.
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

// The text with every leading small letter "v" removed ("vv1.2.3" -> "1.2.3"; "V1.2.3" stays).
std::string_view strip_leading_v(std::string_view text);

// The differs rule: true when the two versions differ in the major, minor or patch number, in the
// pre-release or in the build metadata.
inline bool versions_differ(const SemanticVersion& a, const SemanticVersion& b) { return !(a == b); }

}  // namespace transom
