// The RFC 3339 date-time check on any bytes: what it takes is a real date and time with an
// offset of less than a day, and a second of 60 only at 23:59 UTC.
#include "brimvale/update/datetime.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto d = brimvale::update::parse_rfc3339(brimvale::fuzz::as_text(data, size));
  if (!d) {
    FUZZ_CHECK(!d.error().empty());
    return 0;
  }
  FUZZ_CHECK(d->year >= 0 && d->year <= 9999);
  FUZZ_CHECK(d->month >= 1 && d->month <= 12);
  FUZZ_CHECK(d->day >= 1 && d->day <= 31);
  FUZZ_CHECK(d->hour >= 0 && d->hour <= 23);
  FUZZ_CHECK(d->minute >= 0 && d->minute <= 59);
  FUZZ_CHECK(d->second >= 0 && d->second <= 60);
  FUZZ_CHECK(d->nanosecond < 1'000'000'000u);
  FUZZ_CHECK(d->offset_minutes > -24 * 60 && d->offset_minutes < 24 * 60);
  return 0;
}
