/*
 * Reads the package name, version and architecture from the start of a Debian package, and refuses
 * a saved file that is not the expected program at the expected version. The data narrows step by
 * step: check_deb_package loads the head, ArReader splits it into members, gunzip unpacks a
 * compressed control member, tar_control_file finds the control text and control_field picks out
 * values. Until that last step the pieces are views into the head or the unpacked buffer, so both
 * must outlive them; the fields handed back are copies. Bad input comes back as an error text.
 */
#include "updates/deb_package.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "foundation/ascii.h"
#include "platform/file_handle.h"
#include "platform/install_layout.h"
#include "updates/download_page.h"

namespace lumenhold::updates {
namespace {

constexpr std::string_view kArMagic = "!<arch>\n";
constexpr std::size_t kArHeader = 60;
constexpr std::size_t kTarBlock = 512;
// An unpacked control member: the control file, the scripts, the checksums.
constexpr std::size_t kControlTarLimit = 4u << 20;
// Members an archive may hold before its control member ("_" ones are
// skipped as dpkg skips them).
constexpr int kMembersBeforeControl = 16;
constexpr int kTarEntryLimit = 256;

// A short printable quote of bytes of the file, for an error text.
std::string quote(std::string_view bytes) {
  constexpr std::size_t kMax = 40;
  std::string out;
  for (unsigned char c : bytes.substr(0, kMax)) out += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
  if (bytes.size() > kMax) out += "…";
  return out;
}

// The back also loses line ends and NULs, the front only blanks and tabs: "2.0\n" becomes "2.0".
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n' || s.back() == '\0'))
    s.remove_suffix(1);
  return s;
}

// Decimal digits padded with spaces, as ar writes its sizes.
std::optional<std::uint64_t> ar_number(std::string_view field) {
  field = trim_blanks(field);
  // Ten digits are the full width of the size field and stay far below 2^64, so the sum cannot
  // overflow. A blank field is an error, not a zero.
  if (field.empty() || field.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + std::uint64_t(c - '0');
  }
  return n;
}

// Octal digits padded with spaces or NULs, as tar writes its numbers. The
// base-256 form is refused: no control member is that large.
std::optional<std::uint64_t> tar_number(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  std::uint64_t n = 0;
  std::size_t digits = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
    // 21 octal digits carry 63 bits; a 22nd could overflow the 64-bit result.
    if (digits >= 21) return std::nullopt;
    n = n * 8 + std::uint64_t(field[i] - '0');
  }
  // After the digits only padding may follow: "0000644" with a NUL gives 420, while "12x" is
  // refused. A base-256 field starts with a byte that is no digit and ends here too.
  for (; i < field.size(); ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  if (digits == 0) return std::nullopt;
  return n;
}

// Both views point into the head given to ArReader and are valid only as long as it is.
struct ArMember {
  std::string_view name;
  std::string_view data;
};

// Reads the members of an ar archive from `head`, one at a time.
class ArReader {
 public:
  // Starts behind the magic without looking at it, so the caller must have checked that `head`
  // begins with it; otherwise at_ could lie past the end.
  explicit ArReader(std::string_view head) : head_(head), at_(kArMagic.size()) {}

