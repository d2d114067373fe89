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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"
#include "profiles/profile_store.h"

namespace lumenhold::profiles {

struct ToolDescriptor;

// A store's records from an exported file, every one through the tool's add
// checks, ready to be added.
struct PreparedImport {
  std::size_t records = 0;  // in the file
  // Adds those the store does not hold yet, in one save under the store's
  // lock; how many. Error: the save's text.
  std::function<Result<std::uint32_t>()> add;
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

// How many profiles one tool's import added.
struct ToolImportCount {
  std::string key;  // the descriptor's key
  std::uint32_t added = 0;
};

struct ImportCounts {
  std::uint32_t added = 0;             // all tools
  std::vector<ToolImportCount> tools;  // the tools the file holds a store of, in list order
};

// {"added": n, "tools": [{"key": "claude", "added": n}, …]}.
foundation::OrderedJson to_json(const ImportCounts& counts);

// Writes every tool's store into `dest` (a relative path is taken from the
// home folder) through the atomic write, so a failure leaves what stood
// there; answers the absolute path written. Errors: "导出路径 不能包含 NUL 字符"
// (nothing written), "配置文件不存在" (no tool
// has a store yet), "读取配置文件 {file} 失败: {err}", "配置文件 {file} 无法解析，
// 未导出: {err}", "写入 {path} 失败: {write_file_atomic's text}".
Result<std::string> export_profile_stores(std::span<const ToolDescriptor> tools,
                                          const std::string& dest);

// Adds what is new in each store of the file at `src`. Errors, in this
// order: "导入路径 不能包含 NUL 字符", "文件不存在", the reader's text, "文件格式无效" (for the
// Claude Code part, as before, or a file that is not an object or holds no store),
// "文件格式无效（{title}）: {reader's text}", each tool's add checks (nothing
// written), "文件中没有配置", "导入 {title} 配置失败: {err}" (with the counts of
// the tools already added: "；已导入：{title} {n} 个，…").
Result<ImportCounts> import_profile_stores(std::span<const ToolDescriptor> tools,
                                           const std::string& src);

// "第 {index + 1} 个配置: {error}": a record of a file the add refused.
std::string record_refusal(std::size_t index, std::string_view error);

// Every record of a store document from outside (an exported file, a
// backup) through the tool's add: the records the add would make, keys
// decrypted where this machine can; nothing saved. Error: record_refusal's
// text for the first record refused.
template <class D, class R>
Result<std::vector<R>> records_through_add(const ProfileStore<D, R>& store, const D& doc,
                                           const std::string& title,
                                           const std::function<Result<R>(const R&)>& added) {
  std::vector<R> made;
  const auto& list = doc.*(store.layout().mapping.list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    R record = list[i];
    const std::string label = store.layout().label ? store.layout().label(record) : title;
    foundation::for_each_secret(store.layout().mapping.record, record, [&](std::string& key) {
      key = foundation::decrypt_api_key(key, label);
    });
    auto one = added(record);
    if (!one) return Err(record_refusal(i, one.error()));
    made.push_back(std::move(one).value());
  }
  return made;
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
// already when a stored one has its key and base URL. A tool whose store
// adds by rules of its own hands `append`, which adds the records made.
template <class D, class R>
StoreTransfer store_transfer(
    const ProfileStore<D, R>& store, std::string member, std::string title,
    std::function<Result<R>(const R&)> added,
    std::function<Result<std::uint32_t>(const std::vector<R>&)> append = {}) {
  StoreTransfer t;
  t.member = member;
  t.check = [&store](std::string_view text) { return store.check(text); };
  t.prepare = [&store, title, added, append](std::string_view text) -> Result<PreparedImport> {
    auto doc = store.parse(text);
    if (!doc) return Err("文件格式无效（" + title + "）: " + doc.error());
    auto through = records_through_add(store, *doc, title, added);
    if (!through) return Err("文件中 " + title + " 的" + through.error() + "，未导入任何配置");
    std::vector<R> made = std::move(through).value();
    PreparedImport out;
    out.records = made.size();
    if (append) {
      out.add = [append, made = std::move(made)] { return append(made); };
      return out;
    }
    out.add = [&store, made = std::move(made)]() -> Result<std::uint32_t> {
      std::lock_guard lock(store.mutex());
      D doc = store.load();
      auto& stored = doc.*(store.layout().mapping.list);
      std::uint32_t count = 0;
      for (const R& r : made) {
        const bool held = std::any_of(stored.begin(), stored.end(), [&](const R& q) {
          return q.api_key == r.api_key && q.base_url == r.base_url;
        });
        if (held) continue;
        stored.push_back(r);
        ++count;
      }
      if (count == 0) return count;
      if (Status saved = store.save(doc); !saved) return std::move(saved).take_error();
      return count;
    };
    return out;
  };
  return t;
}

}  // namespace lumenhold::profiles
