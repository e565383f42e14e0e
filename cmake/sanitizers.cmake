# The two instrumented builds, each in a build folder of its own:
#   BRIMVALE_SANITIZE  everything with AddressSanitizer and UndefinedBehaviorSanitizer; the whole
#                      suite runs on it (make test-asan)
#   BRIMVALE_FUZZ      the same sanitizers plus libFuzzer's coverage, built with clang; only the
#                      fuzz targets are meant to be built there (make fuzz)
# Any sanitizer report ends the process: a report that scrolls past in a passing test is lost.
option(BRIMVALE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(BRIMVALE_FUZZ "Build the libFuzzer targets (clang), with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(BRIMVALE_SANITIZE OR BRIMVALE_FUZZ)
  set(brimvale_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${brimvale_sanitizer_flags})
  add_link_options(${brimvale_sanitizer_flags})
  # With the sanitizers' checks in the code, g++ 12 takes members of std::variant and std::function
  # in the standard headers for maybe uninitialized (in three files, none of them in the normal
  # build). The normal build runs the same analysis on the same sources and keeps it on.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

if(BRIMVALE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BRIMVALE_FUZZ needs clang (libFuzzer): configure with CC=clang-16 CXX=clang++-16")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  # clang 16 implements all that libstdc++ 12's <expected> uses (conditionally trivial special
  # members among it) but still announces concepts at the older level, which hides the header.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16 AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
  endif()
  # asio recognises C++20 coroutines under g++ only; clang has them too.
  add_compile_definitions(ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
