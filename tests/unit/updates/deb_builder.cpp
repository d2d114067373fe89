/*
 * Builds Debian packages byte by byte in memory. The control text goes into a tar archive, through
 * gzip where the member's name asks for it, and then into an ar archive between the version and
 * the data. Each layer works out its own lengths and padding, so a caller can swap one part and
 * the layers around it still fit.
 */
#include "unit/updates/deb_builder.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace lumenhold::updates::testing {

namespace {

// Writes `n` as zero-padded octal digits with a closing NUL: 0644 in a field of 8 becomes 0000644
// and the NUL. The number must fit in width - 1 digits.
void put_octal(std::string& block, std::size_t at, std::size_t width, unsigned long long n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", int(width - 1), n);
  block.replace(at, width - 1, buf, width - 1);
  block[at + width - 1] = '\0';
}

std::string padded(std::string_view name, std::size_t width) {
  std::string s(name.substr(0, width));
  s.resize(width, ' ');
  return s;
}

}  // namespace

std::string tar_entry(std::string_view name, std::string_view bytes, char type) {
  std::string block(512, '\0');
  block.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
  put_octal(block, 100, 8, 0644);
  put_octal(block, 108, 8, 0);
  put_octal(block, 116, 8, 0);
  put_octal(block, 124, 12, bytes.size());
  put_octal(block, 136, 12, 1700000000);
  block[156] = type;
  block.replace(257, 6, std::string("ustar\0", 6));
  block.replace(263, 2, "00");
  // The checksum counts its own field as eight spaces, so these go in first and the digits replace
  // them after the sum. Every other field must be set before this point.
  block.replace(148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  char chk[8];
  std::snprintf(chk, sizeof chk, "%06o", sum);
  block.replace(148, 6, chk, 6);
  block[154] = '\0';
  block[155] = ' ';
  std::string out = block + std::string(bytes);
  // Rounds up to whole 512-byte blocks: 5 bytes of data make 517, which becomes 1024, while an
  // empty entry stays at 512.
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

std::string tar_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  for (const auto& [name, bytes] : files) out += tar_entry(name, bytes);
  return out + std::string(1024, '\0');
}

std::string gzip(std::string_view bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::string ar_member(std::string_view name, std::string_view bytes) {
  // The widths 16, 12, 6, 6, 8 and 10 and the two-byte end mark add up to 60. The size is that of
  // the bytes alone, without the pad byte below.
  std::string out = padded(name, 16) + padded("1700000000", 12) + padded("0", 6) + padded("0", 6) +
                    padded("100644", 8) + padded(std::to_string(bytes.size()), 10) + "`\n";
  out += bytes;
  if (out.size() % 2 == 1) out += '\n';
  return out;
}

std::string make_deb(const DebParts& parts) {
  auto files = parts.control_files_before;
  files.emplace_back("./control", parts.control);
  std::string control = tar_archive(files);
  if (parts.control_member == "control.tar.gz") control = gzip(control);
  return "!<arch>\n" + ar_member("debian-binary", parts.debian_binary) +
         ar_member(parts.control_member, control) + ar_member("data.tar.gz", parts.data);
}

std::string lumenhold_deb(std::string_view version, std::size_t data_size) {
  DebParts parts;
  parts.control = "Package: lumenhold\nVersion: " + std::string(version) +
                  "\nArchitecture: amd64\nDescription: provider profiles\n more text\n";
  parts.control_files_before = {{"./md5sums", "d41d8cd98f00b204e9800998ecf8427e  usr/bin/x\n"}};
  parts.data.assign(data_size, '\0');
  // The same size gives the same bytes on every run: 0x00, then 0x9E, and so on.
  for (std::size_t i = 0; i < data_size; ++i) parts.data[i] = char((i * 2654435761u) >> 24);
  return make_deb(parts);
}

}  // namespace lumenhold::updates::testing
