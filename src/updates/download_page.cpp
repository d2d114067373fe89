/*
 * Finds the newest installer listed on the download page, reports whether it is newer than the
 * running version, and on request downloads it and opens its folder. Both public entry points go
 * through find_latest_installer: it fetches the page, collect_installer_candidates turns each name
 * found into a candidate, and pick_newest_installer chooses one by machine, version and preferred
 * kind. The download then streams through FileSink into the updates folder, and a ".deb" has to
 * pass check_deb_package before the folder is opened. Progress steps go out along the way, from 5
 * to 100.
 */
#include "updates/download_page.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "foundation/ascii.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/opener.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "net/outside_hosts.h"
#include "platform/file_handle.h"
#include "platform/install_layout.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "updates/deb_package.h"
#include "updates/internal/transfer.h"

namespace lumenhold::updates {
namespace {

namespace fs = std::filesystem;

using internal::get_request;
using internal::send_step;

constexpr std::uint64_t kPageLimit = 4u << 20;  // an HTML page, not a download
// 2 GiB, the body limit for the installer request.
constexpr std::uint64_t kInstallerLimit = 1ull << 31;

// Where the first character outside this set stands, a file name found in the page ends. A slash
// is not in the set, so the name stays a single path component when it is appended to the updates
// folder.
bool is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '(' ||
         c == ')' || c == '+' || c == '-' || c == '.' || c == '_';
}

// Only the name is lowered, so `suffix` must be given in lower case: ".deb" matches "X.DEB", but
// ".DEB" would match nothing.
bool ends_with_ci(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         foundation::ascii_lower(name.substr(name.size() - suffix.size())) == suffix;
}

// `value` against the page address. A link to another origin (another host,
// or plain http beside https) is never followed: `off_origin` says so.
struct ResolvedLink {
  std::optional<std::string> href;
  bool off_origin = false;
};

// Has three outcomes: an address on the page's origin, `off_origin` for one elsewhere, and neither
// when something cannot be parsed. parse_installer_link treats the last two differently: it drops
// an off-origin name but falls back to a built address for an unparsable link.
ResolvedLink resolve_on_page_origin(std::string_view value, std::string_view page_url) {
  auto base = foundation::parse_whatwg_url(page_url);
  if (!base || !base->host) return {};
  std::string origin = base->scheme + "://" + *base->host;
  if (base->port) origin += ":" + std::to_string(*base->port);
  std::string joined;
  if (value.find("://") != std::string_view::npos) {
    joined = std::string(value);
  } else if (value.starts_with("//")) {
    joined = base->scheme + ":" + std::string(value);
  } else if (value.starts_with("/")) {
    joined = origin + std::string(value);
  } else {
    const std::string& path = base->path;
    // Relative to the page's directory: on "/dl/index.html" the link "a.deb" becomes "/dl/a.deb".
    // Without a slash in the path, rfind gives npos, npos + 1 is 0 and the directory is empty.
    joined = origin + path.substr(0, path.rfind('/') + 1) + std::string(value);
  }
  auto parsed = foundation::parse_whatwg_url(joined);
  if (!parsed) return {};
  std::string href = parsed->href();
  // Compares the normalised address, not the raw link text, so the origin judged is that of the
  // address handed back.
  auto a = foundation::parse_absolute_url(href);
  auto b = foundation::parse_absolute_url(page_url);
  if (!a || !b) return {};
  if (!foundation::same_origin(*a, *b)) return {std::nullopt, true};
  return {std::move(href), false};
}

bool starts_with_prefix(std::string_view name) {
  return name.starts_with(kInstallerPrefix) || name.starts_with(kPackagePrefix);
}

// The download page address: the outside host's base followed by "/".
std::string download_page_url() {
  return net::outside_host_url(net::OutsideHost::kDownloadPage) + "/";
}

std::string take_installer_name_chars(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_name_char(static_cast<unsigned char>(text[n]))) ++n;
  return std::string(text.substr(0, n));
}

// From "1.4.2_amd64.deb" this takes "1.4.2". A name without a digit or dot right after the prefix,
// such as "Lumenhold_latest.deb", gives an empty run and is no candidate.
std::string take_version_chars(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
  return std::string(text.substr(0, n));
}

// Ends with ".appimage" or ".deb", ASCII letters compared without case.
bool is_installer_file(std::string_view name) {
  return ends_with_ci(name, ".appimage") || ends_with_ci(name, ".deb");
}

