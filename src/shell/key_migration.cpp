/*
 * Rewrites profile stores whose API keys still stand in the clear, so that the savers store them
 * encrypted. A cheap look at the raw JSON files decides whether there is anything to do. Only then
 * are the stores loaded, the files looked at again, a backup made and each loaded store passed to
 * its own saver. A store that can't be read is logged and left alone, and one store's failure
 * doesn't keep the next from its turn.
 */
#include "shell/key_migration.h"

#include <optional>

#include "claude/profile_store.h"
#include "claude_desktop/profile_store.h"
#include "codex/profile_store.h"
#include "foundation/api_keys.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "gemini/profile_store.h"
#include "grok/profile_store.h"
#include "opencode/profile_store.h"
#include "profiles/backups.h"

namespace lumenhold::shell {
namespace {

// Only these files can start a pass. The OpenCode store is re-saved during one but is not looked
// at here.
constexpr const char* kCheckedFiles[] = {
    "profiles.json",       "claude_desktop_profiles.json", "codex_profiles.json",
    "grok_profiles.json",  "gemini_profiles.json",
};

// An empty key has nothing to encrypt and an encrypted one is done already, so neither counts;
// this is what makes a finished store stop asking for the pass.
bool is_plain_key_member(const foundation::Json& record, const char* member) {
  auto it = record.find(member);
  if (it == record.end() || !it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  return !text.empty() && !foundation::is_encrypted_key_text(text);
}

// One store as loaded for the pass: its document, or the reason it could not
// be read (then it is never written).
template <class D>
struct Loaded {
  std::optional<D> doc;
  std::string error;
};

template <class Store>
auto load_for_migration(const Store& store) {
  auto loaded = store.load_checked();
  Loaded<decltype(loaded.value)> out;
  if (loaded.state == foundation::LoadState::kUnreadable) {
    out.error = loaded.error;
  } else {
    out.doc = std::move(loaded.value);
  }
  return out;
}

template <class D, class Saver>
void resave(const Loaded<D>& loaded, const char* file, const char* tool, Saver save) {
  if (!loaded.doc) {
    foundation::log_error(std::string("[secret] 读取 ") + file +
                          " 失败，已跳过迁移且未覆盖原文件：" + loaded.error);
    return;
  }
  if (Status saved = save(*loaded.doc); !saved) {
    foundation::log_error(std::string("[secret] 迁移 ") + tool + " 配置失败：" + saved.error());
  }
}

}  // namespace

// Reads the file as plain JSON, without its store. A file that is absent, malformed or without a
// "profiles" array answers false, so it can't start a pass by itself.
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

std::vector<std::string> stores_with_plain_keys() {
  const std::filesystem::path dir = foundation::data_dir();
  std::vector<std::string> found;
  for (const char* file : kCheckedFiles)
    if (file_holds_plain_key(dir / file)) found.emplace_back(file);
  return found;
}

void migrate_plaintext_api_keys() {
  // Nothing to do touches no store and no credential backend.
  if (stores_with_plain_keys().empty()) return;
  // Without a master key the savers would write the keys in the clear again,
  // and every start would repeat the pass and its backups.
  if (foundation::key_storage_mode() == foundation::KeyStorage::kPlainText) {
    foundation::log_warn("[secret] 没有可用的本机主密钥，明文 API Key 暂不迁移");
    return;
  }

  // All stores are loaded before the first one is written, so every save works from what was on
  // disk when the pass began.
  const auto claude = load_for_migration(claude::claude_store());
  const auto desktop = claude_desktop::load_claude_desktop_profiles();
  const auto codex = load_for_migration(codex::codex_store());
  const auto grok = load_for_migration(grok::grok_store());
  const auto gemini = load_for_migration(gemini::gemini_store());
  const auto opencode = load_for_migration(opencode::opencode_store());

  // Asked again now that the stores are loaded: if no file holds a plain key any more, the pass
  // ends before the backup and the saves.
  const std::vector<std::string> plain = stores_with_plain_keys();
  if (plain.empty()) return;
  std::string names;
  for (const auto& name : plain) names += (names.empty() ? "" : ", ") + name;
  foundation::log_info("[secret] 检测到明文 API Key，开始迁移为本机加密存储：" + names);

  // Must come before the first save, while the files still hold their state from before the pass.
  profiles::auto_backup_configs();

  resave(claude, "profiles.json", "Claude", claude::save_claude_profiles);
  if (!desktop) {
    foundation::log_error("[secret] 读取 Claude Desktop 配置失败，已跳过迁移且未覆盖原文件：" +
                          desktop.error());
  } else if (Status saved = claude_desktop::save_claude_desktop_profiles(*desktop); !saved) {
    foundation::log_error("[secret] 迁移 Claude Desktop 配置失败：" + saved.error());
  }
  resave(codex, "codex_profiles.json", "Codex", codex::save_codex_profiles);
  resave(grok, "grok_profiles.json", "Grok", grok::save_grok_profiles);
  resave(gemini, "gemini_profiles.json", "Gemini", gemini::save_gemini_profiles);
  // OpenCode is re-saved only when it holds a profile (its order kept).
  if (!opencode.doc || !opencode.doc->profiles.empty())
    resave(opencode, "opencode_profiles.json", "OpenCode", opencode::save_opencode_profiles);

  foundation::log_info("[secret] 明文 API Key 迁移完成");
}

}  // namespace lumenhold::shell
