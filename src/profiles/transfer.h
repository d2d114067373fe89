// The profile export and import of the settings page, over every tool's store.
//
// The exported file is the Claude Code store's document as its file holds it
// (keys encrypted), so older files and readers know its "profiles"; each other
// tool's store document, also as its file holds it, stands beside it under the
// tool's own member ("codex", "gemini", …). An older file is the Claude Code
// document alone and imports as before.
//
// A tool takes part through its descriptor's StoreTransfer: the import reads
// each member with the store's reader and runs every record through the tool's
// add checks before anything is written, then adds, store by store, what each
// store does not hold yet.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/api_keys.h"
#include "foundation/json.h"
#include "foundation/record_mapping.h"
#include "platform/result.h"
#include "profiles/profile_store.h"

namespace lumenhold::profiles {

struct ToolDescriptor;

// What one store's import did.
struct StoreImportCount {
  std::uint32_t added = 0;
  // Held already: a stored profile (or one added before it) has its key and
  // base URL, or its name as the add compares names.
  std::uint32_t skipped = 0;
  // The names of the added profiles whose key this machine cannot decrypt.
  std::vector<std::string> unreadable;
};

// A store's records from an exported file, every one through the tool's add
// checks, ready to be added.
struct PreparedImport {
  std::size_t records = 0;  // in the file
  // "文件中 {title} 的第 {n} 个配置: {error}" for each record the add refused;
  // the others are added all the same.
  std::vector<std::string> refused;
  // Adds those the store does not hold yet, in one save under the store's
  // lock. Error: the save's text.
  std::function<Result<StoreImportCount>()> add;
};

// The tool's part of the export and import.
struct StoreTransfer {
  // The member of the exported file holding the store's document; empty for
  // Claude Code, whose document is the file itself.
  std::string member;
  // The store's strict reader of its own file text (keys as written).
  std::function<Status(std::string_view text)> check;
  // The store's document from an exported file (its member as JSON text),
  // read with the store's reader and every record through the add's checks;
  // nothing is written. The error is the text the import answers.
  std::function<Result<PreparedImport>(std::string_view text)> prepare;
};

// How many profiles one tool's import added and skipped.
struct ToolImportCount {
  std::string key;  // the descriptor's key
  std::uint32_t added = 0;
  std::uint32_t skipped = 0;
  std::vector<std::string> unreadable;  // names, as StoreImportCount's
};

struct ImportCounts {
  std::uint32_t added = 0;             // all tools
  std::uint32_t skipped = 0;           // all tools
  std::uint32_t unreadable = 0;        // added profiles whose key cannot be read here
  std::vector<ToolImportCount> tools;  // the tools the file holds a store of, in list order
  std::vector<std::string> refused;    // each refused record, as PreparedImport's
};

// {"added": n, "skipped": n, "unreadable": n, "tools": [{"key": "claude",
// "added": n, "skipped": n, "unreadable": [names]}, …], "refused": [texts]}.
foundation::OrderedJson to_json(const ImportCounts& counts);

// Writes every tool's store into `dest` (a relative path is taken from the
// home folder) through the atomic write, so a failure leaves what stood
// there; answers the absolute path written. Errors: "导出路径 不能包含 NUL 字符"
// (nothing written), "配置文件不存在" (no tool
// has a store yet), "读取配置文件 {file} 失败: {err}", "配置文件 {file} 无法解析，
// 未导出: {err}", "写入 {path} 失败: {write_file_atomic's text}".
Result<std::string> export_profile_stores(std::span<const ToolDescriptor> tools,
                                          const std::string& dest);

// Adds what is new in each store of the file at `src`; a record the tool's
// add refuses is left out and named in the answer, the others come in. A key
// this machine cannot decrypt comes in as it is and is counted. Errors, in
// this order: "导入路径 不能包含 NUL 字符", "文件不存在", the reader's text, "文件格式无效"
// (for the Claude Code part, as before, or a file that is not an object or
// holds no store), "文件格式无效（{title}）: {reader's text}" (nothing written),
// "文件中没有配置", "导入 {title} 配置失败: {err}" (with the counts of the tools
// already added: "；已导入：{title} {n} 个，…").
Result<ImportCounts> import_profile_stores(std::span<const ToolDescriptor> tools,
                                           const std::string& src);

// "第 {index + 1} 个配置: {error}": a record of a file the add refused.
std::string record_refusal(std::size_t index, std::string_view error);
// "文件中 {title} 的{record_refusal}".
std::string file_record_refusal(std::string_view title, std::size_t index, std::string_view error);

// Stands for a key this machine cannot decrypt while the add's checks run on
// its record, so such a record is judged by its other fields.
inline constexpr std::string_view kUnreadableKeyStandIn = "unreadable-key-stand-in";

// Whether a secret of the record is still in the encrypted form.
template <class R>
bool has_unreadable_secret(const foundation::RecordMapping<R>& mapping, R record) {
  bool unreadable = false;
  foundation::for_each_secret(mapping, record, [&](std::string& key) {
    unreadable = unreadable || foundation::is_encrypted_key_text(key);
  });
  return unreadable;
}

// The add's name rule: trimmed, A-Z matched as a-z.
bool same_profile_name(std::string_view a, std::string_view b);
// What same_profile_name compares of a name.
std::string profile_name_key(std::string_view name);

// The import's rule of a record held already (a stored one, or one added
// before it, has its key and base URL, or its name by same_profile_name),
// each look-up without a walk of the list: an import of 10,000 profiles into
// 10,000 holds the store's lock for its load and save, not for 10^8
// comparisons.
class HeldProfiles {
 public:
  template <class R>
  explicit HeldProfiles(const std::vector<R>& stored) {
    for (const R& r : stored) add(r);
  }
  template <class R>
  bool holds(const R& r) const {
    return pairs_.count({r.api_key, r.base_url}) != 0 ||
           names_.count(profile_name_key(r.name)) != 0;
  }
  template <class R>
  void add(const R& r) {
    pairs_.emplace(r.api_key, r.base_url);
    names_.insert(profile_name_key(r.name));
  }

