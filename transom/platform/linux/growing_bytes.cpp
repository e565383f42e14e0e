// The growing byte buffer on Linux: anonymous mappings, grown with mremap, which moves the
// pages to a larger range when they cannot grow in place.
#include "transom/platform/growing_bytes.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace transom::platform {
namespace {

// The first mapping, and the least step: pieces arrive by the ten thousand, mappings should not.
constexpr std::size_t kFirstCapacity = std::size_t{1} << 20;

std::size_t page_rounded(std::size_t n) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (n > SIZE_MAX - (page - 1)) throw std::bad_alloc();
  return (n + page - 1) / page * page;
}

}  // namespace

GrowingBytes::GrowingBytes(GrowingBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      given_back_(std::exchange(other.given_back_, 0)) {}

GrowingBytes& GrowingBytes::operator=(GrowingBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    given_back_ = std::exchange(other.given_back_, 0);
  }
  return *this;
}

GrowingBytes::~GrowingBytes() { release(); }

void GrowingBytes::release() noexcept {
  if (data_) munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = given_back_ = 0;
}

void GrowingBytes::give_back_front(std::size_t end) noexcept {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t until = std::min(end, size_) / page * page;
  if (until <= given_back_) return;
  // Private anonymous pages: dropped at once, and zero-filled should they be touched again.
  madvise(data_ + given_back_, until - given_back_, MADV_DONTNEED);
  given_back_ = until;
}

void GrowingBytes::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) {
    if (bytes.size() > SIZE_MAX - size_) throw std::bad_alloc();
    const std::size_t needed = size_ + bytes.size();
    const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    const std::size_t capacity = page_rounded(std::max({needed, doubled, kFirstCapacity}));
    void* grown = data_ ? mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                        : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace transom::platform
