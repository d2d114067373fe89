// A tool's profile list in one store file of the data directory, built on
// foundation's TypedStore: the tool gives its document mapping, and gets the
// strict reader, the exact writer, keys encrypted on save and decrypted on
// load, an optional repair on load, and save-then-notice (the tray refresh
// the shell hands each store at start-up).
//
// Every operation reads the file afresh and every change writes it whole. A
// file that fails the strict reader loads as the empty document (logged), and
// is moved aside to "<name>.unreadable-<stamp>" before any save replaces it.
// A file that cannot be read (too many open files, an I/O error) also loads
// as empty, but no save replaces it until a load reads it whole again.
// A load-change-save holds mutex() (recursive): use update().
//
// The store objects are process-wide, one per file; any thread may call them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/api_keys.h"
#include "foundation/log.h"
#include "foundation/record_mapping.h"
#include "foundation/store_file.h"
#include "profiles/store_notices.h"

namespace lumenhold::profiles {

// The first record with the id, or null.
template <class R>
R* find_by_id(std::vector<R>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const R& r) { return r.id == id; });
  return it == list.end() ? nullptr : &*it;
}
template <class R>
const R* find_by_id(const std::vector<R>& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const R& r) { return r.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Removes every record with the id; how many went.
template <class R>
std::size_t remove_by_id(std::vector<R>& list, std::string_view id) {
  return std::erase_if(list, [&](const R& r) { return r.id == id; });
}

// For each id in order the first record not yet taken with that id, then the
// rest in their previous order. Unknown and repeated ids are passed over.
template <class R>
std::vector<R> reorder_by_ids(std::vector<R> list, const std::vector<std::string>& ids) {
  std::vector<bool> taken(list.size(), false);
  std::vector<R> out;
  out.reserve(list.size());
  for (const auto& id : ids) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!taken[i] && list[i].id == id) {
        taken[i] = true;
        out.push_back(std::move(list[i]));
        break;
      }
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!taken[i]) out.push_back(std::move(list[i]));
  return out;
}

template <class D, class R>
struct StoreLayout {
  std::string file_name;  // in the data directory
  foundation::DocumentMapping<D, R> mapping;
  // Names a record in decryption warnings: "Codex 配置「name」".
  std::function<std::string(const R&)> label;
  // What an absent or unreadable file loads as.
  D empty{};
  // Repairs or migrates a parsed document on load; true when it changed it,
  // and the change is then written back (a failed write is not reported).
  std::function<bool(D&)> repair;
  // The repair's write also refreshes like a save (else the file alone).
  bool repair_saves = false;
  // Runs after every successful save, after the saved notice.
  std::function<void(const D&)> after_save;
};

template <class D, class R>
class ProfileStore {
 public:
  explicit ProfileStore(StoreLayout<D, R> layout)
      : layout_(std::move(layout)),
        file_(
            layout_.file_name, [this](std::string_view text) { return parse(text); },
            [this](const D& d) { return serialize(d); }, foundation::Secrecy::kSecret) {}
  ProfileStore(const ProfileStore&) = delete;
  ProfileStore& operator=(const ProfileStore&) = delete;

  std::recursive_mutex& mutex() const { return file_.mutex(); }
  std::filesystem::path path() const { return file_.path(); }
  const StoreLayout<D, R>& layout() const { return layout_; }

  // The strict reader; keys stay as written.
  Result<D> parse(std::string_view text) const {
    return foundation::document_from_text(layout_.mapping, text);
  }
  Status check(std::string_view text) const {
    auto parsed = parse(text);
    if (!parsed) return std::move(parsed).take_error();
    return Ok();
  }
  // The file's bytes for `doc`: keys encrypted in a copy, pretty JSON.
  // Error: a key that cannot be encrypted now (encrypt_api_key's text). A
  // key the file already holds in clear (written before keys were
  // encrypted) is written back as it stands while no master key is at
  // hand: that shows nothing new, and the start-up migration encrypts it
  // once one is. Called under the store's lock.
  Result<std::string> serialize(const D& doc) const {
    D copy = doc;
    std::optional<Error> refused;
    std::optional<std::set<std::string>> clear_on_disk;
    for (auto& r : copy.*(layout_.mapping.list))
      foundation::for_each_secret(layout_.mapping.record, r, [&](std::string& key) {
        if (refused) return;
        auto sealed = foundation::encrypt_api_key(key);
        if (sealed) {
          key = std::move(*sealed);
          return;
        }
        if (!clear_on_disk) clear_on_disk = keys_in_clear_on_disk();
        if (!clear_on_disk->contains(key)) refused = std::move(sealed).take_error();
      });
    if (refused) return std::move(*refused);
    return foundation::to_pretty_json(foundation::document_to_json(layout_.mapping, copy));
  }

