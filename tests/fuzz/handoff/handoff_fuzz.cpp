// The hand-off bytes of another launch, from any input: the stream is fed to the frame reader in
// pieces whose sizes the input's first byte sets; a whole frame's payload is decoded under its
// own tag and under both known ones. Decoded texts are valid UTF-8, the repair leaves valid text
// as it is, and a decoded launch encodes and decodes back to itself.
#include <algorithm>
#include <array>
#include <string>

#include "fuzz_check.hpp"
#include "handoff_codec.hpp"
#include "transom/utf8.hpp"

namespace {

namespace si = transom::single_instance;

void check_launch(std::uint64_t tag, std::string_view payload) {
  auto launch = si::decode_forwarded_launch(tag, payload);
  if (tag != si::COPYDATA_TAG_NUL_SEPARATED && tag != si::COPYDATA_TAG_PIPE_SEPARATED) {
    FUZZ_CHECK(!launch);
    return;
  }
  FUZZ_CHECK(launch.has_value());
  FUZZ_CHECK(transom::is_valid_utf8(launch->cwd));
  for (const auto& a : launch->args) FUZZ_CHECK(transom::is_valid_utf8(a));
  const std::string again = si::encode_forwarded_launch(launch->cwd, launch->args);
  FUZZ_CHECK(si::decode_forwarded_launch(si::COPYDATA_TAG_NUL_SEPARATED, again) == launch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  std::string_view stream = brimvale::fuzz::as_text(data + 1, size - 1);

  const std::string repaired = si::to_valid_utf8(stream);
  FUZZ_CHECK(transom::is_valid_utf8(repaired));
  if (transom::is_valid_utf8(stream)) FUZZ_CHECK(repaired == stream);
  FUZZ_CHECK(si::to_valid_utf8(repaired) == repaired);

  // A small cap as well, so that the refusal of a large payload is reached with small inputs.
  for (std::size_t cap : {si::MAX_HANDOFF_PAYLOAD, std::size_t{64}}) {
    si::FrameReader reader(cap);
    std::string_view rest = stream;
    auto status = si::FrameReader::Status::NeedMore;
    while (!rest.empty() && status == si::FrameReader::Status::NeedMore) {
      const auto n = std::min(piece, rest.size());
      status = reader.feed(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    if (status != si::FrameReader::Status::Complete) continue;
    FUZZ_CHECK(reader.payload().size() <= cap);
    FUZZ_CHECK(si::encode_frame(reader.tag(), reader.payload()) == stream.substr(0, si::FRAME_HEADER_SIZE + reader.payload().size()));
    check_launch(reader.tag(), reader.payload());
  }
  check_launch(si::COPYDATA_TAG_NUL_SEPARATED, stream);
  check_launch(si::COPYDATA_TAG_PIPE_SEPARATED, stream);

  std::array<unsigned char, si::REPLY_SIZE> reply{};
  std::copy_n(data, std::min(size, reply.size()), reply.begin());
  FUZZ_CHECK(si::encode_reply(si::decode_reply(reply)) == reply);
  return 0;
}
