/*
 * Keeps the repository list in one store file, through a single TypedStore that pairs the strict
 * parser with the serializer. Loading and saving happen under that store's mutex; add and remove
 * hold it from the read to the write, so two changes in this process cannot overwrite each other.
 * Input to an add is checked before the lock is taken, so a refused address does not touch the
 * file.
 */
#include "skills/skill_repos.h"

#include <algorithm>
#include <mutex>

#include "foundation/input_checks.h"
#include "foundation/record.h"
#include "foundation/store_file.h"
#include "foundation/text.h"
#include "foundation/url.h"

namespace lumenhold::skills {

using foundation::OrderedJson;

namespace {

Result<std::string> serialize(const std::vector<SkillRepo>& repos) {
  OrderedJson doc;
  doc["repos"] = to_json(repos);
  return foundation::to_pretty_json(doc);
}

// Strict reading of the whole document {"repos": [...]}.
Result<std::vector<SkillRepo>> parse_skill_repos(std::string_view text) {
  auto doc = foundation::parse_record_json(text);
  if (!doc) return std::move(doc).take_error();
  foundation::RecordReader top(*doc, "struct SkillReposData");
  const OrderedJson* list = top.member("repos");
  // A reader error is reported first; after that a null list can be taken as an absent field.
  if (!top.ok()) return Err(top.status().error());
  if (list == nullptr) return Err("missing field `repos`");
  if (!list->is_array()) return Err(foundation::invalid_type_error(*list, "a sequence"));
  std::vector<SkillRepo> out;
  for (const auto& item : *list) {
    foundation::RecordReader r(item, "struct SkillRepo");
    SkillRepo repo;
    repo.url = r.text("url");
    repo.branch = r.text("branch");
    repo.enabled = r.boolean("enabled");
    // One check covers the three reads above. Returning here drops the entries already read, so no
    // partial list gets out.
    if (auto s = r.status(); !s) return std::move(s).take_error();
    out.push_back(std::move(repo));
  }
  return out;
}

// Built on the first call and shared by the functions below, so they lock the same mutex.
const foundation::TypedStore<std::vector<SkillRepo>>& store() {
  static const foundation::TypedStore<std::vector<SkillRepo>> s(
      kSkillReposFileName, parse_skill_repos, serialize, foundation::Secrecy::kPlain);
  return s;
}

}  // namespace

OrderedJson to_json(const SkillRepo& repo) {
  OrderedJson j;
  j["url"] = repo.url;
  j["branch"] = repo.branch;
  j["enabled"] = repo.enabled;
  return j;
}

OrderedJson to_json(const std::vector<SkillRepo>& repos) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& r : repos) arr.push_back(to_json(r));
  return arr;
}

const foundation::StoreFile& skill_repos_file() { return store().file(); }

std::vector<SkillRepo> load_skill_repos() {
  std::lock_guard lock(store().mutex());
  return store().load().value;
}

namespace {
// Git refuses longer ref names on most file systems.
constexpr std::size_t kMaxBranchBytes = 255;
}  // namespace

Status add_skill_repo(std::string_view url, std::string_view branch) {
  // The checks below run on the trimmed values, which are also the ones stored.
  SkillRepo repo{foundation::trim(url), foundation::trim(branch), true};
  if (repo.branch.empty()) repo.branch = "main";
  constexpr std::string_view kLabel = "仓库地址", kExample = "https://example.com/owner/repo";
  if (auto s = foundation::check_value_length(kLabel, repo.url); !s) return s;
  if (auto s = foundation::check_http_url(kLabel, repo.url, kExample); !s) return s;
  // Nothing listens on port 0, and an escaped NUL cuts the address wherever
  // it is decoded: neither names a repository one can fetch.
  const auto parsed = foundation::parse_whatwg_url(repo.url);
  if ((parsed && parsed->port == 0) || repo.url.find("%00") != std::string::npos)
    return Err(foundation::http_url_error(kLabel, kExample));
  if (auto s = foundation::check_value_length("分支", repo.branch, kMaxBranchBytes); !s) return s;
  if (auto s = foundation::check_no_blank("分支", repo.branch); !s) return s;
  std::lock_guard lock(store().mutex());
  auto repos = store().load().value;
  // Compares the bytes of the trimmed address and ignores the branch: the same address with
  // another branch is refused, while one with an added final slash counts as new.
  for (const auto& r : repos)
    if (r.url == repo.url) return Err("Repository already exists");
  repos.push_back(std::move(repo));
  return store().save(repos);
}

// The url is not trimmed here as it is on add, so pass it as load_skill_repos returned it; a value
// with an added space matches nothing, and the result is then that of the save.
Status remove_skill_repo(std::string_view url) {
  std::lock_guard lock(store().mutex());
  auto repos = store().load().value;
  std::erase_if(repos, [&](const SkillRepo& r) { return r.url == url; });
  return store().save(repos);
}

}  // namespace lumenhold::skills
