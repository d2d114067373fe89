/*
 * Makes stamped copies of the registered profile stores and runtime files, prunes old ones beyond
 * a limit per prefix, and puts a store back from a chosen copy. Tools must register first: a store
 * that is not in the registry is neither copied, listed nor restorable. A backup takes one stamp,
 * writes all its copies through copy_under_free_name, and prunes only afterwards. Pruning and
 * listing share copy_order, so both agree on which copy is oldest. A restore reads and checks the
 * chosen copy, backs up the current files, then overwrites the store under that store's own lock
 * and runs its hook.
 */
#include "profiles/backups.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "foundation/clock.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/opener.h"
#include "foundation/record.h"
#include "foundation/text.h"

namespace lumenhold::profiles {

namespace fs = std::filesystem;
using foundation::OrderedJson;

namespace {

constexpr std::size_t kStampLength = 15;  // YYYYMMDD-HHMMSS

// Shared by all functions here and guarded by `mutex`. Stores are unique by kind and runtime sets
// by folder, which register_backups keeps true by erasing before it adds.
struct Registry {
  std::mutex mutex;
  std::vector<BackupStore> stores;
  std::vector<RuntimeFiles> runtime;
  std::map<std::string, std::function<Status()>> after_restore;  // by store kind
};

// Built on first use, so a registration made during static initialisation finds it ready whatever
// the order of the source files.
Registry& registry() {
  static Registry r;
  return r;
}

// Hands out a copy, so callers do their slow file work without holding the registry lock and a
// registration made meanwhile cannot invalidate their loop.
std::vector<BackupStore> registered_stores() {
  std::lock_guard lock(registry().mutex);
  return registry().stores;
}

std::vector<RuntimeFiles> registered_runtime() {
  std::lock_guard lock(registry().mutex);
  return registry().runtime;
}

// The prefix of a name decides its kind and its store.
std::optional<BackupStore> store_of_name(std::string_view name) {
  for (auto& s : registered_stores()) {
    // The hyphen is part of the match: with prefix "ab", the name "abc-<stamp>.json" does not
    // belong to this store.
    const std::string head = s.prefix + "-";
    if (name.substr(0, head.size()) == head) return s;
  }
  return std::nullopt;
}

// Returns the hook by value so that it runs after the registry lock is released; a hook that used
// the registry would otherwise deadlock on this plain mutex. An unknown kind gives an empty
// function, which callers must test before calling.
std::function<Status()> after_restore_of(const std::string& kind) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().after_restore.find(kind);
  return it == registry().after_restore.end() ? nullptr : it->second;
}

// The check for stores that bring none of their own. It looks only at the outer shape, an object
// with a `profiles` array; the entries themselves are not examined, and an empty array passes.
Status default_store_check(std::string_view text) {
  auto doc = foundation::parse_record_json(text, /*allow_bom=*/true);
  if (!doc) return std::move(doc).take_error();
  if (!doc->is_object()) return Err(foundation::invalid_type_error(*doc, "a map"));
  auto it = doc->find("profiles");
  if (it == doc->end()) return Err("missing field `profiles`");
  if (!it->is_array()) return Err(foundation::invalid_type_error(*it, "a sequence"));
  return Ok();
}

// Bytes copied through an atomic write: a crash never leaves half a copy, and
// the copy is private whatever the source's mode.
Status copy_private(const fs::path& source, const fs::path& dest) {
  auto bytes = foundation::read_file(source);
  if (!bytes) return std::move(bytes).take_error();
  return foundation::write_file_atomic(dest, *bytes, foundation::Secrecy::kSecret);
}

// Follows symbolic links, so a link whose target is gone counts as unreadable, just like a missing
// file. It says nothing about whether the contents can be read.
bool attributes_readable(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

// Some("path") with backslashes and quotes escaped, or None.
std::string describe_copy(const std::optional<std::string>& path) {
  if (!path) return "None";
  std::string out = "Some(\"";
  for (char c : *path) {
    // For example, a"b comes out as Some("a\"b"), so a quote inside the path cannot be taken for
    // its end in the log line.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += "\")";
  return out;
}

// Where a name stands in time: "<stamp>" sorts by its stamp, a later copy
// of the same second ("<stamp>-2", "<stamp>-10") after it by its number;
// anything else by its bytes. A stamp later than now was made while the
// clock ran ahead: it sorts before every other, so once the clock is back the
// copies of the last switches are the newest. `name` is what follows the
// prefix's hyphen.
struct CopyOrder {
  bool ahead_of_now = false;
  std::string stem;
  unsigned long long sequence = 0;
  std::string rest;
  bool operator<(const CopyOrder& o) const {
    // When the flags differ, the copy that is ahead is the smaller one. A plain comparison of the
    // two bools would put it last, because false sorts before true.
    if (ahead_of_now != o.ahead_of_now) return ahead_of_now;
    return std::tie(stem, sequence, rest) < std::tie(o.stem, o.sequence, o.rest);
  }
};

// Tests the shape only: eight digits, a hyphen, six digits. Month, hour and the like are not
// range-checked.
bool is_stamp(std::string_view s) {
  if (s.size() != kStampLength || s[8] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 8 && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

// The number after "<stamp>-" at the front of `rest` (nullopt: none), and
// where it ends.
std::optional<std::pair<unsigned long long, std::size_t>> sequence_at(std::string_view rest) {
  // At least one digit must follow the hyphen. For "-12.json" the result is {12, 3}: the number,
  // and the index of the dot after it.
  if (rest.size() < 2 || rest[0] != '-' || rest[1] < '0' || rest[1] > '9') return std::nullopt;
  std::size_t end = 1;
  unsigned long long n = 0;
  // The bound on n prevents overflow. From 999999999 one more digit is still taken, giving at most
  // 9999999999, and then the loop stops; further digits stay unread, so `end` falls short of the
  // whole run.
  while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9' && n < 1'000'000'000)
    n = n * 10 + static_cast<unsigned long long>(rest[end++] - '0');
  return std::pair{n, end};
}

// Splits the name so that numbers compare as numbers: "<stamp>-10.json" becomes stem "<stamp>",
// sequence 10, rest ".json", and sorts after "<stamp>-2.json", which a byte comparison would put
// last. A name without a stamp goes whole into the stem and is never treated as ahead of now.
CopyOrder copy_order(std::string_view name, std::string_view now_stamp) {
  if (name.size() < kStampLength || !is_stamp(name.substr(0, kStampLength)))
    return {false, std::string(name), 0, {}};
  const std::string_view stamp = name.substr(0, kStampLength);
  std::string_view rest = name.substr(kStampLength);
  // The unnumbered copy counts as number 1, which places it before "-2", the next name given out
  // in the same second.
  unsigned long long sequence = 1;
  if (auto n = sequence_at(rest)) {
    sequence = n->first;
    rest.remove_prefix(n->second);
  }
  // Stamps have a fixed width with the largest unit first, so comparing their bytes compares their
  // times. A stamp equal to now is not ahead.
  return {stamp > now_stamp, std::string(stamp), sequence, std::string(rest)};
}

std::string now_stamp() { return foundation::backup_stamp(foundation::now_millis()); }

// Removes the oldest copies of one prefix in `dir` beyond kBackupsPerPrefix. `keep` holds bare
// file names, not paths. A directory that cannot be listed is left as it is, without an error.
void prune_keeping(const fs::path& dir, std::string_view prefix,
                   const std::vector<std::string>& keep) {
  auto entries = foundation::list_dir(dir);
  if (!entries) return;
  const std::string head = std::string(prefix) + "-";
  // Read once for the whole run: if the clock ticked between two calls of copy_order, copies could
  // be judged against different times and the order would be inconsistent.
  const std::string now = now_stamp();
  std::vector<std::pair<CopyOrder, fs::directory_entry>> matching;
  for (const auto& e : *entries) {
    const std::string name = e.path().filename().string();
    // Names that are not valid UTF-8 are neither counted nor removed.
    if (!foundation::is_valid_utf8(name) || name.compare(0, head.size(), head) != 0) continue;
    matching.emplace_back(copy_order(std::string_view(name).substr(head.size()), now), e);
  }
  if (matching.size() <= kBackupsPerPrefix) return;
  std::stable_sort(matching.begin(), matching.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Counts from the front of the sorted list, oldest first. With a limit of 10 and 12 matches, two
  // are to go; a kept copy does not use up the count, so the next one in order is taken instead.
  std::size_t excess = matching.size() - kBackupsPerPrefix;
  for (const auto& [order, e] : matching) {
    if (excess == 0) break;
    // A copy just made stays, whatever its stamp says (a clock set back).
    if (std::find(keep.begin(), keep.end(), e.path().filename().string()) != keep.end()) continue;
    // Counted before the entry is examined, so a directory that is passed over, or a removal that
    // fails, does not cost a newer copy its place.
    --excess;
    std::error_code ec;
    // is_directory follows links, hence the second test: a link to a directory is still removed,
    // and fs::remove takes away the link, not its target.
    if (e.is_directory(ec) && !e.is_symlink(ec)) continue;
    fs::remove(e.path(), ec);
  }
}

// One copy at a time picks its name and writes it, so two copies of one
// second never share a name.
std::mutex& copy_mutex() {
  static std::mutex m;
  return m;
}

// dest_dir/<prefix>-<stamp>.<extension>, or "<stamp>-<n>" numbered one past
// the highest copy of that second there, so a copy made after a prune still
// sorts newest; the source copied there.
Result<fs::path> copy_under_free_name(const fs::path& dest_dir, const fs::path& source,
                                      std::string_view prefix, std::string_view stamp,
                                      std::string_view extension) {
  // Held across the scan, the choice of name and the write. Releasing it before the write would
  // let a second caller scan, miss this copy and choose the same name.
  std::lock_guard lock(copy_mutex());
  const std::string base = std::string(prefix) + "-" + std::string(stamp);
  const std::string ext = "." + std::string(extension);
  unsigned long long highest = 0;
  if (auto entries = foundation::list_dir(dest_dir)) {
    for (const auto& e : *entries) {
      const std::string name = e.path().filename().string();
      // The length test makes sure the base and the extension do not overlap in the name; without
      // it the subtraction below could wrap around.
      if (!name.starts_with(base) || !name.ends_with(ext) || name.size() < base.size() + ext.size())
        continue;
      const std::string_view between =
          std::string_view(name).substr(base.size(), name.size() - base.size() - ext.size());
      if (between.empty()) {
        highest = std::max(highest, 1ULL);
      } else if (auto n = sequence_at(between); n && n->second == between.size()) {
        highest = std::max(highest, n->first);
      }
    }
  }
  auto name_for = [&](unsigned long long n) {
    return dest_dir / (n <= 1 ? base + ext : base + "-" + std::to_string(n) + ext);
  };
  // Gaps are not refilled. If the plain copy, "-2" and "-5" are there, `highest` is 5 and the new
  // copy becomes "-6"; with no copy of that second, n is 1 and the name has no number.
  unsigned long long n = highest == 0 ? 1 : highest + 1;
  // symlink_status does not follow links, so a name held by a dangling link also counts as taken.
  std::error_code ec;
  while (fs::symlink_status(name_for(n), ec).type() != fs::file_type::not_found) ++n;
  const fs::path dest = name_for(n);
  if (auto s = copy_private(source, dest); !s) return std::move(s).take_error();
  return dest;
}

std::string name_of(const std::optional<std::string>& path) {
  return path ? fs::path(*path).filename().string() : std::string();
}

// Copies `source` to dest_dir/<prefix>-<stamp>.json (or the next name of
// that second); the copy's path. A missing source is passed over, a
// failed copy logged (nullopt both).
std::optional<fs::path> backup_profile_store(const fs::path& dest_dir, const fs::path& source,
                                             std::string_view prefix, std::string_view stamp) {
  if (!attributes_readable(source)) return std::nullopt;
  auto made = copy_under_free_name(dest_dir, source, prefix, stamp, "json");
  if (!made) {
    foundation::log_error("[backup] 备份配置存储失败 src=" + foundation::path_text(source) +
                          " err=" + made.error());
    return std::nullopt;
  }
  return std::move(made).value();
}

// Copies each file of the set under `stamp`; the copies' paths in order.
std::vector<std::optional<std::string>> backup_runtime_files(const RuntimeFiles& set,
                                                             std::string_view stamp) {
  const fs::path dir = runtime_backups_dir(set.folder);
  // A file that was missing or could not be copied still takes a slot, as nullopt. Index i must
  // match set.files[i], because auto_backup_keeping pairs the two by position.
  std::vector<std::optional<std::string>> out;
  for (const auto& f : set.files)
    out.push_back(backup_runtime_file(dir, f.source(), f.prefix, stamp, f.extension));
  return out;
}

// The automatic backup; `keep_name` (a top-level name) is never pruned, nor
// is any copy this backup made.
void auto_backup_keeping(std::string_view keep_name) {
  const foundation::DataDirUse in_data_dir;
  const fs::path dir = backups_dir();
  const fs::path data = foundation::data_dir();
  // One stamp serves every copy of this backup, so the files that were saved together can be
  // recognised by it.
  const std::string stamp = foundation::backup_stamp(foundation::now_millis());
  const auto stores = registered_stores();
  const auto runtime = registered_runtime();
  std::vector<std::string> keep;
  if (!keep_name.empty()) keep.emplace_back(keep_name);
  for (const auto& s : stores)
    if (auto made = backup_profile_store(dir, data / s.file_name, s.prefix, stamp))
      keep.push_back(made->filename().string());

  std::string copies;
  // One list of names per runtime set, parallel to `runtime`. They are kept apart from `keep`
  // because pruning compares bare file names, and each set has its own folder.
  std::vector<std::vector<std::string>> runtime_keep;
  for (const auto& set : runtime) {
    const auto made = backup_runtime_files(set, stamp);
    runtime_keep.emplace_back();
    for (std::size_t i = 0; i < set.files.size(); ++i) {
      copies += " " + set.files[i].log_name + "=" + describe_copy(made[i]);
      if (made[i]) runtime_keep.back().push_back(name_of(made[i]));
    }
  }

  // Pruning waits until the copies are made, so the new ones are counted towards the limit and
  // `keep` already names them.
  for (const auto& s : stores) prune_keeping(dir, s.prefix, keep);
  for (std::size_t r = 0; r < runtime.size(); ++r)
    for (const auto& f : runtime[r].files)
      prune_keeping(dir / runtime[r].folder, f.prefix, runtime_keep[r]);

  foundation::log_info("[backup] 已自动备份配置 stamp=" + stamp + copies);
}

}  // namespace

// Registering the same kind or folder again replaces the earlier entry, so a repeated call does
// not lead to two copies of the same file per backup. The replacement moves to the end of the
// list.
void register_backups(const ToolBackups& backups) {
  std::lock_guard lock(registry().mutex);
  auto& r = registry();
  if (backups.store) {
    std::erase_if(r.stores, [&](const auto& s) { return s.kind == backups.store->kind; });
    r.stores.push_back(*backups.store);
    // Assigned even when the new hook is empty, which clears the hook of an earlier registration
    // of this kind.
    r.after_restore[backups.store->kind] = backups.after_store_restore;
  }
  if (backups.runtime) {
    std::erase_if(r.runtime, [&](const auto& s) { return s.folder == backups.runtime->folder; });
    r.runtime.push_back(*backups.runtime);
  }
}

// Changes the registered entry in place, so it must follow register_backups for that kind: an
// unknown kind changes nothing, and a later registration replaces the check again.
void set_backup_store_check_for_tests(const std::string& kind, StoreTextCheck check) {
  std::lock_guard lock(registry().mutex);
  for (auto& s : registry().stores)
    if (s.kind == kind) {
      s.check = check;
      // The add rules read with the store's own reader, which this replaces.
      s.records = {};
    }
}

// Creates the folder on each call, so it comes back if it was deleted while the program ran. A
// failure here is not reported; it shows when the folder is next listed or written to.
fs::path backups_dir() {
  fs::path dir = foundation::data_dir() / "backups";
  (void)foundation::create_private_dir(dir);
  return dir;
}

fs::path runtime_backups_dir(const std::string& folder) {
  fs::path dir = backups_dir() / folder;
  (void)foundation::create_private_dir(dir);
  return dir;
}

void auto_backup_configs() { auto_backup_keeping({}); }

// The variant for callers that must know about failure: an error is returned rather than logged,
// and a missing source is a success holding nullopt. Leading dots of the extension are dropped, so
// ".toml" and "toml" give the same name.
Result<std::optional<std::string>> try_backup_runtime_file(const fs::path& dest_dir,
                                                           const fs::path& source,
                                                           std::string_view prefix,
                                                           std::string_view stamp,
                                                           std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  // Used only in error messages. The copy itself may get a numbered name if this one is taken.
  const fs::path planned =
      dest_dir / (std::string(prefix) + "-" + std::string(stamp) + "." + std::string(extension));
  const auto failed = [&](const std::string& cause) {
    return Err("备份 " + foundation::path_text(source) + " 到 " + foundation::path_text(planned) +
               " 失败: " + cause);
  };
  std::error_code ec;
  const fs::file_status st = fs::status(source, ec);
  // Must come before the test of `ec`: for a missing file fs::status sets `ec` as well, and the
  // absence would be reported as a failure.
  if (st.type() == fs::file_type::not_found) return std::optional<std::string>();
  if (ec) return failed(foundation::os_error_text(ec));
  auto made = copy_under_free_name(dest_dir, source, prefix, stamp, extension);
  if (!made) return failed(made.error());
  return std::optional<std::string>(foundation::path_text(*made));
}

// The lenient variant, for backups that should carry on with the other files: a missing source and
// a failed copy both give nullopt, and only the failure is logged.
std::optional<std::string> backup_runtime_file(const fs::path& dest_dir, const fs::path& source,
                                               std::string_view prefix, std::string_view stamp,
                                               std::string_view extension) {
  if (!attributes_readable(source)) return std::nullopt;
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  auto made = copy_under_free_name(dest_dir, source, prefix, stamp, extension);
  if (!made) {
    foundation::log_warn("[backup] 备份文件失败 src=" + foundation::path_text(source) +
                         " err=" + made.error());
    return std::nullopt;
  }
  return foundation::path_text(*made);
}

void prune_backups(const fs::path& dir, std::string_view prefix,
                   const std::vector<std::string>& keep) {
  prune_keeping(dir, prefix, keep);
}

OrderedJson to_json(const ConfigBackupEntry& e) {
  OrderedJson j;
  j["name"] = e.name;
  j["kind"] = e.kind;
  j["stamp"] = e.stamp;
  // Both fields depend on the id. An active profile that has an id but no name therefore gives an
  // empty string as its name, not null.
  j["activeProfileId"] = e.active_id.empty() ? OrderedJson() : OrderedJson(e.active_id);
  j["activeProfileName"] = e.active_id.empty() ? OrderedJson() : OrderedJson(e.active_name);
  return j;
}

namespace {

// A store copy is small; one that is not is not read for its active profile.
constexpr std::uintmax_t kActiveLookupMaxBytes = 8u << 20;

// The id and name of the profile a store copy marks active.
std::pair<std::string, std::string> active_profile_of(const fs::path& copy) {
  // Every failure below returns an empty pair, so a damaged or oversized copy still appears in the
  // list, only without an active profile.
  std::error_code ec;
  const auto size = fs::file_size(copy, ec);
  if (ec || size > kActiveLookupMaxBytes) return {};
  auto bytes = foundation::read_file(copy);
  if (!bytes) return {};
  auto doc = foundation::parse_json(foundation::strip_utf8_bom(*bytes));
  if (!doc) return {};
  // Accepts a bare array of profiles as well as an object with a `profiles` array. The pointer
  // refers into `doc`, which must outlive the loop.
  const foundation::Json* list = doc->is_array() ? &*doc : nullptr;
  if (doc->is_object()) {
    const auto it = doc->find("profiles");
    if (it != doc->end() && it->is_array()) list = &*it;
  }
  if (!list) return {};
  for (const auto& p : *list) {
    if (!p.is_object()) continue;
    const auto active = p.find("isActive");
    if (active == p.end() || !active->is_boolean() || !active->get<bool>()) continue;
    const auto id = p.find("id");
    const auto name = p.find("name");
    // An active entry without a text id is passed over and the search goes on; the first one that
    // has an id wins.
    if (id == p.end() || !id->is_string()) continue;
    return {id->get<std::string>(),
            name != p.end() && name->is_string() ? name->get<std::string>() : std::string()};
  }
  return {};
}

}  // namespace

std::vector<ConfigBackupEntry> list_config_backups() {
  std::vector<ConfigBackupEntry> out;
  auto entries = foundation::list_dir(backups_dir());
  if (!entries) return out;
  constexpr std::string_view kJson = ".json";
  for (const auto& e : *entries) {
    const std::string name = e.path().filename().string();
    if (!foundation::is_valid_utf8(name) || !name.ends_with(kJson)) continue;
    const auto store = store_of_name(name);
    if (!store) continue;
    // Leaves what follows the prefix and its hyphen, without ".json". A numbered copy keeps its
    // number: "<prefix>-<stamp>-2.json" gives "<stamp>-2", which copy_order needs to sort it.
    std::string_view stamp = std::string_view(name).substr(store->prefix.size() + 1);
    while (stamp.ends_with(kJson)) stamp.remove_suffix(kJson.size());
    auto [active_id, active_name] = active_profile_of(e.path());
    out.push_back(
        {name, store->kind, std::string(stamp), std::move(active_id), std::move(active_name)});
  }
  const std::string now = now_stamp();
  // The arguments are swapped to put the newest first, across all kinds. Copies stamped ahead of
  // now therefore end up last.
  std::stable_sort(out.begin(), out.end(), [&now](const auto& a, const auto& b) {
    return copy_order(b.stamp, now) < copy_order(a.stamp, now);
  });
  return out;
}

// Every check comes before the first write, so a refused copy leaves both the store and the other
// backups untouched.
Status restore_config_backup(const std::string& name, const std::function<void()>& refresh_tray) {
  // Refuses separators and "..", so the name can only mean an entry directly inside the backups
  // folder. An empty name gets past this but matches no prefix below.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    return Err("非法的备份名");
  const fs::path source = backups_dir() / name;
  if (!attributes_readable(source)) return Err("备份文件不存在");
  const auto store = store_of_name(name);
  if (!store) return Err("无法识别的备份类型");

  // The chosen bytes are taken before the safety backup, which may prune
  // other copies.
  auto bytes = foundation::read_file(source);
  if (!bytes) return Err("读取备份失败: " + bytes.error());
  // The store's own check takes precedence over the default one. `records` is a second, optional
  // test that runs only on text that has already passed.
  const Status checked = store->check ? store->check(*bytes) : default_store_check(*bytes);
  if (!checked) return Err("备份内容无法解析，未覆盖当前配置: " + checked.error());
  if (store->records) {
    if (Status ruled = store->records(*bytes); !ruled)
      return Err("备份中的配置未通过检查，未覆盖当前配置: " + ruled.error());
  }

  // Saves the current files before the target is overwritten. Passing the name keeps the chosen
  // copy through the prune, even when it is the oldest of its prefix.
  auto_backup_keeping(name);

  const fs::path target = foundation::data_dir() / store->file_name;
  {
    // Stays unlocked when the store has no lock. The hook below runs with it held, so nobody using
    // the lock sees the restored file before the hook is done; being recursive, it lets the hook
    // lock it again on this thread.
    std::unique_lock<std::recursive_mutex> lock;
    if (store->lock) lock = std::unique_lock(*store->lock);
    if (auto s = foundation::write_file_atomic(target, *bytes, foundation::Secrecy::kSecret); !s)
      return Err("恢复失败: " + s.error());
    // A failing hook is only logged: the file is already in place, and the restore still counts as
    // done.
    if (auto after = after_restore_of(store->kind))
      if (auto s = after(); !s)
        foundation::log_warn("[backup] 恢复后整理配置失败: " + name + " err=" + s.error());
  }
  foundation::log_info("[backup] 已从备份恢复配置: " + name);
  // Called after the store lock is released, so the callback does not hold up other users of the
  // store.
  if (refresh_tray) refresh_tray();
  return Ok();
}

// backups_dir creates the folder if needed, so this also works before the first backup.
Result<std::string> open_backups_folder() {
  return foundation::open_folder(foundation::path_text(backups_dir()));
}

}  // namespace lumenhold::profiles
