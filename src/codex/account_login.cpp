/*
 * Rewrites Codex's config.toml for account login and marks the stored profiles inactive.
 * account_login_config_text is a pure text pass: it carries the multi-line string state and the
 * current table from line to line, drops or refuses what concerns the old provider, and sets the
 * kept lines between new root keys and a new custom table. switch_codex_to_account_login supplies
 * the file text and takes a backup before it writes. The config is written before the profile
 * store, so a failed store save rolls the config back.
 */
#include "codex/account_login.h"

#include <system_error>
#include <vector>

#include "codex/config_writer.h"
#include "codex/profile_commands.h"
#include "codex/profile_store.h"
#include "codex/runtime_backup.h"
#include "foundation/app_paths.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"

namespace lumenhold::codex {

namespace fs = std::filesystem;
using foundation::TomlKeyPath;
using foundation::TomlMultiline;

namespace {

constexpr const char* kInlineParentRefusal =
    "当前 model_providers 使用内联父表，无法安全转换；请先改为 [model_providers.<名称>] "
    "表格式，原配置未修改";
constexpr const char* kMultilineCustomRefusal =
    "当前 custom 使用跨行内联表，无法安全转换；请先改为 [model_providers.custom] "
    "表格式，原配置未修改";

// Sub-tables count too: [model_providers.custom.x] has three parts and matches, while
// [model_providers] alone has one and does not.
bool is_custom_provider_path(const TomlKeyPath& p) {
  return p.size() >= 2 && p[0] == "model_providers" && p[1] == "custom";
}

bool is_removed_root_key(const std::string& k) {
  return k == "model_provider" || k == "chatgpt_base_url" || k == "forced_login_method" ||
         k == "preferred_auth_method";
}

// A closing line feed would yield one empty last piece, so it is dropped: "a\r\nb\r\n" becomes a
// and b. The CR is cut here and put back for the whole text at the end.
std::vector<std::string> split_for_rewrite(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  auto pieces = foundation::split_newlines_owned(text);
  if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
  for (auto& p : pieces) {
    if (!p.empty() && p.back() == '\r') p.pop_back();
    lines.push_back(std::move(p));
  }
  return lines;
}

}  // namespace

Result<std::string> account_login_config_text(std::string_view old_text) {
  const std::string eol = old_text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string> kept;
  TomlMultiline state = TomlMultiline::kNone;
  TomlKeyPath table;
  bool skip = false;
  for (const std::string& line : split_for_rewrite(old_text)) {
    const TomlMultiline start = state;
    // The end state is worked out for dropped lines as well; otherwise the text of a multi-line
    // string could be read as a header or key further down.
    const TomlMultiline end = foundation::toml_line_end_state(line, start);
    state = end;
    if (skip) {
      skip = end != TomlMultiline::kNone;
      continue;
    }
    if (start == TomlMultiline::kNone) {
      if (auto header = foundation::parse_toml_table_header(line)) table = *header;
    }
    if (is_custom_provider_path(table)) {
      skip = false;
      continue;
    }
    if (start != TomlMultiline::kNone) {
      kept.push_back(line);
      continue;
    }
    if (foundation::trim(line) == kLegacyCustomComment) continue;
    const auto eq = line.find('=');
    if (eq != std::string::npos) {
      // Wrapping the key in brackets lets the header reader split dotted and quoted keys:
      // model_providers.custom.name at the root gives three parts.
      auto key = foundation::parse_toml_table_header(
          "[" + foundation::trim(std::string_view(line).substr(0, eq)) + "]");
      if (key) {
        // Only root keys are meant: a model_provider under some other table has a non-empty table
        // path and is kept.
        if (table.empty() && key->size() == 1 && is_removed_root_key((*key)[0])) {
          skip = end != TomlMultiline::kNone;
          continue;
        }
        TomlKeyPath full = table;
        full.insert(full.end(), key->begin(), key->end());
        if (full.size() == 1 && full[0] == "model_providers") return Err(kInlineParentRefusal);
        if (is_custom_provider_path(full)) {
          std::string_view value = std::string_view(line).substr(eq + 1);
          while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
          // A value that opens a brace but yields no pairs from this one line is taken to continue
          // below. The string state does not tell where such a table ends, so the rewrite is
          // refused.
          if (!value.empty() && value.front() == '{' &&
              foundation::parse_toml_key_values(line).empty()) {
            return Err(kMultilineCustomRefusal);
          }
          skip = end != TomlMultiline::kNone;
          continue;
        }
      }
    }
    kept.push_back(line);
    skip = false;
  }

  // Root keys have to come before the first table header in TOML, so these lead and the kept text,
  // which may hold tables, follows.
  std::string out = "model_provider = \"openai\"\nforced_login_method = \"chatgpt\"\n";
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) joined += '\n';
    joined += kept[i];
  }
  if (!foundation::trim(joined).empty()) {
    const auto first = joined.find_first_not_of('\n');
    const auto last = joined.find_last_not_of('\n');
    out += joined.substr(first, last - first + 1) + "\n";
  }
  out += "\n";
  out += std::string(kLegacyCustomComment) + "\n";
  out += "[model_providers.custom]\n";
  out += "name = \"OpenAI (legacy custom)\"\n";
  out += "base_url = " + foundation::toml_quote(kChatgptCodexBackendUrl) + "\n";
  out += "wire_api = \"responses\"\n";
  out += "requires_openai_auth = true\n";
  if (eol != "\n") {
    std::string converted;
    for (char ch : out) {
      if (ch == '\n') {
        converted += eol;
      } else {
        converted += ch;
      }
    }
    out = std::move(converted);
  }
  return out;
}

