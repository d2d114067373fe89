// Building the page asset table: each file of the page folder compressed on
// its own (Brotli, 22-bit window), with the script hashes of the page's
// content security policy.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumenhold::tools {

struct BuiltAsset {
  std::string key;         // "/" + path relative to the folder, forward slashes
  std::string compressed;  // one Brotli stream
};

struct PageHashes {
  std::string page;                        // key of an .html file
  std::vector<std::string> inline_hashes;  // one per inline script element
};

struct BuiltTable {
  std::vector<BuiltAsset> assets;          // sorted by key
  std::vector<std::string> global_hashes;  // one per .js file, in key order
  std::vector<PageHashes> page_hashes;     // one per .html file, in key order
};

// CR LF pairs and lone CRs become LF.
std::string to_lf(std::string_view text);

// "'sha256-" + standard padded Base64 of SHA-256(text) + "'".
std::string csp_hash(std::string_view text);

// The bodies of the script elements without a src attribute, in document order.
std::vector<std::string> inline_scripts(std::string_view html);

// Quality 11, 22-bit window; incompressible input becomes an uncompressed
// meta-block. Throws std::runtime_error when the encoder fails.
std::string brotli_compress(std::string_view bytes);

// A check of the page's code ("*.test.js", "*.test.mjs"): never embedded.
bool is_test_file(std::string_view name);

// Walks `folder` (a missing folder gives an empty table), leaving out test
// files. HTML pages are stored with LF line ends; every other file with its
// exact bytes.
// Throws std::runtime_error on a file that cannot be read.
BuiltTable build_table(const std::filesystem::path& folder);
// The same over several folders, as one; a key two folders hold throws.
BuiltTable build_table(const std::vector<std::filesystem::path>& folders);

// C++ source that defines lumenhold::shell::embedded_page_assets().
std::string table_source(const BuiltTable& table);

}  // namespace lumenhold::tools
