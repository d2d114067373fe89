// Rebuilds the built-in price document from a model catalogue snapshot:
//
//   price_catalogue_convert --catalogue DIR --date YYYY-MM-DD [--out FILE]
//
// DIR holds providers/<provider>/models/*.toml; the date is the snapshot's
// (its README names it). Without --out the document goes to standard output.
// What was skipped is listed on standard error. Exit status 1 on a fault in
// the snapshot, 2 on wrong arguments.

#include <cstdio>
#include <string>

#include "foundation/files.h"
#include "price_catalogue/price_catalogue.h"

int main(int argc, char** argv) {
  std::string catalogue, date, out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) {
      std::fprintf(stderr, "%s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--catalogue") {
      catalogue = v;
    } else if (a == "--date") {
      date = v;
    } else if (a == "--out") {
      out = v;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
    ++i;
  }
  if (catalogue.empty() || date.empty()) {
    std::fprintf(stderr, "usage: %s --catalogue DIR --date YYYY-MM-DD [--out FILE]\n", argv[0]);
    return 2;
  }
  auto built = lumenhold::tools::build_price_document(catalogue, date);
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  for (const auto& note : built->notes) std::fprintf(stderr, "note: %s\n", note.c_str());
  if (out.empty()) {
    std::fwrite(built->document.data(), 1, built->document.size(), stdout);
  } else if (auto s = lumenhold::foundation::write_file_atomic(out, built->document); !s) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "%zu models\n", built->models);
  return 0;
}
