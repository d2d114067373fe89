/*
 * Keeps secrets under a service and account name, either in the desktop's Secret Service through
 * libsecret or in a JSON file readable by its owner. Both stores share one interface: a read tells
 * an absent entry (no value) from a failure (an error), so a caller does not take an unreachable
 * secret for a missing one. The libsecret functions are bound once at run time and shared by the
 * stores that use them. The key file is loaded afresh for each read or write, under one lock.
 */
#include "platform/credentials.h"

#include <sys/stat.h>

#include <mutex>

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include "platform/file_handle.h"
#include "platform/file_replace.h"
#include "platform/json_parse.h"
#include "platform/known_folders.h"
#include "platform/os_error.h"
#include "platform/shared_library.h"
#include "platform/warnings.h"

namespace lumenhold::platform {

namespace fs = std::filesystem;

namespace {

// Reading and writing both pass this schema and the same two attribute names, which is how a read
// finds what a write stored. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.lumenhold.desktop.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// libsecret and the GLib it brings are loaded on the first use of the Secret
// Service, not at start: only this store needs them.
struct SecretLibrary {
  // decltype only takes the type of the declared function, so the pointers match the headers
  // without linking to the library.
  decltype(&::secret_service_get_sync) service_get_sync = nullptr;
  decltype(&::secret_attributes_build) attributes_build = nullptr;
  decltype(&::secret_service_search_sync) service_search_sync = nullptr;
  decltype(&::secret_item_get_locked) item_get_locked = nullptr;
  decltype(&::secret_item_get_secret) item_get_secret = nullptr;
  decltype(&::secret_value_get_text) value_get_text = nullptr;
  decltype(&::secret_value_unref) value_unref = nullptr;
  decltype(&::g_hash_table_unref) hash_table_unref = nullptr;
  decltype(&::g_list_free_full) list_free_full = nullptr;
  decltype(&::g_io_error_quark) io_error_quark = nullptr;
  decltype(&::secret_password_store_sync) password_store_sync = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
};

Result<SecretLibrary> load_secret_library() {
  auto lib = SharedLibrary::open("libsecret-1.so.0");
  if (!lib) return std::move(lib).take_error();
  SecretLibrary t;
  lib->bind(t.service_get_sync, "secret_service_get_sync");
  lib->bind(t.attributes_build, "secret_attributes_build");
  lib->bind(t.service_search_sync, "secret_service_search_sync");
  lib->bind(t.item_get_locked, "secret_item_get_locked");
  lib->bind(t.item_get_secret, "secret_item_get_secret");
  lib->bind(t.value_get_text, "secret_value_get_text");
  lib->bind(t.value_unref, "secret_value_unref");
  lib->bind(t.hash_table_unref, "g_hash_table_unref");
  lib->bind(t.list_free_full, "g_list_free_full");
  lib->bind(t.io_error_quark, "g_io_error_quark");
  lib->bind(t.password_store_sync, "secret_password_store_sync");
  lib->bind(t.error_free, "g_error_free");
  lib->bind(t.object_unref, "g_object_unref");
  // The binds are checked together here, so a table with a null pointer is not handed out.
  if (!lib->bound()) return Err(lib->bound().error());
  return t;
}

// Loaded once; a failure is the same answer every time.
const Result<SecretLibrary>& secret_library() {
  // The static gives the table the lifetime of the program, which the stores rely on, as they keep
  // a reference to it. A failed load is kept too, so installing the library takes effect after a
  // restart.
  static const Result<SecretLibrary> loaded = load_secret_library();
  return loaded;
}

// A call that ran out of D-Bus's time is marked: the service is there and
// may hold the entry.
std::string take_gerror(const SecretLibrary& lib, GError* error) {
  // Takes ownership of the error: the message is copied before the error is freed, and the caller
  // must not use it afterwards. Null gives "unknown error".
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  // The domain is compared as well as the code, because GLib's error codes are unique only within
  // their domain.
  if (error != nullptr && error->domain == lib.io_error_quark() &&
      error->code == G_IO_ERROR_TIMED_OUT)
    text = std::string(kTimedOutText) + "（" + text + "）";
  if (error != nullptr) lib.error_free(error);
  return text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  // Takes over the caller's reference to the service, which the destructor releases.
  SecretServiceStore(const SecretLibrary& lib, SecretService* service)
      : lib_(lib), service_(service) {}
  ~SecretServiceStore() override { lib_.object_unref(service_); }

  bool is_key_file() const override { return false; }

  // A search that asks to unlock, so that an entry still locked afterwards
  // (its prompt dismissed) is told from one that is not there.
  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override {
    GHashTable* attributes = lib_.attributes_build(schema(), "service", service.c_str(), "account",
                                                   account.c_str(), nullptr);
    GError* error = nullptr;
    // ALL returns every match, not just one, so a locked entry cannot hide a readable one.
    // LOAD_SECRETS is needed because secret_item_get_secret gives null for an item whose secret
    // was not loaded.
    GList* items = lib_.service_search_sync(
        service_, schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    lib_.hash_table_unref(attributes);
    if (error != nullptr) {
      // A null list is fine here; g_list_free_full treats it as empty.
      lib_.list_free_full(items, lib_.object_unref);
      return Err(take_gerror(lib_, error));
    }
    std::optional<std::string> found;
    bool locked = false;
    for (GList* at = items; at != nullptr && !found; at = at->next) {
      auto* item = static_cast<SecretItem*>(at->data);
      // A secret that was not loaded is treated like a locked item: the entry exists but cannot be
      // read now. The search goes on, since a later match may be readable.
      SecretValue* value = lib_.item_get_locked(item) ? nullptr : lib_.item_get_secret(item);
      if (value == nullptr) {
        locked = true;
        continue;
      }
      // The text is copied before the value is released. It is null for a secret that is not plain
      // text; such an item counts neither as found nor as locked.
      if (const gchar* text = lib_.value_get_text(value)) found = std::string(text);
      lib_.value_unref(value);
    }
    lib_.list_free_full(items, lib_.object_unref);
    // The order decides the answer: a readable entry wins over locked ones, and a locked one gives
    // an error so that the caller does not treat the secret as missing.
    if (found) return found;
    if (locked) return Err(kLockedEntryText);
    return std::optional<std::string>{};
  }

  Status write(const std::string& service, const std::string& account,
               const std::string& secret) override {
    GError* error = nullptr;
    const std::string label = service + " " + account;
    // libsecret replaces an item with the same attributes, so writing twice leaves one entry. The
    // label is what a keyring program shows; lookups use the attributes.
    const gboolean ok = lib_.password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
        "service", service.c_str(), "account", account.c_str(), nullptr);
    if (!ok || error != nullptr) return Err(take_gerror(lib_, error));
    return Ok();
  }

 private:
  const SecretLibrary& lib_;
  SecretService* service_;
};

// {"entries": [{"service": "...", "account": "...", "secret": "..."}]}
//
// The file is ours but may have been edited or cut short: an entry that is
// not an object of three texts is skipped (and kept on a write), and no text
// about the file ever quotes its bytes, which may be a key.
class KeyFileStore final : public CredentialStore {
 public:
  explicit KeyFileStore(fs::path path) : path_(std::move(path)) {}

