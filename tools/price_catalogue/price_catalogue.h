// Builds the program's built-in price document (src/usage_stats/
// reference_pricing.json) from a snapshot of the public model catalogue:
// providers/<provider>/models/<model>.toml, prices in [cost] (input, output,
// cache_read, cache_write, USD per million tokens) and [[cost.tiers]] with
// tier = { size = N }.
//
// One model entry per model file that has both an input and an output price,
// its id the file name in lower case; providers in a fixed order, models of
// one provider in byte order of their id. A missing cache price is null,
// never zero; the 1-hour cache write of the anthropic entries is twice their
// input price (in tiers too), null elsewhere. Prices are never taken from
// another file (`base_model` only lends descriptions). A model file that is
// only the path of another file (a link kept as text) is read through that
// path when it stays inside the snapshot, and skipped otherwise.
//
// `sourceSha256` is the SHA-256 over the files read, in the order read: for
// each, its path relative to the snapshot, a NUL byte, its bytes, a NUL byte.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lumenhold::tools {

// The provider ids the document covers, in document order.
const std::vector<std::string>& price_catalogue_provider_order();

struct PriceCatalogueOutput {
  std::string document;            // pretty JSON, two-space indentation, final line feed
  std::vector<std::string> notes;  // what was skipped and why, one line each
  std::size_t models = 0;
};

// `date`: the snapshot's day as YYYY-MM-DD. Errors name the file and the
// fault (a file that is not TOML, a price that is not a non-negative number,
// a tier without its size or prices, an id given twice).
Result<PriceCatalogueOutput> build_price_document(const std::filesystem::path& catalogue,
                                                  const std::string& date);

}  // namespace lumenhold::tools
