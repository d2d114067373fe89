#include "profiles/key_migration.h"

#include "foundation/api_keys.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "profiles/backups.h"

namespace lumenhold::profiles {
namespace {

bool is_plain_key_member(const foundation::Json& record, const char* member) {
  auto it = record.find(member);
  if (it == record.end() || !it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  return !text.empty() && !foundation::is_encrypted_key_text(text);
}

// The store files of the tools (in store order) that hold a plain key.
std::vector<std::string> stores_with_plain_keys(std::span<const ToolDescriptor> tools) {
  const std::filesystem::path dir = foundation::data_dir();
  std::vector<std::string> found;
  for (const ToolDescriptor* tool : in_store_order(tools))
    if (file_holds_plain_key(dir / tool->store_file)) found.push_back(tool->store_file);
  return found;
}

}  // namespace

bool file_holds_plain_key(const std::filesystem::path& path) {
  auto text = foundation::read_file(path);
  if (!text) return false;
  auto root = foundation::parse_json_quietly(*text);
  if (!root || !root->is_object()) return false;
  auto list = root->find("profiles");
  if (list == root->end() || !list->is_array()) return false;
  for (const auto& record : *list) {
    if (!record.is_object()) continue;
    if (is_plain_key_member(record, "apiKey") || is_plain_key_member(record, "imageApiKey"))
      return true;
  }
  return false;
}

void migrate_plaintext_api_keys(std::span<const ToolDescriptor> tools) {
  // Nothing to do touches no store and no credential backend.
  if (stores_with_plain_keys(tools).empty()) return;
  // Without a master key the savers would write the keys in the clear again,
  // and every start would repeat the pass and its backups.
  const foundation::KeyStorage mode = foundation::key_storage_mode();
  if (mode == foundation::KeyStorage::kPlainText) {
    foundation::log_warn("[secret] 没有可用的本机主密钥，明文 API Key 暂不迁移");
    return;
  }
  if (mode == foundation::KeyStorage::kPending) {
    foundation::log_warn("[secret] 系统凭据库尚未响应，明文 API Key 暂不迁移");
    return;
  }

  const std::vector<const ToolDescriptor*> ordered = in_store_order(tools);
  std::vector<KeyResave> loaded;
  for (const ToolDescriptor* tool : ordered) loaded.push_back(tool->load_for_key_resave());

  const std::vector<std::string> plain = stores_with_plain_keys(tools);
  if (plain.empty()) return;
  std::string names;
  for (const auto& name : plain) names += (names.empty() ? "" : ", ") + name;
  foundation::log_info("[secret] 检测到明文 API Key，开始迁移为本机加密存储：" + names);

  auto_backup_configs();

  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const KeyResave& store = loaded[i];
    if (store.unreadable) {
      // A file name stands apart from the words around it; "Claude Desktop 配置" runs on.
      const bool latin_end =
          !store.subject.empty() && static_cast<unsigned char>(store.subject.back()) < 0x80;
      foundation::log_error("[secret] 读取 " + store.subject + (latin_end ? " " : "") +
                            "失败，已跳过迁移且未覆盖原文件：" + *store.unreadable);
    } else if (Status saved = store.save(); !saved) {
      foundation::log_error("[secret] 迁移 " + ordered[i]->title + " 配置失败：" + saved.error());
    }
  }

  foundation::log_info("[secret] 明文 API Key 迁移完成");
}

}  // namespace lumenhold::profiles
