#pragma once
// One contiguous byte buffer that grows at its end without copying what it holds: its memory is
// mapped from the system, and a growth remaps it, moving pages rather than bytes. Capacity not yet
// written costs no memory, so the buffer grows in large steps. Meant for bodies of tens of MB
// read piece by piece (the update download), where a vector's regrowth would copy the bytes again
// and again and hold two copies at once.
#include <cstddef>
#include <cstdint>
#include <span>

namespace transom::platform {

class GrowingBytes {
 public:
  GrowingBytes() = default;
  GrowingBytes(GrowingBytes&& other) noexcept;
  GrowingBytes& operator=(GrowingBytes&& other) noexcept;
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;
  ~GrowingBytes();

  // Appends `bytes`. Throws std::bad_alloc when the system gives no more memory.
  void append(std::span<const std::uint8_t> bytes);
  // Gives the memory back; the buffer is empty afterwards.
  void release() noexcept;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace transom::platform
