// The growing byte buffer on Linux: anonymous mappings aligned to the huge page size, grown with
// mremap in place where the range after them is free, else moved with mremap into a new aligned
// range. A move keeps the mapping's huge-page advice, and between two aligned ranges it carries
// huge pages whole (a move to a range that is not aligned would split every one of them).
#include "transom/platform/growing_bytes.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace transom::platform {
namespace {

// The huge page size of x86-64 and of 4 KiB-page arm64. Elsewhere the alignment is merely a
// little wasted address space, and the advice changes nothing.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// The first mapping, and the least step: pieces arrive by the ten thousand, mappings should not.
// It keeps small pages: a small body costs the pages it fills, not a whole huge page.
constexpr std::size_t kFirstCapacity = kHugePage;

std::size_t rounded_up(std::size_t n, std::size_t unit) {
  if (n > SIZE_MAX - (unit - 1)) throw std::bad_alloc();
  return (n + unit - 1) / unit * unit;
}

// A new mapping of `length` bytes (a multiple of kHugePage) at an address aligned to kHugePage,
// or null: one of `length` plus the alignment, its ends cut off.
std::uint8_t* map_aligned(std::size_t length, int protection, int flags) {
  if (length > SIZE_MAX - kHugePage) return nullptr;
  void* mapped = mmap(nullptr, length + kHugePage, protection, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::uint8_t*>(mapped);
  auto* aligned = reinterpret_cast<std::uint8_t*>(rounded_up(reinterpret_cast<std::uintptr_t>(start), kHugePage));
  if (aligned != start) munmap(start, static_cast<std::size_t>(aligned - start));
  if (aligned + length != start + length + kHugePage)
    munmap(aligned + length, static_cast<std::size_t>(start + length + kHugePage - (aligned + length)));
  return aligned;
}

// The pages of [old, old + old_length) in a mapping of `length` bytes: grown in place, or moved
// to a new aligned range. Null when the system refuses; the old mapping then stays as it was.
std::uint8_t* grown(std::uint8_t* old, std::size_t old_length, std::size_t length) {
  if (void* same = mremap(old, old_length, length, 0); same != MAP_FAILED) return static_cast<std::uint8_t*>(same);
  // An inaccessible range that costs no memory marks the place, cut to exactly that place; the
  // move then takes it over. A move the system refuses is not cleaned up after: the place may
  // already be unmapped, and then taken by another thread, so unmapping it could hit a mapping
  // that is not this buffer's. At worst the inaccessible range stays (address space, no memory).
  std::uint8_t* place = map_aligned(length, PROT_NONE, MAP_NORESERVE);
  if (place == nullptr) return nullptr;
  void* moved = mremap(old, old_length, length, MREMAP_MAYMOVE | MREMAP_FIXED, place);
  return moved == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(moved);
}

}  // namespace

GrowingBytes::GrowingBytes(GrowingBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      front_(std::exchange(other.front_, 0)),
      end_(std::exchange(other.end_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      given_back_(std::exchange(other.given_back_, 0)) {}

GrowingBytes& GrowingBytes::operator=(GrowingBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    front_ = std::exchange(other.front_, 0);
    end_ = std::exchange(other.end_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    given_back_ = std::exchange(other.given_back_, 0);
  }
  return *this;
}

GrowingBytes::~GrowingBytes() { release(); }

void GrowingBytes::release() noexcept {
  if (data_) munmap(data_, capacity_);
  data_ = nullptr;
  front_ = end_ = capacity_ = given_back_ = 0;
}

void GrowingBytes::give_back_front(std::size_t n) noexcept {
  front_ += std::min(n, size());
  // While bytes are held, whole huge pages below them only: of a huge page given back in part
  // the rest stays mapped, and the system's background collapse into huge pages may fill it whole
  // again, the part given back included. Once nothing is held, all of it up to the end of the
  // huge page that the bytes ended in (the mapping is a whole number of them), and the buffer
  // starts again at the mapping's start: an append into a huge page given back would otherwise
  // fill it whole again, below the bytes held as well.
  const std::size_t until =
      empty() ? (end_ + kHugePage - 1) / kHugePage * kHugePage : front_ / kHugePage * kHugePage;
  // Private anonymous pages: dropped at once, and zero-filled should they be touched again.
  if (until > given_back_) madvise(data_ + given_back_, until - given_back_, MADV_DONTNEED);
  if (empty()) {
    front_ = end_ = given_back_ = 0;
  } else {
    given_back_ = std::max(given_back_, until);
  }
}

void GrowingBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - end_) {
    if (bytes.size() > SIZE_MAX - end_) throw std::bad_alloc();
    const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    const std::size_t capacity = rounded_up(std::max({end_ + bytes.size(), doubled, kFirstCapacity}), kHugePage);
    std::uint8_t* mapping =
        data_ ? grown(data_, capacity_, capacity) : map_aligned(capacity, PROT_READ | PROT_WRITE, 0);
    if (mapping == nullptr) throw std::bad_alloc();
    data_ = mapping;
    capacity_ = capacity;
    // Advice only: a system without huge pages refuses it, and the buffer works the same. Given
    // to the whole mapping, never a part, so that it stays one mapping that mremap can move. The
    // first step asks for small pages also where huge ones are the system's default.
    madvise(data_, capacity_, capacity_ > kFirstCapacity ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  }
  std::memcpy(data_ + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

}  // namespace transom::platform
