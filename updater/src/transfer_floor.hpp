#pragma once
// The floor that a transfer keeps: at least `floor_bytes` in every window of `window`, from its
// start to its last byte. A peer that answers nothing, or one byte now and then, meets it within
// one window; one that keeps moving above it never does, however long the whole transfer takes.
//
// Arrivals are kept as marks "all bytes up to `total` had arrived by `at`", one per slot of a
// 64th of the window, each dated at its slot's end: bytes count as arriving a little later than
// they did, never earlier, so the floor is judged a slot late at worst and never too early. The
// marks older than one window are dropped, so a long transfer keeps at most about 65 of them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace brimvale::update {

class TransferFloor {
 public:
  using Clock = std::chrono::steady_clock;

  TransferFloor(std::chrono::milliseconds window, std::size_t floor_bytes, Clock::time_point start)
      : window_(window), slot_(std::max<Clock::duration>(window / 64, Clock::duration(1))), floor_(floor_bytes) {
    restart(start);
  }

  std::chrono::milliseconds window() const { return window_; }
  std::size_t floor_bytes() const { return floor_; }

  // Forgets what arrived: the next window starts now. For a wait that was the reader's, not the
  // peer's.
  void restart(Clock::time_point now) {
    start_ = now;
    marks_.clear();
    marks_.push_back({now, total_});
  }

  void arrived(std::size_t bytes, Clock::time_point now) {
    total_ += bytes;
    const auto slots = (now - start_) / slot_ + 1;
    const Clock::time_point slot_end = start_ + slots * slot_;
    if (marks_.size() > 1 && marks_.back().at == slot_end) {
      marks_.back().total = total_;
    } else {
      marks_.push_back({slot_end, total_});
    }
    // The newest mark that lies a window back is all that a judgement now or later needs of the
    // older ones.
    while (marks_.size() > 2 && marks_[1].at + window_ <= now) marks_.pop_front();
  }

  // When the transfer falls below the floor if nothing more arrives: a window after the first
  // mark past which fewer than `floor_bytes` have come.
  Clock::time_point deadline() const {
    for (const Mark& m : marks_) {
      if (m.total + floor_ > total_) return m.at + window_;
    }
    return marks_.back().at + window_;  // not reached: the last mark holds the total
  }

 private:
  struct Mark {
    Clock::time_point at;
    std::uint64_t total;
  };
  std::chrono::milliseconds window_;
  Clock::duration slot_;
  std::size_t floor_;
  Clock::time_point start_;
  std::uint64_t total_ = 0;
  std::deque<Mark> marks_;
};

}  // namespace brimvale::update
