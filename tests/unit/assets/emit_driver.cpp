// Writes the asset table source for a page template and a service origin:
//   emit_driver <page template> <service origin> <output .cpp>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

#include "assets_emit.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " <page template> <service origin> <output .cpp>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream page;
  page << in.rdbuf();
  try {
    const std::string source = brimvale::contextgen::emit_asset_table_source(page.str(), argv[2]);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) {
      std::cerr << "cannot write " << argv[3] << "\n";
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
