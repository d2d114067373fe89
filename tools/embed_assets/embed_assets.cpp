// lh_embed_assets <page folder> <output .cpp>
#include <cstdio>
#include <exception>
#include <fstream>

#include "embed_assets/asset_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <page folder> <output .cpp>\n", argv[0]);
    return 2;
  }
  try {
    const std::string source =
        lumenhold::tools::table_source(lumenhold::tools::build_table(argv[1]));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) {
      std::fprintf(stderr, "lh_embed_assets: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lh_embed_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
