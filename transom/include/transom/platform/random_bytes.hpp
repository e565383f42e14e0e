#pragma once
// Bytes from the system's secure random source, for secrets such as the bridge key.
#include <cstddef>
#include <span>

namespace transom::platform {

// Fills `out` completely. Ends the process (after one line on the error stream) when the system
// has no working secure random source: nothing may go on with guessable secrets.
void fill_random_bytes(std::span<unsigned char> out);

}  // namespace transom::platform