  // The file as it is: absent (the empty document), unreadable (the cause,
  // and whether the file system refused the read) or parsed with keys
  // decrypted. No repair, nothing written.
  typename foundation::TypedStore<D>::Loaded load_checked() const {
    std::lock_guard lock(mutex());
    auto loaded = file_.load();
    if (loaded.state != foundation::LoadState::kParsed) {
      loaded.value = layout_.empty;
      return loaded;
    }
    for (auto& r : loaded.value.*(layout_.mapping.list)) {
      const std::string label = layout_.label ? layout_.label(r) : std::string();
      foundation::for_each_secret(layout_.mapping.record, r, [&](std::string& key) {
        key = foundation::decrypt_api_key(key, label);
      });
    }
    return loaded;
  }

  // Never fails; keys decrypted where this machine can; a repair is written.
  D load() const { return load_impl(/*write_repair=*/true); }
  // The same without writing a repair back (it is applied in memory).
  D load_read_only() const { return load_impl(/*write_repair=*/false); }

  // Writes the whole document, then gives the saved notice and runs
  // after_save. Error: the write's text; then nothing else happened.
  Status save(const D& doc) const {
    std::lock_guard lock(mutex());
    if (auto s = write(doc); !s) return s;
    std::shared_ptr<const std::function<void()>> notice;
    {
      std::lock_guard notice_lock(notice_mutex_);
      notice = saved_notice_;
    }
    if (notice) (*notice)();
    if (layout_.after_save) layout_.after_save(doc);
    return Ok();
  }

  // What every save ends with from now on (the shell's tray refresh); empty:
  // nothing. Any thread.
  void notify_saves_to(std::function<void()> notice) const {
    auto next = notice ? std::make_shared<const std::function<void()>>(std::move(notice)) : nullptr;
    std::lock_guard lock(notice_mutex_);
    saved_notice_ = std::move(next);
  }

  // The write alone, with no refresh.
  Status write(const D& doc) const {
    std::lock_guard lock(mutex());
    if (write_failure_) return Err(*write_failure_);
    return file_.save(doc);
  }

  // Load, change, save under the lock. `change` returns an error to stop
  // before the save.
  Status update(const std::function<Status(D&)>& change) const {
    std::lock_guard lock(mutex());
    D doc = load();
    if (auto s = change(doc); !s) return s;
    return save(doc);
  }

  // Tests: every query of the store path fails with this errno (nullopt:
  // they work again).
  void inject_query_failure_for_tests(std::optional<int> err) const {
    file_.file().inject_query_failure_for_tests(err);
  }

  // Tests: the next `times` reads of the store's bytes fail with this errno
  // (-1: every one; nullopt: they work again).
  void inject_read_failure_for_tests(std::optional<int> err, int times = -1) const {
    file_.file().inject_read_failure_for_tests(err, times);
  }

  // What the page should hear of this store, for its load answer: notices
  // posted for it (each once), where a damaged file was moved aside (once),
  // and a file that cannot be read now.
  std::vector<StoreNotice> notices() const {
    std::lock_guard lock(mutex());
    std::vector<StoreNotice> out = take_store_notices(layout_.file_name);
    for (auto& n : file_notices(file_.file(), {"列表暂按空列表显示", "the list shows as empty"}))
      out.push_back(std::move(n));
    return out;
  }

  // Tests: the next writes fail with this text (nullopt: they work again).
  void inject_write_failure_for_tests(std::optional<std::string> error) const {
    std::lock_guard lock(mutex());
    write_failure_ = std::move(error);
  }

 private:
  // The keys the file holds as typed, not encrypted.
  std::set<std::string> keys_in_clear_on_disk() const {
    std::set<std::string> out;
    const foundation::StoreFile::Read read = file_.file().read();
    if (read.state != foundation::LoadState::kParsed) return out;
    auto parsed = parse(read.text);
    if (!parsed) return out;
    for (auto& r : parsed.value().*(layout_.mapping.list))
      foundation::for_each_secret(layout_.mapping.record, r, [&](std::string& key) {
        if (!key.empty() && !foundation::is_encrypted_key_text(key)) out.insert(key);
      });
    return out;
  }

  D load_impl(bool write_repair) const {
    std::lock_guard lock(mutex());
    auto loaded = load_checked();
    if (loaded.state != foundation::LoadState::kParsed) return layout_.empty;
    D doc = std::move(loaded.value);
    if (layout_.repair && layout_.repair(doc) && write_repair) {
      // The repaired document is used either way; a failed write is told.
      Status written = layout_.repair_saves ? save(doc) : write(doc);
      if (!written) {
        const std::string text =
            "配置文件 " + layout_.file_name + " 的修复未能写回: " + written.error();
        foundation::log_error("[store] " + text);
        post_store_notice(layout_.file_name,
                          {text, "The repair of the configuration file " + layout_.file_name +
                                     " could not be written back: " + written.error()});
      }
    }
    return doc;
  }

  StoreLayout<D, R> layout_;
  foundation::TypedStore<D> file_;
  mutable std::optional<std::string> write_failure_;
  mutable std::mutex notice_mutex_;
  mutable std::shared_ptr<const std::function<void()>> saved_notice_;
};

}  // namespace lumenhold::profiles
