// Bodies in the content codings a server may send, made by the libraries
// themselves (zlib, libbrotli's encoder), for the tests of the decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumenhold::testing {

std::string gzip_of(std::string_view plain);
// "deflate" as RFC 9110 means it: zlib's wrapping.
std::string zlib_deflate_of(std::string_view plain);
// The bare deflate stream some servers send as "deflate".
std::string raw_deflate_of(std::string_view plain);
std::string brotli_of(std::string_view plain);

// A small gzip body that inflates far: `members` gzip members one after
// another, each of `member_bytes` zero bytes (256 of 1 MiB: 256 MiB from
// about 260 KiB).
std::string gzip_bomb(std::size_t members, std::size_t member_bytes = 1024 * 1024);

}  // namespace lumenhold::testing