  // The next member; nullopt at the archive's end. Errors as read_deb_control's.
  Result<std::optional<ArMember>> next() {
    if (at_ == head_.size()) {
      if (cut()) return Err("控制信息过大");
      return std::optional<ArMember>{};
    }
    if (head_.size() - at_ < kArHeader) return Err(cut() ? "控制信息过大" : "文件不完整");
    const std::string_view header = head_.substr(at_, kArHeader);
    if (header.substr(58, 2) != "`\n") return Err("文件已损坏");
    auto size = ar_number(header.substr(48, 10));
    if (!size) return Err("文件已损坏");
    std::string_view name = trim_blanks(header.substr(0, 16));
    // Some ar writers end a name with a slash: "debian-binary/" is read as "debian-binary". A name
    // that is just "/" stays as it is.
    if (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    const std::size_t start = at_ + kArHeader;
    // The size is compared with what is left rather than added to `start` first, so a huge value
    // cannot wrap around.
    if (*size > head_.size() - start) return Err(cut() ? "控制信息过大" : "文件不完整");
    at_ = start + *size;
    // Data of 5 bytes starting at offset 68 ends at 73, so the next header is at 74. The pad byte
    // may be absent at the very end.
    if (at_ % 2 == 1 && at_ < head_.size()) ++at_;  // members start on even offsets
    return std::optional<ArMember>(ArMember{name, head_.substr(start, *size)});
  }

 private:
  // Tells the two reasons for running short apart: a head that fills the limit may have been cut
  // there, so the control data lies too far in; a shorter one is the whole file, which is then
  // incomplete.
  bool cut() const { return head_.size() >= kDebHeadLimit; }
  std::string_view head_;
  std::size_t at_;
};

// A gzip stream unpacked, at most kControlTarLimit bytes of it.
Result<std::string> gunzip(std::string_view packed) {
  z_stream z{};
  // 15 is the largest window, and adding 16 makes zlib accept a gzip wrapper only.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return Err("control.tar 已损坏");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = sizeof buf - z.avail_out;
    // Checked before the append, so `out` never grows past the limit however far a small input
    // expands. This return leaves the loop early and has to free the stream itself.
    if (out.size() + got > kControlTarLimit) {
      inflateEnd(&z);
      return Err("控制信息过大");
    }
    out.append(buf, got);
    // No progress with input left, or the input ended before the stream.
    if (rc == Z_BUF_ERROR || (rc == Z_OK && got == 0 && z.avail_in == 0)) break;
  }
  inflateEnd(&z);
  // Only a stream that reached its own end counts; truncated input leaves another code in `rc`.
  if (rc != Z_STREAM_END) return Err("control.tar 已损坏");
  return out;
}

bool tar_header_checks(std::string_view block) {
  auto stored = tar_number(block.substr(148, 8));
  if (!stored) return false;
  // The checksum is the sum of the block's bytes with its own eight bytes taken as spaces, so that
  // field adds 8 * 32 = 256 whatever it holds.
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kTarBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  return sum == *stored;
}

std::string_view c_field(std::string_view field) {
  // A field filled to its last byte has no NUL; find then gives npos and the whole field is taken.
  return field.substr(0, std::min(field.find('\0'), field.size()));
}

// The bytes of the control file in a tar archive.
Result<std::string_view> tar_control_file(std::string_view tar) {
  std::size_t at = 0;
  for (int entries = 0; entries < kTarEntryLimit; ++entries) {
    // `at` never passes tar.size(), because the step at the loop's end checks the padded size
    // first; the subtraction relies on that.
    if (tar.size() - at < kTarBlock) break;
    const std::string_view block = tar.substr(at, kTarBlock);
    if (block.find_first_not_of('\0') == std::string_view::npos) break;  // the end
    if (!tar_header_checks(block)) return Err("control.tar 已损坏");
    auto size = tar_number(block.substr(124, 12));
    if (!size) return Err("control.tar 已损坏");
    const std::size_t start = at + kTarBlock;
    if (*size > tar.size() - start) return Err("control.tar 已损坏");
    std::string name(c_field(block.substr(0, 100)));
    if (block.substr(257, 5) == "ustar") {
      const std::string_view prefix = c_field(block.substr(345, 155));
      if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    // Archives name the file "control" or "./control"; both match once the leading "./" is gone.
    std::string_view bare = name;
    while (bare.starts_with("./")) bare.remove_prefix(2);
    const char type = block[156];
    if ((type == '0' || type == '\0') && bare == "control") return tar.substr(start, *size);
    // Data fills whole blocks: 700 bytes take (700 + 511) / 512 = 2 blocks, so 1024. The size
    // check above keeps this sum from overflowing.
    const std::uint64_t padded = (*size + kTarBlock - 1) / kTarBlock * kTarBlock;
    if (padded > tar.size() - start) break;
    at = start + padded;
  }
  return Err("control.tar 中没有 control 文件");
}

// The first value of `field` (no case) in a control file.
std::optional<std::string> control_field(std::string_view text, std::string_view field) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // A line that starts with a blank continues the field before it, so a "Version:" inside a
    // description is not taken for the field.
    if (line.empty() || line.front() == ' ' || line.front() == '\t') continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (foundation::ascii_lower(line.substr(0, colon)) != foundation::ascii_lower(field)) continue;
    return std::string(trim_blanks(line.substr(colon + 1)));
  }
  return std::nullopt;
}

}  // namespace

