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
  // The first `end` bytes are no longer wanted: the memory of the whole pages among them goes
  // back to the system now, and those bytes read as zeros from then on. The size stays. A copy
  // of the buffer made piece by piece can so take over the pages it frees (and fresh memory
  // costs far more to touch the first time than memory given back a moment ago).
  void give_back_front(std::size_t end) noexcept;

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t given_back_ = 0;  // whole pages from the start, already given back
};

}  // namespace transom::platform
