/*
 * Parses a timestamp of the form YYYY-MM-DD, one separator, hh:mm:ss, an optional fraction and
 * then Z or ±hh:mm into a DateTime, or returns a message that names the failing part and, for most
 * errors, its offset. A Reader walks the text from left to right. Each field is read at a fixed
 * width and range-checked before the next separator, so the first error found is the one reported.
 * A leap second is accepted only where it falls at 23:59 UTC.
 */
#include "brimvale/update/datetime.hpp"

namespace brimvale::update {
namespace {

using Fail = std::unexpected<std::string>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gregorian rule: 2000 is a leap year and 1900 is not.
bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; the parser range-checks the month before it asks for the month's length.
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}
  // Reads exactly `width` digits.
  std::expected<int, std::string> digits(int width, const char* what) {
    int v = 0;
    for (int i = 0; i < width; ++i) {
      // Running out of text or meeting a non-digit fails with the offset where a digit was
      // expected.
      if (p_ >= t_.size() || !is_digit(t_[p_])) return Fail(std::string("the ") + what + " must be " +
                                                            std::to_string(width) + " digits (at offset " +
                                                            std::to_string(p_) + ")");
      v = v * 10 + (t_[p_++] - '0');
    }
    return v;
  }
  std::expected<void, std::string> literal(char c, const char* where) {
    if (p_ >= t_.size() || t_[p_] != c)
      return Fail(std::string("expected '") + c + "' " + where + " (at offset " + std::to_string(p_) + ")");
    ++p_;
    return {};
  }
  bool at_end() const { return p_ >= t_.size(); }
  // No bounds check is done here; every caller tests at_end first.
  char peek() const { return t_[p_]; }
  void skip() { ++p_; }
  std::size_t pos() const { return p_; }

 private:
  std::string_view t_;
  std::size_t p_ = 0;
};

}  // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
  Reader r(text);
  DateTime d;
  auto range = [](int v, int lo, int hi, const char* what) -> std::expected<int, std::string> {
    if (v < lo || v > hi)
      return Fail(std::string("the ") + what + " " + std::to_string(v) + " is out of range");
    return v;
  };
// On success the value is stored in dst; on failure parse_rfc3339 itself returns the Reader's
// message.
#define BV_TRY(dst, expr)            \
  do {                               \
    auto r_ = (expr);                \
    if (!r_) return Fail(r_.error()); \
    dst = *r_;                       \
  } while (0)
#define BV_TRY_VOID(expr)            \
  do {                               \
    auto r_ = (expr);                \
    if (!r_) return Fail(r_.error()); \
  } while (0)

  BV_TRY(d.year, r.digits(4, "year"));
  BV_TRY_VOID(r.literal('-', "after the year"));
  BV_TRY(d.month, r.digits(2, "month"));
  BV_TRY(d.month, range(d.month, 1, 12, "month"));
  BV_TRY_VOID(r.literal('-', "after the month"));
  BV_TRY(d.day, r.digits(2, "day"));
  // The day is checked against the month's real length, so day 29 of month 02 passes only in a
  // leap year.
  if (d.day < 1 || d.day > days_in_month(d.year, d.month))
    return Fail("the day " + std::to_string(d.day) + " does not exist in " + std::to_string(d.year) + "-" +
                (d.month < 10 ? "0" : "") + std::to_string(d.month));
  if (r.at_end()) return Fail("the time is missing");
  // Any single ASCII byte is taken as the separator, not only 'T'; a byte of 0x80 or above is
  // refused.
  if (static_cast<unsigned char>(r.peek()) >= 0x80) return Fail("the separator between date and time is not ASCII");
  r.skip();
  BV_TRY(d.hour, r.digits(2, "hour"));
  BV_TRY(d.hour, range(d.hour, 0, 23, "hour"));
  BV_TRY_VOID(r.literal(':', "after the hour"));
  BV_TRY(d.minute, r.digits(2, "minute"));
  BV_TRY(d.minute, range(d.minute, 0, 59, "minute"));
  BV_TRY_VOID(r.literal(':', "after the minute"));
  BV_TRY(d.second, r.digits(2, "second"));
  // 60 is let through for a leap second; whether it is possible is decided at the end, once the
  // offset is known.
  BV_TRY(d.second, range(d.second, 0, 60, "second"));
  if (!r.at_end() && r.peek() == '.') {
    r.skip();
    std::size_t start = r.pos();
    std::uint32_t ns = 0;
    int counted = 0;
    while (!r.at_end() && is_digit(r.peek())) {
      // Digits past the ninth are consumed but dropped, which truncates the fraction to
      // nanoseconds.
      if (counted < 9) {
        ns = ns * 10 + static_cast<std::uint32_t>(r.peek() - '0');
        ++counted;
      }
      r.skip();
    }
    if (r.pos() == start) return Fail("the fraction of a second has no digits");
    // Scales the fraction to nanoseconds: ".5" leaves ns 5 with counted 1, and eight more
    // multiplications by ten give 500000000.
    for (; counted < 9; ++counted) ns *= 10;
    d.nanosecond = ns;
  }
  if (r.at_end()) return Fail("the UTC offset is missing");
  char o = r.peek();
  if (o == 'Z' || o == 'z') {
    r.skip();
    d.offset_minutes = 0;
  } else if (o == '+' || o == '-') {
    r.skip();
    int oh = 0, om = 0;
    BV_TRY(oh, r.digits(2, "offset hour"));
    BV_TRY(oh, range(oh, 0, 23, "offset hour"));
    BV_TRY_VOID(r.literal(':', "in the UTC offset"));
    BV_TRY(om, r.digits(2, "offset minute"));
    BV_TRY(om, range(om, 0, 59, "offset minute"));
    // For example, -05:30 gives -330 minutes.
    d.offset_minutes = (o == '-' ? -1 : 1) * (oh * 60 + om);
  } else {
    return Fail("the UTC offset must be 'Z' or start with '+' or '-' (at offset " + std::to_string(r.pos()) + ")");
  }
  if (!r.at_end()) return Fail("unexpected trailing characters (at offset " + std::to_string(r.pos()) + ")");
#undef BV_TRY
#undef BV_TRY_VOID
  if (d.second == 60) {
    // Converts the local minute of the day to UTC and wraps it into 0 to 1439: 00:59 at +01:00
    // gives 59 - 60 = -1, which wraps to 1439, that is 23:59 UTC.
    int utc = ((d.hour * 60 + d.minute - d.offset_minutes) % 1440 + 1440) % 1440;
    if (utc != 23 * 60 + 59) return Fail("a leap second is only possible at 23:59 UTC");
  }
  return d;
}

}  // namespace brimvale::update
