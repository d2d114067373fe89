/*
 * Turns a URL path into a complete answer from the assets built into the program. The path becomes
 * a key starting with "/", candidate keys are tried in order, and the first whose entry is found
 * and unpacks supplies the body. The content type follows the requested key and the bytes, while
 * the security policy follows the entry that answered. Lookups change no member, so each answer is
 * independent of earlier ones.
 */
#include "shell/asset_table.h"

#include <algorithm>
#include <cstring>

#include <brotli/decode.h>

#include "foundation/ascii.h"

namespace lumenhold::shell {
namespace {

// The size test must come first: with a suffix longer than the string, the unsigned subtraction
// would wrap.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::optional<std::string> decompress(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder advances next_in and avail_in itself, so each pass resumes where the last stopped;
  // a 150 KiB asset needs at least three passes through the 64 KiB chunk. The whole input is given
  // at once, so a request for more input means a cut-off stream: it ends the loop and is rejected
  // below.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[64 * 1024];
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Anything but a complete stream (damaged, truncated, trailing bytes) is missing.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

// The type of a recognisable binary file, or nothing.
std::optional<std::string> sniff_binary(std::string_view b) {
  struct Magic {
    std::size_t offset;
    std::string_view bytes;
    const char* type;
  };
  static constexpr Magic kMagic[] = {
      {0, std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {0, std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
      {0, "GIF87a", "image/gif"},
      {0, "GIF89a", "image/gif"},
      {8, "WEBP", "image/webp"},
      {0, std::string_view("\0\0\1\0", 4), "image/vnd.microsoft.icon"},
      {0, "icns", "image/icns"},
      {0, "wOFF", "font/woff"},
      {0, "wOF2", "font/woff2"},
      {0, "%PDF-", "application/pdf"},
  };
  for (const Magic& m : kMagic) {
    // The length test guards substr, which throws when the offset lies past the end of a short
    // body.
    if (b.size() >= m.offset + m.bytes.size() && b.substr(m.offset, m.bytes.size()) == m.bytes) {
      // "WEBP" at offset 8 counts only inside a RIFF container, whose own mark is at offset 0.
      if (m.offset == 8 && !b.starts_with("RIFF")) continue;
      return m.type;
    }
  }
  return std::nullopt;
}

// The content type of an answer for the requested path.
std::string asset_content_type(std::string_view requested_path, std::string_view body) {
  // SVG is text without an entry in the signature table, so its name decides. For other names a
  // recognised signature outranks the extension.
  if (ends_with(requested_path, ".svg")) return "image/svg+xml";
  if (auto binary = sniff_binary(body)) return *binary;
  if (ends_with(requested_path, ".html")) return "text/html";
  if (ends_with(requested_path, ".js")) return "text/javascript";
  if (ends_with(requested_path, ".css")) return "text/css";
  if (ends_with(requested_path, ".json")) return "application/json";
  return "text/html";
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after "%": "%2F" gives 2 * 16 + 15 = 47, "/", while the "%" ending
    // "100%" is copied as it is. Decoding is single-pass, so "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = foundation::hex_digit_value(text[i + 1]);
      const int lo = foundation::hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const auto files = table_.files;
  // Binary search: the table's keys must be in ascending byte order, or entries that exist are not
  // found.
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  if (it == files.end() || it->key != key) return std::nullopt;
  return decompress(it->data);
}

std::vector<std::string> AssetTable::hashes_for_page(std::string_view key) const {
  std::vector<std::string> hashes(table_.global_hashes.begin(), table_.global_hashes.end());
  for (const PageScriptHashes& page : table_.page_hashes) {
    if (page.page == key) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  }
  return hashes;
}

std::optional<AssetResponse> AssetTable::answer(std::string_view path,
                                                const PolicyOrigins& origins) const {
  std::string_view trimmed = path;
  // One trailing slash goes before decoding, so "/docs/" and "/docs" share a key and "/" becomes
  // empty, which selects index.html.
  if (ends_with(trimmed, "/")) trimmed.remove_suffix(1);
  std::string decoded = percent_decode(trimmed);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.front() == '/') {
    decoded.erase(0, 1);
  }
  const std::string key = "/" + decoded;

  // A file the page asks for (a script, a sheet, an icon) that is not there
  // is missing: answered with the page, it would run or parse HTML as the
  // file. Only a path without an extension, or an HTML one, falls back.
  const std::string_view last = std::string_view(key).substr(key.rfind('/') + 1);
  // Only the last segment counts: "/v1.2/about" may fall back to a page, "/v1.2" may not.
  const bool file_request = last.find('.') != std::string_view::npos && !ends_with(last, ".html");
  std::vector<std::string> candidates{key};
  if (!file_request) {
    candidates.push_back(key + ".html");
    candidates.push_back(key + "/index.html");
    candidates.emplace_back("/index.html");
  }
  for (const std::string& candidate : candidates) {
    auto body = get(candidate);
    if (!body) continue;
    AssetResponse response;
    response.key = candidate;
    // Must run before the body is moved into the response below.
    response.content_type = asset_content_type(key, *body);
    if (ends_with(candidate, ".html")) {
      // The hashes are those of the candidate, not the requested key: when "/about" is answered by
      // "/index.html", the inline scripts in the body are that page's.
      response.content_security_policy =
          content_security_policy(origins, hashes_for_page(candidate));
    }
    response.body = std::move(*body);
    return response;
  }
  return std::nullopt;
}

}  // namespace lumenhold::shell