// Builds a candidate from the name at `p`. Its address comes from the nearest href before it, if
// that href's value contains the name; this works both for a name inside the link itself and for
// the same name as the link's text. Otherwise the address is built from the page address, which
// must end with a slash.
std::optional<InstallerCandidate> parse_installer_link(std::string_view page, std::size_t p,
                                                       std::string_view page_url) {
  std::string name = take_installer_name_chars(page.substr(p));
  if (name.empty() || !starts_with_prefix(name)) return std::nullopt;
  // One prefix length serves both spellings; the static_assert in collect_installer_candidates
  // keeps that true.
  std::string version = take_version_chars(std::string_view(name).substr(kInstallerPrefix.size()));
  if (version.empty()) return std::nullopt;
  InstallerCandidate c{"v" + version, name, ""};

  constexpr std::string_view kHref = "href=\"";
  std::optional<std::string> link;
  // The guard keeps the unsigned subtraction from wrapping for a name near the start of the page.
  // The search position lets a match end no later than `p`.
  if (p >= kHref.size()) {
    std::size_t at = page.rfind(kHref, p - kHref.size());
    if (at != std::string_view::npos) {
      std::size_t start = at + kHref.size();
      std::size_t end = page.find('"', start);
      if (end != std::string_view::npos) {
        std::string_view value = page.substr(start, end - start);
        // The nearest href may belong to an earlier, unrelated link; without this test its address
        // would be given to this file.
        if (value.find(name) != std::string_view::npos) {
          ResolvedLink resolved = resolve_on_page_origin(value, page_url);
          // Its file is elsewhere: announcing it would offer what is never fetched.
          if (resolved.off_origin) return std::nullopt;
          link = std::move(resolved.href);
        }
      }
    }
  }
  c.download_url = link ? *link : std::string(page_url) + "releases/" + name;
  return c;
}

// Streams the body to an open file, sending a step per chunk when the length
// is known.
class FileSink final : public net::ResponseSink {
 public:
  // Keeps references only: the file handle and the progress callback must outlive the sink.
  FileSink(platform::FileHandle& file, const ProgressSink& progress)
      : file_(file), progress_(progress) {}
  bool on_head(const net::HttpResponseHead& head) override {
    status_ = head.status;
    // Declines the body of an error answer so it is not written as the installer. `status_` is
    // already set, which lets the caller report the code.
    if (head.status < 200 || head.status > 299) return false;
    declared_ = internal::declared_length(head);
    return true;
  }
  bool on_body(std::string_view chunk) override {
    total_ += chunk.size();
    if (auto written = file_.write_all(chunk); !written) {
      error_ = "写入更新包失败: " + written.error();
      return false;
    }
    // With no declared length there is nothing to measure against, and the progress stays at its
    // last step until the download is over.
    if (declared_ > 0)
      send_step(progress_, internal::chunk_step(10, 75, total_, declared_), "download");
    return true;
  }
  void on_over_limit() override { error_ = "更新包过大"; }
  // 0 until a response head arrives, which tells "no answer" from an answer with a bad status.
  long status_ = 0;
  std::string error_;

 private:
  platform::FileHandle& file_;
  const ProgressSink& progress_;
  std::uint64_t declared_ = 0;
  std::uint64_t total_ = 0;
};

// The kind of installer that updates this install: ".deb" when the package
// manager installed the program, ".appimage" when it runs as an AppImage,
// else none.
std::string preferred_installer_suffix() {
  // Package ownership is asked first, so it decides even when APPIMAGE is set in the environment.
  if (auto layout = platform::running_install_layout();
      layout && platform::package_owns(layout->program))
    return ".deb";
  if (auto appimage = platform::env_var("APPIMAGE"); appimage && !appimage->empty())
    return ".appimage";
  return {};
}

// Requests the page and picks the newest installer, of the `preferred` kind
// on a tie (nullopt: preferred_installer_suffix()).
Result<InstallerCandidate> find_latest_installer(
    const std::optional<std::string>& preferred = std::nullopt) {
  auto client = net::build_http_client(20);
  if (!client) return std::move(client).take_error();
  const std::string page_url = download_page_url();

  internal::BoundedText sink;
  auto head = client->send(get_request(page_url, kPageLimit), sink);
  if (!head) {
    // Asked before the general failure, because stopping at the limit also ends the request and
    // would otherwise be reported as a failed one.
    if (sink.too_big) return Err("下载页读取失败: 页面过大");
    return head.failure().reworded("下载页请求失败: " + net::describe_send_failure(head.failure()));
  }
  if (head->status < 200 || head->status > 299)
    return Err("下载页返回 " + net::http_status_text(head->status));
  auto best = pick_newest_installer(collect_installer_candidates(sink.body, page_url),
                                    preferred ? *preferred : preferred_installer_suffix());
  if (!best) return Err("下载页未找到可用安装包");
  return *best;
}

}  // namespace