 private:
  std::set<std::pair<std::string, std::string>> pairs_;
  std::set<std::string> names_;
};

template <class R>
struct RecordsThroughAdd {
  std::vector<R> made;
  std::vector<std::pair<std::size_t, std::string>> refused;  // index in the list, error
};

// Every record of a store document from outside (an exported file, a
// backup) through the tool's add: the records the add would make, keys
// decrypted where this machine can and kept encrypted where not; nothing
// saved.
template <class D, class R>
RecordsThroughAdd<R> each_record_through_add(const ProfileStore<D, R>& store, const D& doc,
                                             const std::string& title,
                                             const std::function<Result<R>(const R&)>& added) {
  RecordsThroughAdd<R> out;
  const auto& mapping = store.layout().mapping.record;
  const auto& list = doc.*(store.layout().mapping.list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    R record = list[i];
    const std::string label = store.layout().label ? store.layout().label(record) : title;
    std::vector<std::string> kept;  // each secret's encrypted text, or "" once decrypted
    foundation::for_each_secret(mapping, record, [&](std::string& key) {
      key = foundation::decrypt_api_key(key, label);
      const bool unreadable = foundation::is_encrypted_key_text(key);
      kept.push_back(unreadable ? key : std::string());
      if (unreadable) key = std::string(kUnreadableKeyStandIn);
    });
    auto one = added(record);
    if (!one) {
      out.refused.emplace_back(i, one.error());
      continue;
    }
    R made = std::move(one).value();
    std::size_t at = 0;
    foundation::for_each_secret(mapping, made, [&](std::string& key) {
      if (at < kept.size() && !kept[at].empty() && key == kUnreadableKeyStandIn) key = kept[at];
      ++at;
    });
    out.made.push_back(std::move(made));
  }
  return out;
}

// The same, stopping at the first record refused. Error: record_refusal's
// text for it.
template <class D, class R>
Result<std::vector<R>> records_through_add(const ProfileStore<D, R>& store, const D& doc,
                                           const std::string& title,
                                           const std::function<Result<R>(const R&)>& added) {
  auto through = each_record_through_add(store, doc, title, added);
  if (!through.refused.empty())
    return Err(record_refusal(through.refused.front().first, through.refused.front().second));
  return std::move(through.made);
}

// The add's rules over a store file's text that the store's reader reads
// (a backup before its restore). Errors: the reader's, record_refusal's.
template <class D, class R>
std::function<Status(std::string_view)> records_check(const ProfileStore<D, R>& store,
                                                      std::string title,
                                                      std::function<Result<R>(const R&)> added) {
  return [&store, title = std::move(title),
          added = std::move(added)](std::string_view text) -> Status {
    auto doc = store.parse(text);
    if (!doc) return Status(std::move(doc).take_error());
    auto made = records_through_add(store, *doc, title, added);
    if (!made) return Status(std::move(made).take_error());
    return Ok();
  };
}

// The transfer of a tool whose store is `store` and whose add is `added`:
// the add's checks and the record it would add for a record of the file
// (keys decrypted where this machine can), nothing saved. A record is held
// already when a stored one has its key and base URL, or its name. A tool
// whose store adds by rules of its own hands `append`, which adds the
// records made.
template <class D, class R>
StoreTransfer store_transfer(
    const ProfileStore<D, R>& store, std::string member, std::string title,
    std::function<Result<R>(const R&)> added,
    std::function<Result<StoreImportCount>(const std::vector<R>&)> append = {}) {
  StoreTransfer t;
  t.member = member;
  t.check = [&store](std::string_view text) { return store.check(text); };
  t.prepare = [&store, title, added, append](std::string_view text) -> Result<PreparedImport> {
    auto doc = store.parse(text);
    if (!doc) return Err("文件格式无效（" + title + "）: " + doc.error());
    auto through = each_record_through_add(store, *doc, title, added);
    PreparedImport out;
    out.records = (*doc.*(store.layout().mapping.list)).size();
    for (const auto& [index, error] : through.refused)
      out.refused.push_back(file_record_refusal(title, index, error));
    std::vector<R> made = std::move(through.made);
    if (append) {
      out.add = [append, made = std::move(made)] { return append(made); };
      return out;
    }
    out.add = [&store, made = std::move(made)]() -> Result<StoreImportCount> {
      std::lock_guard lock(store.mutex());
      D doc = store.load();
      auto& stored = doc.*(store.layout().mapping.list);
      StoreImportCount count;
      HeldProfiles held(stored);
      for (const R& r : made) {
        if (held.holds(r)) {
          ++count.skipped;
          continue;
        }
        held.add(r);
        stored.push_back(r);
        ++count.added;
        if (has_unreadable_secret(store.layout().mapping.record, r))
          count.unreadable.push_back(r.name);
      }
      if (count.added == 0) return count;
      if (Status saved = store.save(doc); !saved) return std::move(saved).take_error();
      return count;
    };
    return out;
  };
  return t;
}

}  // namespace lumenhold::profiles
