// Writes the generated catalog header and source:
//   emit_driver [--namespace=<ns>] <permissions dir> <header out> <source out> <capability file>...
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include "catalog_emit.hpp"

int main(int argc, char** argv) {
  brimvale::contextgen::EmitOptions options;
  int first = 1;
  // The namespace option is recognised only as the very first argument. substr(12) skips the
  // twelve characters of "--namespace=".
  if (argc > 1 && std::string_view(argv[1]).starts_with("--namespace=")) {
    options.namespace_name = std::string_view(argv[1]).substr(12);
    first = 2;
  }
  // At least four positional arguments are needed: the permissions directory, both outputs and one
  // capability file or more. A usage error exits with 2, and a read or write failure exits with 1.
  if (argc - first < 4) {
    std::fprintf(stderr, "usage: %s [--namespace=<ns>] <permissions dir> <header out> <source out> <capability file>...\n",
                 argv[0]);
    return 2;
  }
  // Every argument after the two output paths is taken as a capability file.
  std::vector<std::filesystem::path> capabilities(argv + first + 3, argv + argc);
  auto model = brimvale::contextgen::read_catalog(argv[first], capabilities);
  if (!model) {
    std::fprintf(stderr, "%s\n", model.error().c_str());
    return 1;
  }
  const std::filesystem::path header = argv[first + 1];
  // The emitted source refers to the header by its bare file name, not by the path given here.
  options.header_include = header.filename().string();
  for (const auto& [path, text] : {std::pair{header, brimvale::contextgen::emit_catalog_header(options)},
                                   std::pair{std::filesystem::path(argv[first + 2]),
                                             brimvale::contextgen::emit_catalog_source(*model, options)}}) {
    // Binary mode with truncation writes the emitted text byte for byte. The header is written
    // first, and a failed flush returns before the source is touched.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "%s: cannot be written\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
