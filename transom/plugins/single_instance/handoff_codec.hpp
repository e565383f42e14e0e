#pragma once
// The bytes that pass between a later launch and the running instance. Pure: no sockets, no
// system calls, so that every rule of the format is testable on its own.
//
// A frame is the tag (u64, little-endian), the payload length (u32, little-endian) and the
// payload; the answer is one u64, little-endian.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transom/utf8.hpp"

namespace transom::single_instance {

// Payload: working directory, then each argument after one 0x00 byte; no terminating 0x00.
inline constexpr std::uint64_t COPYDATA_TAG_NUL_SEPARATED = 1543;
// Older payload, accepted and never sent: the text up to the first 0x00, fields split at "|".
inline constexpr std::uint64_t COPYDATA_TAG_PIPE_SEPARATED = 1542;

// The longest a later launch waits for the running instance, connection to answer.
inline constexpr std::chrono::milliseconds HANDOFF_TIMEOUT{10'000};
// The most a peer may send. A Linux command line (arguments and environment together) is
// bounded by 6 MiB, so a real launch always fits.
inline constexpr std::size_t MAX_HANDOFF_PAYLOAD = 8u << 20;
inline constexpr std::size_t FRAME_HEADER_SIZE = 12;
inline constexpr std::size_t REPLY_SIZE = 8;
// The answer to every message that was read whole (whatever its tag).
inline constexpr std::uint64_t HANDOFF_ACCEPTED = 1;

using transom::to_valid_utf8;

// The payload a later launch sends (tag 1543). Each text is made valid UTF-8 first.
std::string encode_forwarded_launch(std::string_view cwd, std::span<const std::string> args);

struct ForwardedLaunch {
  std::string cwd;
  std::vector<std::string> args;
  bool operator==(const ForwardedLaunch&) const = default;
};

// What a message says, or nothing for a tag the running instance does not know (which it still
// answers).
std::optional<ForwardedLaunch> decode_forwarded_launch(std::uint64_t tag, std::string_view payload);

std::string encode_frame(std::uint64_t tag, std::string_view payload);
std::array<unsigned char, REPLY_SIZE> encode_reply(std::uint64_t value);
std::uint64_t decode_reply(std::span<const unsigned char, REPLY_SIZE> bytes);

// Collects one frame from a byte stream, refusing a payload over the cap as soon as the header
// shows it. Bytes after the frame are ignored.
class FrameReader {
 public:
  enum class Status { NeedMore, Complete, TooLarge };

  explicit FrameReader(std::size_t max_payload = MAX_HANDOFF_PAYLOAD) : max_payload_(max_payload) {}

  Status feed(std::string_view bytes);
  Status status() const { return status_; }
  std::uint64_t tag() const { return tag_; }
  std::string_view payload() const { return payload_; }

 private:
  std::size_t max_payload_;
  Status status_ = Status::NeedMore;
  std::string header_;
  std::uint64_t tag_ = 0;
  std::uint32_t length_ = 0;
  std::string payload_;
};

}  // namespace transom::single_instance
