// Debian packages made in memory for the tests: an ar archive of a
// "debian-binary", a control member (a ustar archive, gzipped or not) and a
// data member, each part replaceable to make a damaged one.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumenhold::updates::testing {

// One ustar entry: its header (with the checksum) and its data, padded.
std::string tar_entry(std::string_view name, std::string_view bytes, char type = '0');
// Entries, then the two zero blocks that end an archive.
std::string tar_archive(const std::vector<std::pair<std::string, std::string>>& files);
std::string gzip(std::string_view bytes);
// One ar member: the 60-byte header and the bytes, padded to an even length.
std::string ar_member(std::string_view name, std::string_view bytes);

struct DebParts {
  std::string debian_binary = "2.0\n";
  std::string control = "Package: lumenhold\nVersion: 9.9.9\nArchitecture: amd64\n";
  // "control.tar.gz" is gzipped, any other name holds the tar as it is.
  std::string control_member = "control.tar.gz";
  std::vector<std::pair<std::string, std::string>> control_files_before;  // e.g. ./md5sums
  std::string data = std::string(64, 'd');
};
std::string make_deb(const DebParts& parts);

// A package of this program at `version`, with `data_size` bytes of data.
std::string lumenhold_deb(std::string_view version, std::size_t data_size = 64);

}  // namespace lumenhold::updates::testing
