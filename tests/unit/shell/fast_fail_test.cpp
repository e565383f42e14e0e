// A failed allocation ends the process at once with its one line.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace {

TEST(FastFailAllocation, WritesTheSizeAndAborts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer owns the allocator: it refuses the allocation with its own report";
#endif
  constexpr std::size_t huge = std::size_t{1} << 46;  // 64 TiB: refused by any machine this runs on
  EXPECT_DEATH(
      {
        volatile char* p = new char[huge];
        p[0] = 1;
      },
      "^memory allocation of 70368744177664 bytes failed\n$");
}

// Sizes near SIZE_MAX, which rounding up to the alignment would wrap round to a tiny block.
TEST(FastFailAllocation, AlignedSizesThatCannotBeRoundedUpStopToo) {
  const struct {
    std::size_t size;
    std::size_t align;
  } cases[] = {{SIZE_MAX, 64}, {SIZE_MAX - 62, 64}, {SIZE_MAX - 4094, 4096}, {SIZE_MAX - 15, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    volatile std::size_t size = c.size;  // not folded into a size the compiler refuses
    EXPECT_DEATH(
        {
          void* p = ::operator new(size, std::align_val_t{c.align});
          static_cast<volatile char*>(p)[0] = 1;
        },
        "^memory allocation of " + std::to_string(c.size) + " bytes failed\n$");
  }
  // A zero-size aligned request is a real block.
  void* p = ::operator new(0, std::align_val_t{64});
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
  ::operator delete(p, std::align_val_t{64});
}

}  // namespace
