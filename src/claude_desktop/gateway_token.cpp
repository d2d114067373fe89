#include "claude_desktop/gateway_token.h"

#include <filesystem>
#include <system_error>

#include "foundation/api_keys.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/json.h"

namespace lumenhold::claude_desktop {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

constexpr std::string_view kPrefix = "lhd-";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

Status write_token_file(const fs::path& path, const std::string& token) {
  const std::string stored = foundation::encrypt_api_key(token);
  auto bytes = foundation::to_pretty_json(Json{{"token", stored}});
  if (!bytes) return std::move(bytes).take_error();
  return foundation::write_file_atomic(path, *bytes, foundation::Secrecy::kSecret);
}

}  // namespace

bool is_usable_gateway_token(std::string_view token) {
  if (token.size() != kPrefix.size() + 36 || token.substr(0, kPrefix.size()) != kPrefix)
    return false;
  const std::string_view uuid = token.substr(kPrefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? uuid[i] != '-' : !is_lower_hex(uuid[i])) return false;
  }
  const char variant = uuid[19];
  return uuid[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

Result<GatewayToken> load_or_create_gateway_token() {
  const fs::path path = foundation::data_dir() / kGatewayTokenFileName;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Err("创建配置目录失败: " + foundation::os_error_text(ec));
    GatewayToken made{std::string(kPrefix) + foundation::new_uuid_v4(), true};
    if (auto s = write_token_file(path, made.token); !s) return std::move(s).take_error();
    return made;
  }
  if (ec)
    return Err("读取 " + foundation::path_text(path) + " 失败: " + foundation::os_error_text(ec));

  auto text = foundation::read_text_file(path);
  if (!text) return Err("读取 Gateway Token 失败: " + text.error());
  auto parsed = foundation::parse_json(*text);
  if (!parsed) return Err("解析 Gateway Token 配置失败（未覆盖原文件）: " + parsed.error());
  if (!parsed->is_object())
    return Err("解析 Gateway Token 配置失败（未覆盖原文件）: invalid type: " +
               foundation::json_type_description(*parsed) +
               ", expected struct ClaudeDesktopGatewaySettings");
  auto it = parsed->find("token");
  if (it == parsed->end())
    return Err("解析 Gateway Token 配置失败（未覆盖原文件）: missing field `token`");
  if (!it->is_string())
    return Err("解析 Gateway Token 配置失败（未覆盖原文件）: invalid type: " +
               foundation::json_type_description(*it) + ", expected a string");
  const std::string stored = it->get<std::string>();
  std::string token = foundation::decrypt_api_key(stored, kGatewayTokenLabel);
  if (auto refusal = foundation::undecryptable_key_message(token, kGatewayTokenLabel))
    return Err(*refusal);
  if (!is_usable_gateway_token(token)) return Err("已保存的 Claude Desktop Gateway Token 格式无效");
  if (!foundation::is_encrypted_key_text(stored) &&
      foundation::key_storage_mode() != foundation::KeyStorage::kPlainText) {
    // A token kept in the clear is a secret at rest: store it encrypted.
    if (auto s = write_token_file(path, token); !s) return std::move(s).take_error();
  }
  return GatewayToken{std::move(token), false};
}

}  // namespace lumenhold::claude_desktop
