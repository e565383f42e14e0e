#pragma once
// RFC 3339 date-times, checked strictly: "YYYY-MM-DD", one separating ASCII character (T, t, a
// blank or any other), "hh:mm:ss", an optional fraction of one or more digits (the first nine
// count), then "Z", "z" or "+hh:mm" / "-hh:mm". Nothing may follow. A leap second (second 60) is
// taken only where it can occur: at 23:59 UTC.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brimvale::update {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC, as written
  bool operator==(const DateTime&) const = default;
};

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace brimvale::update
