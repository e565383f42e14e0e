#pragma once
// What every fuzz target shares: the entry point libFuzzer calls, and the check that turns a
// broken property into a crash the fuzzer keeps (and the replay test reports).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace brimvale::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void property_broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace brimvale::fuzz

#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::brimvale::fuzz::property_broken(#cond, __FILE__, __LINE__))