foundation::OrderedJson to_json(const UpdateCheckResult& r) {
  foundation::OrderedJson j;
  j["currentVersion"] = r.current_version;
  j["latestVersion"] = r.latest_version;
  j["hasUpdate"] = r.has_update;
  j["releaseUrl"] = r.release_url;
  j["releaseNotes"] = "";
  j["publishedAt"] = "";
  // Written as null when absent, so the key is there in either case.
  j["assetName"] = r.asset_name ? foundation::OrderedJson(*r.asset_name) : nullptr;
  j["canAutoUpdate"] = r.install_mode != "page";
  j["installMode"] = r.install_mode;
  return j;
}

foundation::OrderedJson to_json(const UpdateInstallResult& r) {
  foundation::OrderedJson j;
  j["latestVersion"] = r.latest_version;
  j["fileName"] = r.file_name;
  j["filePath"] = r.file_path;
  j["releaseUrl"] = r.release_url;
  return j;
}

// Compares part by part as numbers: "v1.10" is newer than "1.9.3" because 10 > 9, where a text
// comparison would say the opposite.
int compare_versions(std::string_view a, std::string_view b) {
  auto numbers = [](std::string_view v) {
    std::string t = foundation::trim(v);
    std::string_view s = t;
    while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
    return foundation::version_part_numbers(s);
  };
  const auto x = numbers(a);
  const auto y = numbers(b);
  const std::size_t n = std::max<std::size_t>({3, x.size(), y.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t l = i < x.size() ? x[i] : 0;
    const std::uint64_t r = i < y.size() ? y[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

std::vector<InstallerCandidate> collect_installer_candidates(std::string_view page,
                                                             std::string_view page_url) {
  std::vector<InstallerCandidate> out;
  static_assert(kInstallerPrefix.size() == kPackagePrefix.size());
  // The next place of each spelling, each searched for once past the last.
  std::size_t upper = page.find(kInstallerPrefix);
  std::size_t lower = page.find(kPackagePrefix);
  while (upper != std::string_view::npos || lower != std::string_view::npos) {
    // npos is the largest value, so min picks the remaining spelling once the other has run out.
    // With one at 40 and the other at 90, 40 is handled first and only that spelling is searched
    // again, which keeps page order.
    const std::size_t p = std::min(upper, lower);
    if (auto c = parse_installer_link(page, p, page_url)) out.push_back(std::move(*c));
    // Goes on right behind the prefix. A file named in both a link and its text therefore yields
    // two candidates; the duplicates do no harm, as the pick treats them as a tie.
    if (p == upper) upper = page.find(kInstallerPrefix, p + kInstallerPrefix.size());
    if (p == lower) lower = page.find(kPackagePrefix, p + kPackagePrefix.size());
  }
  return out;
}

bool installer_fits_machine(std::string_view name, std::string_view machine) {
  // The architecture words of package and AppImage names, by machine.
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"amd64", "x86_64"},    {"x86_64", "x86_64"},   {"arm64", "aarch64"},
      {"aarch64", "aarch64"}, {"armhf", "armv7l"},    {"armv7l", "armv7l"},
      {"i386", "i686"},       {"i686", "i686"},       {"ppc64el", "ppc64le"},
      {"ppc64le", "ppc64le"}, {"riscv64", "riscv64"}, {"s390x", "s390x"},
  };
  // Set when a word names some other machine, which counts only if no word names this one. On
  // aarch64 "_amd64.deb" is refused; a name without any known word fits everywhere.
  bool named_other = false;
  std::size_t start = 0;
  const std::string lower = foundation::ascii_lower(name);
  // The last word sets `start` to size + 1, which ends the loop; after a trailing separator one
  // empty word is looked at, and it matches nothing.
  while (start <= lower.size()) {
    std::size_t end = lower.find_first_of("_-.", start);
    if (end == std::string::npos) end = lower.size();
    const std::string_view word = std::string_view(lower).substr(start, end - start);
    for (const auto& [w, m] : kWords) {
      if (word != w) continue;
      if (m == machine) return true;
      named_other = true;
    }
    start = end + 1;
  }
  return !named_other;
}

std::optional<InstallerCandidate> pick_newest_installer(
    const std::vector<InstallerCandidate>& candidates, std::string_view preferred) {
  std::string machine = platform::machine_name();
  // An unknown machine is treated as x86_64 rather than refusing each name that carries an
  // architecture.
  if (machine.empty()) machine = "x86_64";
  auto is_preferred = [&](const InstallerCandidate& c) {
    return !preferred.empty() && ends_with_ci(c.file_name, preferred);
  };
  std::optional<InstallerCandidate> best;
  for (const auto& c : candidates) {
    if (!is_installer_file(c.file_name) || !installer_fits_machine(c.file_name, machine)) continue;
    // With no best yet the order is -1, so the first fitting candidate is taken and the tie test
    // below never reads an empty `best`.
    const int order = best ? compare_versions(best->version_tag, c.version_tag) : -1;
    // A newer version wins whatever its kind. On a tie the later one replaces the best unless that
    // would trade a preferred kind for another: with ".deb" preferred, a .deb replaces an
    // AppImage, an AppImage does not replace a .deb, and of two .deb files the later stays.
    if (order < 0 || (order == 0 && (is_preferred(c) || !is_preferred(*best)))) best = c;
  }
  return best;
}

Result<UpdateCheckResult> check_app_update(std::string_view current_version) {
  auto best = find_latest_installer();
  if (!best) return std::move(best).take_error();
  UpdateCheckResult r;
  r.current_version = std::string(current_version);
  r.latest_version = best->version_tag;
  // Strictly newer: an equal version, or an older one left on the page, is no update.
  r.has_update = compare_versions(best->version_tag, current_version) > 0;
  r.release_url = download_page_url();
  r.asset_name = best->file_name;
  return r;
}

Result<UpdateInstallResult> download_and_open_update(std::string_view current_version,
                                                     const ProgressSink& progress,
                                                     const std::optional<std::string>& preferred) {
  send_step(progress, 5, "prepare");
  auto best = find_latest_installer(preferred);
  if (!best) return std::move(best).take_error();
  // Decided before anything is written, so an equal or older installer leaves the updates folder
  // untouched. The caller can tell this case by the exact text of kAlreadyLatest.
  if (compare_versions(best->version_tag, current_version) <= 0)
    return Err(std::string(kAlreadyLatest));
  auto client = net::build_http_client(120);
  if (!client) return std::move(client).take_error();
  // A redirect may not carry the download off the page's origin either.
  const std::string page_url = download_page_url();
  // Accepts an address that the outside-host rule allows or that resolves to the page's origin.
  // The lambda holds its own copy of page_url, so it does not depend on the local variable.
  client->set_redirect_filter([page_url](const std::string& url) {
    return net::is_allowed_outside_url(url) ||
           resolve_on_page_origin(url, page_url).href.has_value();
  });

  send_step(progress, 10, "download");
  std::error_code ec;
  const fs::path dir = foundation::data_dir() / "updates";
  fs::create_directories(dir, ec);
  if (ec) return Err(foundation::os_error_text(ec));
  const fs::path file = dir / best->file_name;
  // 0644 and never executable: the user starts the installer.
  auto opened = platform::open_regular_file_to_write(file, {.truncate = true, .mode = 0644});
  if (!opened) return std::move(opened).take_error();
  (void)opened->set_mode(0644);
  FileSink sink(*opened, progress);
  auto head = client->send(get_request(best->download_url, kInstallerLimit), sink);
  (void)opened->close();
  // The most specific cause is reported first: the sink's own error (a failed write or too large a
  // body), then a bad status, then the transport failure. A sink that stops the transfer can make
  // `head` fail too, and that text would hide the real reason.
  if (!sink.error_.empty()) return Err(sink.error_);
  if (sink.status_ != 0 && (sink.status_ < 200 || sink.status_ > 299))
    return Err("更新包下载返回 " + net::http_status_text(sink.status_));
  if (!head)
    return head.failure().reworded("更新包下载失败: " + net::describe_send_failure(head.failure()));
  // A package is announced only once it is one of this program at the
  // offered version; anything else is not left to be installed by mistake.
  if (ends_with_ci(best->file_name, ".deb")) {
    // Runs after the handle is closed, since the check opens the file again by its path.
    if (Status checked = check_deb_package(file, best->version_tag); !checked) {
      std::error_code removed;
      // A failed removal is ignored, so the caller gets the reason the package was refused and not
      // a file system error.
      fs::remove(file, removed);
      foundation::log_error("[update] " + checked.error() + ": " + foundation::path_text(file));
      return Err(checked.error());
    }
  }

  send_step(progress, 90, "open");
  // The downloaded file is kept when the folder cannot be opened; the error text says so, and the
  // user can still find it there.
  if (auto opened = foundation::open_folder(foundation::path_text(dir)); !opened) {
    foundation::log_error("[update] 打开安装包所在文件夹失败: " + opened.error());
    return Err("安装包已下载，但打开安装包所在文件夹失败：" + opened.error());
  }
  send_step(progress, 100, "done");
  return UpdateInstallResult{best->version_tag, best->file_name, foundation::path_text(file),
                             page_url};
}

}  // namespace lumenhold::updates