  bool is_key_file() const override { return true; }

  Result<std::optional<std::string>> read(const std::string& service,
                                          const std::string& account) override {
    // Also keeps a read in this process from running in the middle of another store's load and
    // replace.
    std::lock_guard lock(mutex());
    auto doc = load();
    if (!doc) return std::move(doc).take_error();
    std::size_t index = 0;
    for (const auto& e : (*doc)["entries"]) {
      // Counted before the check, so the number in the warning is the entry's place in the file,
      // starting at 1 and including malformed ones.
      ++index;
      if (!well_formed(e)) {
        report_warning("[secret] 密钥文件 " + path_.string() + " 的第 " + std::to_string(index) +
                       " 个条目格式无效，已跳过");
        continue;
      }
      if (e["service"] == service && e["account"] == account)
        return std::optional<std::string>(e["secret"].get<std::string>());
    }
    return std::optional<std::string>{};
  }

  Status write(const std::string& service, const std::string& account,
               const std::string& secret) override {
    // Held from the load to the replace. Otherwise two writers could start from the same content
    // and the later one would drop the other's entry.
    std::lock_guard lock(mutex());
    auto doc = load();
    // A key file that cannot be read may still hold a key: never replace it.
    if (!doc) return std::move(doc).take_error();
    auto& entries = (*doc)["entries"];
    bool replaced = false;
    for (auto& e : entries) {
      // The loop does not stop at the first match: duplicates all get the new secret, so a read,
      // which returns the first, cannot give an old one. Malformed entries are passed over and
      // written back unchanged.
      if (well_formed(e) && e["service"] == service && e["account"] == account) {
        e["secret"] = secret;
        replaced = true;
      }
    }
    if (!replaced)
      entries.push_back({{"service", service}, {"account", account}, {"secret", secret}});
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    if (ec) return Err(key_file_error(os_error_text(ec.value())));
    ::chmod(path_.parent_path().c_str(), 0700);
    // Dumps the whole document, so members other than "entries" survive. The existing mode is not
    // kept, so a file that others could read becomes 0600.
    if (auto failure = replace_file(path_, doc->dump(2), 0600, /*keep_existing_mode=*/false))
      return Err(key_file_error(replace_failure_text(path_, *failure)));
    return Ok();
  }

