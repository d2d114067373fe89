// Answering the page's requests from the embedded asset table.
//
// Nothing is cached: every answer decompresses its entry into a buffer of its
// own. A stream that fails to decompress counts as missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/content_policy.h"
#include "shell/embedded_assets.h"

namespace lumenhold::shell {

struct AssetResponse {
  std::string key;  // the entry that answered
  std::string body;
  std::string content_type;
  // Set for HTML answers: the page's content security policy.
  std::optional<std::string> content_security_policy;
};

class AssetTable {
 public:
  explicit AssetTable(const EmbeddedAssetTable& table) : table_(table) {}

  // The entry's bytes, decompressed, or nothing.
  std::optional<std::string> get(std::string_view key) const;

  // The global script hashes followed by the page's own inline-script hashes.
  std::vector<std::string> hashes_for_page(std::string_view key) const;

  // Answers a request for `path` (the URL path, without query). A missing key
  // without an extension (or ending in ".html") falls back to key + ".html",
  // key + "/index.html", then "/index.html"; a missing file of any other
  // extension ("/x.js", "/x.css") has no answer, nor has anything when even
  // the page is missing.
  std::optional<AssetResponse> answer(std::string_view path, const PolicyOrigins& origins) const;

 private:
  const EmbeddedAssetTable& table_;
};

// Percent-decoding of a URL path; a malformed escape stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace lumenhold::shell
