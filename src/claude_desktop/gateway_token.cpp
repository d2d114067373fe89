/*
 * Yields the plain gateway token, from its file when that holds a usable one, otherwise freshly
 * made and stored. load_or_create_gateway_token first looks at the path, then lets
 * read_stored_token parse, decrypt and check the content. When that finds no token, its error text
 * becomes the damage reason in the log and the page notice. Both writes, a new token and the
 * re-encryption of a clear one, go through write_token_file.
 */
#include "claude_desktop/gateway_token.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "claude_desktop/profile.h"
#include "foundation/api_keys.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/store_file.h"
#include "foundation/text.h"
#include "profiles/store_notices.h"

namespace lumenhold::claude_desktop {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

constexpr std::string_view kPrefix = "lhd-";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Encryption and serialization both come before the write, so a failure in either leaves the file
// on disk as it was.
Status write_token_file(const fs::path& path, const std::string& token) {
  auto stored = foundation::encrypt_api_key(token);
  if (!stored) return std::move(stored).take_error();
  auto bytes = foundation::to_pretty_json(Json{{"token", *stored}});
  if (!bytes) return std::move(bytes).take_error();
  return foundation::write_file_atomic(path, *bytes, foundation::Secrecy::kSecret);
}

struct StoredToken {
  std::string token;  // plain
  bool encrypted = false;
};

// The usable token the file holds. Error: why it holds none (the read's,
// the parser's or the check's text).
Result<StoredToken> read_stored_token(const fs::path& path) {
  auto text = foundation::read_text_file(path);
  if (!text) return Err("读取失败: " + text.error());
  auto parsed = foundation::parse_json(foundation::strip_utf8_bom(*text));
  if (!parsed) return Err("无法解析: " + parsed.error());
  if (!parsed->is_object())
    return Err("无法解析: invalid type: " + foundation::json_type_description(*parsed) +
               ", expected struct ClaudeDesktopGatewaySettings");
  auto it = parsed->find("token");
  if (it == parsed->end()) return Err("无法解析: missing field `token`");
  if (!it->is_string())
    return Err("无法解析: invalid type: " + foundation::json_type_description(*it) +
               ", expected a string");
  const std::string stored = it->get<std::string>();
  std::string token = foundation::decrypt_api_key(stored, kGatewayTokenLabel);
  // Tested before the format, so that a token that cannot be decrypted is reported as that and not
  // as a malformed one.
  if (foundation::undecryptable_key_message(token, kGatewayTokenLabel))
    return Err("无法在本机解密");
  if (!is_usable_gateway_token(token)) return Err("Token 格式无效");
  // The flag is taken from the stored text, because the decrypted token no longer shows which form
  // the file held.
  return StoredToken{std::move(token), foundation::is_encrypted_key_text(stored)};
}

}  // namespace

bool is_usable_gateway_token(std::string_view token) {
  // Settles the length first, 4 prefix characters plus 36, so the fixed positions read below are
  // in bounds.
  if (token.size() != kPrefix.size() + 36 || token.substr(0, kPrefix.size()) != kPrefix)
    return false;
  const std::string_view uuid = token.substr(kPrefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? uuid[i] != '-' : !is_lower_hex(uuid[i])) return false;
  }
  // Index 14 opens the third group and holds the version; index 19 opens the fourth and holds the
  // variant, whose top two bits are 10, hence 8 (1000) to b (1011).
  const char variant = uuid[19];
  return uuid[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

Result<GatewayToken> load_or_create_gateway_token() {
  const fs::path path = foundation::data_dir() / kGatewayTokenFileName;
  std::error_code ec;
  // The link itself is looked at, so a link whose target is gone counts as present and is handled
  // as a damaged file, not as a missing one.
  const fs::file_status st = fs::symlink_status(path, ec);
  // A missing file may also set ec, so the type decides.
  if (ec && st.type() != fs::file_type::not_found)
    return Err("读取 " + foundation::path_text(path) + " 失败: " + foundation::os_error_text(ec));

  std::optional<std::string> damage;
  if (st.type() != fs::file_type::not_found) {
    auto stored = read_stored_token(path);
    if (stored) {
      const foundation::KeyStorage mode = foundation::key_storage_mode();
      // Under any other storage mode a clear token is returned and its file left alone.
      if (!stored->encrypted && (mode == foundation::KeyStorage::kSecretService ||
                                 mode == foundation::KeyStorage::kKeyFile)) {
        // A token kept in the clear is a secret at rest: store it encrypted.
        if (auto s = write_token_file(path, stored->token); !s) return std::move(s).take_error();
      }
      return GatewayToken{std::move(stored->token), false};
    }
    damage = stored.error();
  }

  // The token is the program's own: a damaged file is kept aside and a new
  // token made, which the switch and the start-up restore give Claude Desktop.
  std::optional<fs::path> aside;
  if (damage) {
    // Must succeed before the new token is written, or that write would replace the damaged
    // original.
    auto moved = foundation::move_aside_unreadable(path);
    if (!moved) return std::move(moved).take_error();
    aside = std::move(moved).value();
  }
  if (auto made = foundation::create_folders(path.parent_path()); !made)
    return Err("创建配置目录失败: " + made.error());
  GatewayToken made{std::string(kPrefix) + foundation::new_uuid_v4(), true};
  if (auto s = write_token_file(path, made.token); !s) return std::move(s).take_error();
  // Comes after the write, so the notice never announces a token that was not stored; a first run
  // without a file posts nothing.
  if (damage) {
    const std::string shown = foundation::path_text(path);
    const std::string kept = foundation::path_text(*aside);
    foundation::log_warn("[claude-desktop-gateway] " + shown + " 已损坏（" + *damage +
                         "），已另存为 " + kept + " 并生成新的 Gateway Token");
    profiles::post_store_notice(
        kClaudeDesktopProfilesFileName,
        {"Claude Desktop Gateway Token 文件 " + shown + " 已损坏（" + *damage +
             "），原文件已另存为 " + kept +
             "，已生成新的 Token；Claude Desktop 写入新 Token 并重启后才能再连接网关",
         "The Claude Desktop gateway token file " + shown + " was damaged (" + *damage +
             "); the original was saved as " + kept +
             " and a new token was made; Claude Desktop reaches the gateway again once the new "
             "token is written to it and it is restarted"});
  }
  return made;
}

}  // namespace lumenhold::claude_desktop
