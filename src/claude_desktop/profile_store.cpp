/*
 * Holds the one store object for the profile file and offers three ways to load the list through
 * it: never failing, failing only when the file cannot be read, and failing on damaged content
 * too. There are two ways to save: one writes the list as given, the other first drops the
 * Official entry from a copy.
 */
#include "claude_desktop/profile_store.h"

#include "foundation/files.h"

namespace lumenhold::claude_desktop {

namespace fs = std::filesystem;

namespace {

// "Claude Desktop 配置「{name}」", the label of decryption warnings.
std::string claude_desktop_profile_label(const ClaudeDesktopProfile& p) {
  return "Claude Desktop 配置「" + p.name + "」";
}

}  // namespace

const ClaudeDesktopStore& claude_desktop_store() {
  // Created on first use and shared by all callers, so they also share its mutex.
  static const ClaudeDesktopStore s(
      profiles::StoreLayout<ClaudeDesktopProfilesData, ClaudeDesktopProfile>{
          .file_name = kClaudeDesktopProfilesFileName,
          .mapping = claude_desktop_document_mapping(),
          .label = claude_desktop_profile_label,
          .empty = {},
          .repair = nullptr,
          .repair_saves = false,
          .after_save = nullptr,
      });
  return s;
}

fs::path claude_desktop_profiles_path() { return claude_desktop_store().path(); }

ProfileList load_claude_desktop_profiles_or_empty() {
  return claude_desktop_store().load_read_only().profiles;
}

namespace {

Result<ProfileList> load_profiles(bool damaged_reads_empty) {
  const auto& store = claude_desktop_store();
  auto loaded = store.load_checked();
  if (loaded.state != foundation::LoadState::kUnreadable) return std::move(loaded.value.profiles);
  const fs::path path = store.path();
  // A damaged file was read but not understood; with `read_failed` set, its bytes were never
  // obtained. Only damage may count as an empty list, as a read failure says nothing about what
  // the file holds.
  const std::string shown = foundation::path_text(path);
  // As every other store: the next save keeps the damaged bytes aside.
  if (!loaded.read_failed && damaged_reads_empty) return ProfileList{};
  if (!loaded.read_failed) return Err("解析 " + shown + " 失败（未覆盖原文件）: " + loaded.error);
  // With an error code `status` does not throw. If it fails too, the general read message is used.
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (!ec && fs::exists(st) && !fs::is_regular_file(st)) return Err("配置路径不是文件: " + shown);
  return Err("读取 " + shown + " 失败: " + loaded.error);
}

}  // namespace

Result<ProfileList> load_claude_desktop_profiles() { return load_profiles(true); }

Result<ProfileList> load_claude_desktop_profiles_strictly() { return load_profiles(false); }

Status write_claude_desktop_profiles(const ProfileList& list) {
  return claude_desktop_store().save(ClaudeDesktopProfilesData{list});
}

Status save_claude_desktop_profiles(const ProfileList& list) {
  // The caller's list stays as it was, and callers go on to build their reply from it.
  ProfileList copy = list;
  remove_official_claude_desktop_entry(copy);
  return write_claude_desktop_profiles(copy);
}

}  // namespace lumenhold::claude_desktop
