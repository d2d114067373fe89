// lh_embed_assets <page folder> <output .cpp> [<more folder> ...]
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "embed_assets/asset_builder.h"

// Turns one or more folders into a generated C++ source. The first argument and any from the third
// on reach build_table in that order. The text is complete before the output is opened, so an
// exception there leaves an existing output untouched; flush exposes write errors.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <page folder> <output .cpp> [<more folder> ...]\n", argv[0]);
    return 2;
  }
  try {
    std::vector<std::filesystem::path> folders{argv[1]};
    for (int i = 3; i < argc; ++i) folders.emplace_back(argv[i]);
    const std::string source =
        lumenhold::tools::table_source(lumenhold::tools::build_table(folders));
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
