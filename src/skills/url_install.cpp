#include "skills/url_install.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "net/http_client.h"
#include "net/http_status.h"
#include "net/outside_fetch.h"
#include "net/outside_hosts.h"
#include "skills/catalog.h"
#include "skills/skills.h"

namespace lumenhold::skills {

namespace fs = std::filesystem;
using net::FetchKind;
using net::OutsideHost;

namespace {

constexpr std::uint64_t kDownloadTimeoutSecs = 30;
constexpr std::size_t kMaxTreeBytes = 32 * 1024 * 1024;

const net::FetchLimits kSkillMdLimits{kMaxSkillMdBytes, true};

// The address's path after the origin, without query or fragment.
std::string url_path(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  const std::size_t slash = url.find('/', scheme_end + 3);
  if (slash == std::string::npos) return {};
  std::string path = url.substr(slash + 1);
  const std::size_t cut = path.find_first_of("?#");
  if (cut != std::string::npos) path.resize(cut);
  return path;
}

// Splits at "/" into at most `n` pieces, the last holding the rest.
std::vector<std::string> split_n(const std::string& s, std::size_t n) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() + 1 < n) {
    const std::size_t slash = s.find('/', start);
    if (slash == std::string::npos) break;
    out.push_back(s.substr(start, slash - start));
    start = slash + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

std::string encode_path(const std::string& path) {
  std::string out;
  for (const auto& seg : split_n(path, std::string::npos)) {
    if (!out.empty()) out += '/';
    out += foundation::percent_encode(seg);
  }
  return out;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string last_segment(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct RawAddress {
  std::string owner, repo, branch, file;  // decoded
};

std::optional<RawAddress> parse_raw_address(const std::string& url) {
  if (!net::is_outside_host_origin(url, OutsideHost::kGithubRaw)) return std::nullopt;
  const auto pieces = split_n(url_path(url), 4);
  if (pieces.size() < 3) return std::nullopt;
  RawAddress a{foundation::percent_decode_text(pieces[0]),
               foundation::percent_decode_text(pieces[1]),
               foundation::percent_decode_text(pieces[2]),
               pieces.size() > 3 ? foundation::percent_decode_text(pieces[3]) : std::string()};
  if (a.owner.empty() || a.repo.empty() || a.branch.empty()) return std::nullopt;
  return a;
}

std::string raw_file_url(const RawAddress& a, const std::string& path) {
  return net::outside_host_url(OutsideHost::kGithubRaw) + "/" +
         foundation::percent_encode(a.owner) + "/" + foundation::percent_encode(a.repo) + "/" +
         foundation::percent_encode(a.branch) + "/" + encode_path(path);
}

// The raw-file address of the chosen SKILL.md of the address's repository.
// A file named below the repository's top limits the choice to that file's
// folder or a folder named like the skill.
Result<std::string> find_repo_skill_md_url(net::HttpClient& client, const RawAddress& a,
                                           std::string_view skill_name) {
  const std::string url = net::outside_host_url(OutsideHost::kGithubApi) + "/repos/" +
                          foundation::percent_encode(a.owner) + "/" +
                          foundation::percent_encode(a.repo) + "/git/trees/" +
                          foundation::percent_encode(a.branch) + "?recursive=1";
  const auto got = net::fetch_outside(client, url, {kMaxTreeBytes, false});
  switch (got.kind) {
    case FetchKind::kOk:
      break;
    case FetchKind::kStatus:
      return Err("GitHub Tree API returned " + net::http_status_text(got.status));
    case FetchKind::kRefused:
      return Err("GitHub Tree API error: response too large");
    default:
      return got.error.reworded("GitHub Tree API error: " + net::describe_send_failure(got.error));
  }
  auto doc = foundation::parse_json(got.body);
  if (!doc) return Err("JSON parse error: " + doc.error());

  const std::string wanted_folder = folder_of(a.file);
  std::vector<std::string> candidates;
  if (doc->is_object() && doc->contains("tree") && (*doc)["tree"].is_array()) {
    for (const auto& item : (*doc)["tree"]) {
      if (!item.is_object()) continue;
      const auto path = item.find("path");
      const auto type = item.find("type");
      if (path == item.end() || !path->is_string() || type == item.end() || *type != "blob")
        continue;
      const std::string p = path->get<std::string>();
      if (p.size() < 8 || p.compare(p.size() - 8, 8, "SKILL.md") != 0) continue;
      if (!wanted_folder.empty() && folder_of(p) != wanted_folder &&
          last_segment(folder_of(p)) != skill_name)
        continue;
      candidates.push_back(p);
    }
  }
  if (candidates.empty()) return Err("No SKILL.md found in repository");
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& x, const std::string& y) {
                     const bool cx = x.find(".claude/skills/") != std::string::npos;
                     const bool cy = y.find(".claude/skills/") != std::string::npos;
                     if (cx != cy) return cx;
                     return x.size() < y.size();
                   });
  return raw_file_url(a, candidates.front());
}

// An address the mirror may see: no user name or password and no query, which
// on the code host's links to private files carries the access token.
bool public_address(const std::string& url) {
  auto parsed = foundation::parse_whatwg_url(url);
  return parsed && parsed->username.empty() && parsed->password.empty() && !parsed->query;
}

// The address as error texts and the log show it: query and user info masked.
std::string shown_address(const std::string& url) { return foundation::mask_log_message(url); }

// Why a fetch of `url` brought no text, in a few words.
std::string fetch_cause(const std::string& url, const net::Fetched& got) {
  switch (got.kind) {
    case FetchKind::kNotAllowed:
      return foundation::parse_absolute_url(url) ? "only https addresses are fetched"
                                                 : "not a web address";
    case FetchKind::kStatus:
      return "HTTP " + net::http_status_text(got.status);
    case FetchKind::kRefused:
      return got.error.message;
    default:
      return net::describe_send_failure(got.error);
  }
}

// "Download failed: {address} ({causes})", with nothing of a key in it.
std::string download_failed(const std::string& url, const std::string& causes) {
  return "Download failed: " + shown_address(url) + " (" + foundation::mask_log_message(causes) +
         ")";
}

// The body of `url`, tried once more through the mirror when the address is
// on the raw-file or web host. Errors: "Download failed: {url} ({cause})",
// "Read failed: {client}".
Result<std::string> download_text_with_mirror(net::HttpClient& client, const std::string& url) {
  auto got = net::fetch_outside(client, url, kSkillMdLimits);
  if (got.kind == FetchKind::kReadFailed)
    return got.error.reworded("Read failed: " + net::describe_send_failure(got.error));
  if (got.kind == FetchKind::kOk) return foundation::to_valid_utf8(got.body);
  const std::string cause = fetch_cause(url, got);
  if (got.kind == FetchKind::kNotAllowed ||
      (!net::is_outside_host_origin(url, OutsideHost::kGithubRaw) &&
       !net::is_outside_host_origin(url, OutsideHost::kGithubWeb)))
    return got.error.reworded(download_failed(url, cause));
  if (!public_address(url)) {
    foundation::log_info("[skills] 地址带有凭据，不经镜像重试: " + url);
    return got.error.reworded(download_failed(url, cause));
  }
  const std::string mirror = net::outside_host_url(OutsideHost::kDownloadMirror) + "/" + url;
  got = net::fetch_outside(client, mirror, kSkillMdLimits);
  if (got.kind == FetchKind::kReadFailed)
    return got.error.reworded("Read failed: " + net::describe_send_failure(got.error));
  if (got.kind == FetchKind::kOk) return foundation::to_valid_utf8(got.body);
  return got.error.reworded(
      download_failed(url, cause + "; through the mirror: " + fetch_cause(mirror, got)));
}

// The SKILL.md text for `url`. Errors: "HTTP client error: ...",
// "Download failed: {address} ({cause})", "Read failed: {client}". The cause
// is the address's own ("only https addresses are fetched", "not a web
// address", "HTTP 404 Not Found", the client's words for a connection or
// time-out, "the answer is an HTML page", "the answer is too large"), and the
// mirror's after "; through the mirror: " when it was tried.
Result<std::string> download_skill_task(const std::string& url, std::string_view name) {
  auto client = net::outside_client(kDownloadTimeoutSecs);
  if (!client) return std::move(client).take_error();
  auto text = download_text_with_mirror(*client, url);
  if (text) return text;
  if (auto raw = parse_raw_address(url)) {
    if (auto found = find_repo_skill_md_url(*client, *raw, name))
      return download_text_with_mirror(*client, *found);
  }
  // The address's own failure says why; a failed tree lookup adds nothing.
  if (text.error().starts_with("Read failed: "))
    return text.failure().reworded(download_failed(url, text.error()));
  return text;
}

}  // namespace

Status install_skill_from_url(std::string_view name, std::string_view url, bool overwrite) {
  if (name.empty()) return Err("Skill name is required");
  if (auto s = validate_skill_folder_name(name); !s) return s;
  // Only the catalogue's own entries come without an address.
  if (url.empty() && !is_template_skill(name)) return Err("Skill URL is required");
  const fs::path target = skills_dir_path() / std::string(name) / "SKILL.md";
  std::error_code look;
  if (!overwrite && fs::symlink_status(target, look).type() != fs::file_type::not_found)
    return Err("EXISTS:" + std::string(name));
  std::string content;
  if (url.empty()) {
    content = catalog_skill_template(name);
  } else {
    auto text = download_skill_task(std::string(url), name);
    if (!text) return std::move(text).take_error();
    content = std::move(*text);
  }
  if (auto made = foundation::create_folders(target.parent_path()); !made) return made;
  return foundation::write_file_atomic(target, content);
}

}  // namespace lumenhold::skills
