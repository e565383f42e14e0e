#pragma once
// One contiguous byte buffer that grows at its end without copying what it holds: its memory is
// mapped from the system, and a growth remaps it, moving pages rather than bytes. Capacity not yet
// written costs no memory, so the buffer grows in large steps. Meant for bodies of tens of MB
// read piece by piece (the update download), where a vector's regrowth would copy the bytes again
// and again and hold two copies at once.
//
// Past its first step the buffer asks for huge pages (2 MiB), and its mapping stays aligned to
// them through every growth, so that the pages move whole: tens of MB then cost a few dozen first
// touches instead of tens of thousands, which is most of a download's time where a page's first
// touch is dear (virtual machines). The first step keeps small pages, so a small body costs the
// few pages it fills. Where the system has no huge pages the buffer works the same with small ones.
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
  // The first `n` bytes (all, when fewer are held) are taken: the buffer no longer holds them,
  // and the memory of the whole huge pages (2 MiB from the buffer's start) among them goes back
  // to the system now; once it holds nothing, all of its memory does, and it starts again from
  // the start of its mapping. A copy of the buffer made piece by piece can so take over the
  // pages it frees (and fresh memory costs far more to touch the first time than memory given
  // back a moment ago). What the buffer still holds is unchanged, and appends go on after it.
  void give_back_front(std::size_t n) noexcept;

  // The bytes held: appended and not taken by give_back_front.
  const std::uint8_t* data() const { return data_ + front_; }
  std::size_t size() const { return end_ - front_; }
  bool empty() const { return end_ == front_; }
  std::span<const std::uint8_t> bytes() const { return {data(), size()}; }

 private:
  std::uint8_t* data_ = nullptr;  // the mapping's start
  // Offsets from the mapping's start.
  std::size_t front_ = 0;       // the first byte held
  std::size_t end_ = 0;         // one past the last byte held
  std::size_t capacity_ = 0;    // the mapping's length
  std::size_t given_back_ = 0;  // whole huge pages from the start, already given back (<= front_)
};

}  // namespace transom::platform