Result<DebControl> read_deb_control(std::string_view head) {
  head = head.substr(0, std::min(head.size(), kDebHeadLimit));
  if (!head.starts_with(kArMagic)) return Err("不是 ar 归档");
  ArReader ar(head);
  auto first = ar.next();
  if (!first) return std::move(first).take_error();
  if (!*first || (*first)->name != "debian-binary") return Err("第一个成员不是 debian-binary");
  if (!(*first)->data.starts_with("2."))
    return Err("格式版本 " + quote(trim_blanks((*first)->data)) + " 不受支持");

  std::optional<ArMember> control;
  // Only "_" members may stand between "debian-binary" and the control member. Another name ends
  // the search, and the error is then a missing control.tar.
  for (int i = 0; i < kMembersBeforeControl && !control; ++i) {
    auto member = ar.next();
    if (!member) return std::move(member).take_error();
    if (!*member) break;
    const std::string_view name = (*member)->name;
    if (name.starts_with("_")) continue;
    if (!name.starts_with("control.tar")) break;
    control = **member;
  }
  if (!control) return Err("缺少 control.tar 成员");

  // Holds the unpacked bytes that `tar` and `file` point into, so it is declared out here to live
  // until the fields are copied.
  std::string unpacked;
  std::string_view tar;
  if (control->name == "control.tar") {
    tar = control->data;
  } else if (control->name == "control.tar.gz") {
    auto gunzipped = gunzip(control->data);
    if (!gunzipped) return std::move(gunzipped).take_error();
    unpacked = std::move(*gunzipped);
    tar = unpacked;
  } else {
    return Err("control.tar 的压缩方式不受支持: " + quote(control->name));
  }
  auto file = tar_control_file(tar);
  if (!file) return std::move(file).take_error();
  DebControl fields;
  auto package = control_field(*file, "Package");
  auto version = control_field(*file, "Version");
  if (!package || !version || package->empty() || version->empty())
    return Err("control 文件缺少 Package 或 Version");
  fields.package = std::move(*package);
  fields.version = std::move(*version);
  fields.architecture = control_field(*file, "Architecture").value_or("");
  return fields;
}

Status check_deb_package(const std::filesystem::path& file, std::string_view version) {
  auto refused = [](const std::string& why) {
    return Err("下载的文件不是 Lumenhold 的 Debian 安装包（" + why + "）");
  };
  auto opened = platform::open_regular_file(file);
  if (!opened) return refused(opened.error());
  std::string head;
  char buf[65536];
  // A read may return less than asked for, so reading goes on until the limit or the end of the
  // file.
  while (head.size() < kDebHeadLimit) {
    auto n = opened->read_some(buf, std::min(sizeof buf, kDebHeadLimit - head.size()));
    if (!n) return refused(n.error());
    if (*n == 0) break;
    head.append(buf, *n);
  }
  auto control = read_deb_control(head);
  if (!control) return refused(control.error());
  if (control->package != platform::kPackageName)
    return refused("软件包名为 " + quote(control->package));
  // Compared as numbers, not text, since `version` may carry a "v": "v1.4" and "1.4.0" are equal
  // here.
  if (compare_versions(control->version, version) != 0)
    return refused("版本为 " + quote(control->version) + "，不是 " + std::string(version));
  return Ok();
}

}  // namespace lumenhold::updates
