/*
 * Encodes and decodes the hand-off bytes: a launch payload of working directory and arguments, a
 * frame made of an 8-byte tag, a 4-byte length and the payload, and an 8-byte answer, all
 * little-endian. FrameReader collects a frame across any chunk boundaries. It first fills the
 * 12-byte header and checks the length against its cap, then takes exactly that many payload bytes
 * and stops. Decoding accepts both payload tags and repairs invalid UTF-8 before splitting the
 * text into fields.
 */
#include "handoff_codec.hpp"

#include <algorithm>

#include "transom/utf8.hpp"

namespace transom::single_instance {
namespace {

// Appends the low `bytes` bytes of v, least significant first; v = 0x0607 with bytes = 2 gives
// 0x07, then 0x06.
void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t get_le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  // Walks from the last byte down, so the first byte ends up least significant: bytes 07 06 give
  // 0x0607.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Every separator ends a field, so n separators give n + 1 fields, empty ones included: "a||b"
// gives "a", "", "b". The result is never empty, which lets the decoder take front() without a
// check.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      fields.emplace_back(text.substr(start));
      return fields;
    }
    fields.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

std::string encode_forwarded_launch(std::string_view cwd, std::span<const std::string> args) {
  std::string payload = to_valid_utf8(cwd);
  for (const auto& a : args) {
    payload.push_back('\0');
    payload += to_valid_utf8(a);
  }
  return payload;
}

std::optional<ForwardedLaunch> decode_forwarded_launch(std::uint64_t tag, std::string_view payload) {
  char separator;
  std::string_view text = payload;
  if (tag == COPYDATA_TAG_NUL_SEPARATED) {
    separator = '\0';
  } else if (tag == COPYDATA_TAG_PIPE_SEPARATED) {
    separator = '|';
    // Only the text before the first 0x00 counts for this tag; anything after it is ignored.
    text = text.substr(0, text.find('\0'));
  } else {
    return std::nullopt;
  }
  ForwardedLaunch launch;
  if (text.empty()) return launch;
  // Splitting after the repair is safe: 0x00 and "|" never occur inside a multi-byte sequence,
  // and a replacement character never contains them.
  auto fields = split(to_valid_utf8(text), separator);
  launch.cwd = std::move(fields.front());
  launch.args.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return launch;
}

std::string encode_frame(std::uint64_t tag, std::string_view payload) {
  std::string frame;
  frame.reserve(FRAME_HEADER_SIZE + payload.size());
  put_le(frame, tag, 8);
  put_le(frame, static_cast<std::uint32_t>(payload.size()), 4);
  frame.append(payload);
  return frame;
}

std::array<unsigned char, REPLY_SIZE> encode_reply(std::uint64_t value) {
  std::array<unsigned char, REPLY_SIZE> out{};
  for (std::size_t i = 0; i < REPLY_SIZE; ++i) out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::uint64_t decode_reply(std::span<const unsigned char, REPLY_SIZE> bytes) { return get_le(bytes.data(), 8); }

FrameReader::Status FrameReader::feed(std::string_view bytes) {
  if (status_ != Status::NeedMore) return status_;
  if (header_.size() < FRAME_HEADER_SIZE) {
    std::size_t take = std::min(bytes.size(), FRAME_HEADER_SIZE - header_.size());
    header_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (header_.size() < FRAME_HEADER_SIZE) return status_;
    const auto* h = reinterpret_cast<const unsigned char*>(header_.data());
    tag_ = get_le(h, 8);
    length_ = static_cast<std::uint32_t>(get_le(h + 8, 4));
    // The cap is checked as soon as the header is whole, before any payload is kept. The status
    // then stays TooLarge, and every later feed returns it unchanged.
    if (length_ > max_payload_) return status_ = Status::TooLarge;
  }
  // Takes only the bytes still missing, so bytes past the frame's end are discarded. A zero length
  // completes as soon as the header is whole.
  std::size_t take = std::min<std::size_t>(bytes.size(), length_ - payload_.size());
  payload_.append(bytes.substr(0, take));
  if (payload_.size() == length_) status_ = Status::Complete;
  return status_;
}

}  // namespace transom::single_instance
