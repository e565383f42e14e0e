// A failed allocation ends the process at once with its one line.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>

namespace {

TEST(FastFailAllocation, WritesTheSizeAndAborts) {
  constexpr std::size_t huge = std::size_t{1} << 46;  // 64 TiB: refused by any machine this runs on
  EXPECT_DEATH(
      {
        volatile char* p = new char[huge];
        p[0] = 1;
      },
      "^memory allocation of 70368744177664 bytes failed\n$");
}

}  // namespace
