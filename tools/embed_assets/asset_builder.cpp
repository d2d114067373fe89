#include "embed_assets/asset_builder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace lumenhold::tools {
namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool is_name_end(char c) {
  return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

// True when the attribute list of a start tag names `src`.
bool has_src_attribute(std::string_view attrs) {
  const std::string a = lower(attrs);
  std::size_t pos = 0;
  while ((pos = a.find("src", pos)) != std::string::npos) {
    const bool starts = pos == 0 || std::isspace(static_cast<unsigned char>(a[pos - 1]));
    std::size_t after = pos + 3;
    while (after < a.size() && std::isspace(static_cast<unsigned char>(a[after]))) ++after;
    const bool ends = after >= a.size() || a[after] == '=' || a[after] == '/' || a[after] == '>';
    if (starts && ends) return true;
    pos += 3;
  }
  return false;
}

}  // namespace

std::string to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string csp_hash(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    const std::size_t name_end = pos + 7;
    if (name_end >= low.size() || !is_name_end(low[name_end])) {
      pos = name_end;
      continue;
    }
    const std::size_t tag_end = low.find('>', name_end);
    if (tag_end == std::string::npos) break;
    const std::size_t close = low.find("</script", tag_end + 1);
    const std::size_t body_end = close == std::string::npos ? low.size() : close;
    if (!has_src_attribute(html.substr(name_end, tag_end - name_end))) {
      scripts.emplace_back(html.substr(tag_end + 1, body_end - tag_end - 1));
    }
    pos = body_end;
  }
  return scripts;
}

std::string brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

bool is_test_file(std::string_view name) {
  return ends_with(name, ".test.js") || ends_with(name, ".test.mjs");
}

BuiltTable build_table(const fs::path& folder) {
  return build_table(std::vector<fs::path>{folder});
}

BuiltTable build_table(const std::vector<fs::path>& folders) {
  BuiltTable table;
  struct Source {
    std::string key;
    fs::path path;
  };
  std::vector<Source> sources;
  for (const fs::path& folder : folders) {
    if (!fs::is_directory(folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      // The page's own checks live beside its modules; no page loads them.
      if (is_test_file(entry.path().filename().string())) continue;
      sources.push_back({"/" + fs::relative(entry.path(), folder).generic_string(), entry.path()});
    }
  }
  std::sort(sources.begin(), sources.end(),
            [](const Source& a, const Source& b) { return a.key < b.key; });
  const auto twice =
      std::adjacent_find(sources.begin(), sources.end(),
                         [](const Source& a, const Source& b) { return a.key == b.key; });
  if (twice != sources.end()) throw std::runtime_error("two files for " + twice->key);

  for (const Source& s : sources) {
    std::string bytes = read_bytes(s.path);
    if (ends_with(s.key, ".html")) {
      bytes = to_lf(bytes);
      PageHashes page{s.key, {}};
      for (const std::string& script : inline_scripts(bytes))
        page.inline_hashes.push_back(csp_hash(script));
      table.page_hashes.push_back(std::move(page));
    } else if (ends_with(s.key, ".js")) {
      table.global_hashes.push_back(csp_hash(to_lf(bytes)));
    }
    table.assets.push_back({s.key, brotli_compress(bytes)});
  }
  return table;
}

namespace {

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void bytes_array(std::ostringstream& out, const std::string& name, std::string_view bytes) {
  out << "alignas(8) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n ";
    out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
  }
  // An empty file still needs one byte so the array is well formed.
  if (bytes.empty()) out << " 0";
  out << "\n};\n";
}

}  // namespace

std::string table_source(const BuiltTable& table) {
  std::ostringstream out;
  out << "// Generated by lh_embed_assets from the page folder. Do not edit.\n"
         "#include \"shell/embedded_assets.h\"\n\n"
         "#include <array>\n\n"
         "namespace lumenhold::shell {\nnamespace {\n\n";
  for (std::size_t i = 0; i < table.assets.size(); ++i) {
    bytes_array(out, "kData" + std::to_string(i), table.assets[i].compressed);
  }
  out << "\nconst std::array<EmbeddedAsset, " << table.assets.size() << "> kFiles = {{\n";
  for (std::size_t i = 0; i < table.assets.size(); ++i) {
    out << "    {" << cpp_string(table.assets[i].key) << ", {kData" << i << ", "
        << table.assets[i].compressed.size() << "}},\n";
  }
  out << "}};\n\nconst std::array<std::string_view, " << table.global_hashes.size()
      << "> kGlobalHashes = {{\n";
  for (const auto& h : table.global_hashes) out << "    " << cpp_string(h) << ",\n";
  out << "}};\n\n";
  for (std::size_t i = 0; i < table.page_hashes.size(); ++i) {
    const auto& hashes = table.page_hashes[i].inline_hashes;
    out << "const std::array<std::string_view, " << hashes.size() << "> kPage" << i
        << "Hashes = {{\n";
    for (const auto& h : hashes) out << "    " << cpp_string(h) << ",\n";
    out << "}};\n";
  }
  out << "\nconst std::array<PageScriptHashes, " << table.page_hashes.size()
      << "> kPageHashes = {{\n";
  for (std::size_t i = 0; i < table.page_hashes.size(); ++i) {
    out << "    {" << cpp_string(table.page_hashes[i].page) << ", kPage" << i << "Hashes},\n";
  }
  out << "}};\n\n}  // namespace\n\n"
         "const EmbeddedAssetTable& embedded_page_assets() {\n"
         "  static const EmbeddedAssetTable table{kFiles, kGlobalHashes, kPageHashes};\n"
         "  return table;\n}\n\n}  // namespace lumenhold::shell\n";
  return out.str();
}

}  // namespace lumenhold::tools
