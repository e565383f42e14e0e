#pragma once
// The floor that a transfer keeps: at least `floor_bytes` in every window of `window`, from its
// start to its last byte. A peer that answers nothing, or one byte now and then, meets it within
// one window; one that keeps moving above it never does, however long the whole transfer takes.
// A floor of 0 is no floor: the transfer never falls below it and its deadline is the end of
// time. A window too long for the clock (milliseconds::max(), say) is one that ends at the end of
// time too: the deadline saturates at time_point::max() rather than overflow.
//
// Arrivals are kept as marks "all bytes up to `total` had arrived by `at`", one per slot of a
// 64th of the window, each dated at its slot's end: bytes count as arriving a little later than
// they did, never earlier, so the floor is judged a slot late at worst and never too early. The
// marks older than one window are dropped, so a long transfer keeps at most about 65 of them.
//
// The time is given by the caller (the transfer's clock readings), never read here.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace brimvale::update {

class TransferFloor {
 public:
  using Clock = std::chrono::steady_clock;

  TransferFloor(std::chrono::milliseconds window, std::size_t floor_bytes, Clock::time_point start)
      : window_(window), span_(clock_span(window)), slot_(std::max(span_ / 64, Clock::duration(1))), floor_(floor_bytes) {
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
    // The end of the slot that `now` lies in, written so that nothing overflows: the slot's
    // start is never later than `now`, only the step past it may reach the end of time.
    const Clock::duration elapsed = std::max(now - start_, Clock::duration::zero());
    const Clock::time_point slot_end = later(start_ + (elapsed - elapsed % slot_), slot_);
    if (marks_.size() > 1 && marks_.back().at == slot_end) {
      marks_.back().total = total_;
    } else {
      marks_.push_back({slot_end, total_});
    }
    // The newest mark that lies a window back is all that a judgement now or later needs of the
    // older ones.
    while (marks_.size() > 2 && later(marks_[1].at, span_) <= now) marks_.pop_front();
  }

  // When the transfer falls below the floor if nothing more arrives: a window after the first
  // mark past which fewer than `floor_bytes` have come. The newest mark holds the total, so past
  // it nothing has come: with any floor above 0 it is the latest the answer can be.
  Clock::time_point deadline() const {
    if (floor_ == 0) return Clock::time_point::max();
    for (std::size_t i = 0; i + 1 < marks_.size(); ++i) {
      if (total_ - marks_[i].total < floor_) return later(marks_[i].at, span_);
    }
    return later(marks_.back().at, span_);
  }

 private:
  struct Mark {
    Clock::time_point at;
    std::uint64_t total;
  };

  // The window on the clock's own scale; one longer than the clock can count (or below zero) is
  // held at the clock's bounds.
  static Clock::duration clock_span(std::chrono::milliseconds window) {
    constexpr auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max());
    if (window >= longest) return Clock::duration::max();
    return std::max<Clock::duration>(window, Clock::duration::zero());
  }

  // `t + d` (d not below zero), or the end of time where that lies past it.
  static Clock::time_point later(Clock::time_point t, Clock::duration d) {
    return t > Clock::time_point::max() - d ? Clock::time_point::max() : t + d;
  }

  std::chrono::milliseconds window_;
  Clock::duration span_;
  Clock::duration slot_;
  std::size_t floor_;
  Clock::time_point start_;
  std::uint64_t total_ = 0;
  std::deque<Mark> marks_;
};

}  // namespace brimvale::update