Status switch_codex_to_account_login() {
  std::lock_guard switch_lock(codex_switch_lock());
  const fs::path path = codex_config_path();
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  // symlink_status does not follow links, so a link to nothing counts as existing and reaches the
  // read instead of being treated as absent.
  const bool existed = !ec && st.type() != fs::file_type::not_found;
  std::string old_text;
  if (existed) {
    auto text = foundation::read_text_file(path);
    if (!text) return Err("读取 codex config.toml 失败: " + text.error());
    old_text = std::move(text).value();
  } else if (ec && ec != std::errc::no_such_file_or_directory) {
    return Err("读取 codex config.toml 失败: " + foundation::os_error_text(ec));
  }
  const foundation::BomText file(old_text);
  auto new_text = account_login_config_text(file.text);
  if (!new_text) return std::move(new_text).take_error();
  *new_text = file.bytes_of(std::move(*new_text));

  // Taken after the conversion, so a refused layout returns before any backup is made; an existing
  // config without a backup stops the switch.
  const CodexRuntimeBackup backup = backup_codex_runtime();
  if (existed && !backup.config_backup)
    return Err("备份 codex config.toml 失败，未切换登录方式" +
               (backup.config_error ? ": " + *backup.config_error : std::string()));

  std::lock_guard store_lock(codex_store_lock());
  CodexProfilesData data = load_codex_profiles();
  for (auto& p : data.profiles) p.is_active = false;

  if (auto made = foundation::create_folders(foundation::codex_home_dir()); !made)
    return Err("创建 ~/.codex 目录失败: " + made.error());
  // It may hold MCP servers' tokens: a new file is private.
  if (auto s = foundation::write_file_atomic(path, *new_text, foundation::Secrecy::kSecret); !s)
    return Err("写入 codex config.toml 失败: " + s.error());

  auto saved = save_codex_profiles(data);
  if (saved) return Ok();
  Status restored = Ok();
  // old_text holds the file as it was read, before the BOM was split off; a config that did not
  // exist before is removed rather than left behind.
  if (existed) {
    restored = foundation::write_file_atomic(path, old_text, foundation::Secrecy::kSecret);
  } else {
    fs::remove(path, ec);
    if (ec) restored = Err(foundation::os_error_text(ec));
  }
  if (restored) return Err("保存 Codex 档案状态失败，已还原配置: " + saved.error());
  return Err("保存 Codex 档案状态失败: " + saved.error() + "；还原配置失败: " + restored.error());
}

}  // namespace lumenhold::codex