 private:
  // Static, so that separate store objects, which may point at the same file, share one lock. It
  // covers the threads of this process, not other processes.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }

  // Must be checked before a member is read by name: on a const JSON object, operator[] with an
  // absent key is undefined behaviour.
  static bool well_formed(const nlohmann::ordered_json& e) {
    if (!e.is_object()) return false;
    for (const char* member : {"service", "account", "secret"}) {
      auto it = e.find(member);
      if (it == e.end() || !it->is_string()) return false;
    }
    return true;
  }

  std::string key_file_error(const std::string& cause) const {
    return "密钥文件 " + path_.string() + " 不可用: " + cause;
  }

  Result<nlohmann::ordered_json> load() const {
    std::error_code ec;
    // With no file yet, a read finds nothing and the first write creates it. The link itself is
    // examined, so a dangling link counts as present and goes on to the read.
    if (!fs::exists(fs::symlink_status(path_, ec)))
      return nlohmann::ordered_json{{"entries", nlohmann::ordered_json::array()}};
    auto text = read_regular_file(path_);
    if (!text) return Err(key_file_error(text.error()));
    JsonParseError error;
    auto doc = parse_json_limited<nlohmann::ordered_json>(*text, &error);
    if (doc.is_discarded()) {
      // Only the place: a file's bytes can be part of a key.
      if (error.byte == 0) return Err(key_file_error("格式无效"));
      return Err(key_file_error("JSON 格式无效（第 " + std::to_string(error.byte) + " 字节）"));
    }
    // The type is tested first because operator[] with a name throws on an array or a text. On an
    // object without "entries" it adds a null, which then fails the array test.
    if (!doc.is_object() || !doc["entries"].is_array()) return Err(key_file_error("格式无效"));
    return doc;
  }

  fs::path path_;
};

}  // namespace

std::optional<fs::path> credential_key_file_path() {
  auto local = local_dir();
  if (!local) return std::nullopt;
  return *local / "com.lumenhold.desktop" / "credentials.json";
}

// The secret library's table must be available before the service can be asked for. The returned
// store owns the service reference and refers to the static table, so it may outlive this call.
Result<std::unique_ptr<CredentialStore>> open_secret_service() {
  const Result<SecretLibrary>& lib = secret_library();
  if (!lib) return Err(lib.error());
  GError* error = nullptr;
  SecretService* service = lib->service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return Err(take_gerror(*lib, error));
  // A service was obtained, so an error set beside it is freed and does not fail the call.
  if (error != nullptr) lib->error_free(error);
  return std::unique_ptr<CredentialStore>(std::make_unique<SecretServiceStore>(*lib, service));
}

// Opening touches no file: an unreadable or damaged key file shows up at the first read or write.
// The one failure here is an unknown data folder.
Result<std::unique_ptr<CredentialStore>> open_key_file_store() {
  auto path = credential_key_file_path();
  if (!path) return Err("无法确定本机数据目录（HOME 未设置）");
  return std::unique_ptr<CredentialStore>(std::make_unique<KeyFileStore>(std::move(*path)));
}

}  // namespace lumenhold::platform
