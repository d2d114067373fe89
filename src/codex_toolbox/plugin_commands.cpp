/*
 * Carries out the toolbox's plug-in commands by changing config.toml and answers with a fresh
 * snapshot. The marketplace apply normalises the address, strips the own table, has the Codex CLI
 * add the marketplace, then makes sure a table names the address and records it in the toolbox
 * state. The repair and enable commands make a backup and pass a text-to-text change to a shared
 * helper. The config lock covers each read and write of config.toml but not the CLI runs, so the
 * apply reads the file again afterwards.
 */
#include "codex_toolbox/plugin_commands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "codex/config_writer.h"
#include "codex_toolbox/codex_cli.h"
#include "codex_toolbox/plugin_config.h"
#include "codex_toolbox/plugin_files.h"
#include "codex_toolbox/plugin_sources.h"
#include "codex_toolbox/shared_ops.h"
#include "codex_toolbox/state_store.h"
#include "foundation/app_paths.h"
#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/input_checks.h"
#include "foundation/text.h"
#include "net/outside_hosts.h"
#include "platform/process.h"
#include "profiles/backups.h"

namespace lumenhold::codex_toolbox {

namespace fs = std::filesystem;
using net::OutsideHost;

namespace {

// config.toml may hold MCP servers' tokens: a new one is private.
constexpr foundation::Secrecy kConfigSecrecy = foundation::Secrecy::kSecret;

// A clone can take a while; a CLI that hangs must not hold the apply forever.
constexpr std::chrono::minutes kCliLimit{5};
// 256u << 10 is 262144.
constexpr std::size_t kCliOutputCap = 256u << 10;

constexpr const char* kFallbackNote =
    "已尝试自动修复 lumenhold-plugins 来源冲突并写入 config.toml 作为兜底；请确认 Codex CLI 和 Git "
    "可用后重试。";
constexpr const char* kConflictNote =
    "已检测到同名插件市场来源冲突，并自动执行 remove + 清理缓存 + 重新 add，但重新添加仍失败。";

// "https://host/path" as "git@host:path".
std::string ssh_alias(std::string_view https) {
  constexpr std::string_view scheme = "https://";
  if (!https.starts_with(scheme)) return "";
  const std::string_view rest = https.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "";
  return "git@" + std::string(rest.substr(0, slash)) + ":" + std::string(rest.substr(slash + 1));
}

// The file apart from a byte-order mark, which its writes keep.
foundation::BomText read_config_or_empty() {
  // A failed read yields empty text, so callers go on as with a new file.
  auto text = foundation::read_text_file(codex::codex_config_path());
  return foundation::BomText(text ? std::string_view(*text) : std::string_view());
}

// A folder that already exists is no error for create_directories, so this can run ahead of any
// write. The error_code overload turns a failure into a Status instead of an exception.
Status ensure_config_folder() {
  const fs::path parent = codex::codex_config_path().parent_path();
  if (parent.empty()) return Err("Codex 配置目录不存在");
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Err(foundation::os_error_text(ec));
  return Ok();
}

// Codex CLI run with CODEX_HOME; the error is the add's own text.
Status run_codex_cli(const std::vector<std::string>& args) {
  auto cli = find_codex_cli();
  if (!cli) return std::move(cli).take_error();
  // command_for_program answers with an argv, not a path, so the CLI's arguments are appended to
  // whatever it puts first.
  std::vector<std::string> argv = command_for_program(*cli).argv;
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_captured(
      argv, {{"CODEX_HOME", foundation::path_text(foundation::codex_home_dir())}},
      std::chrono::duration_cast<std::chrono::milliseconds>(kCliLimit), kCliOutputCap);
  // No result means that the CLI did not start or did not finish in time. The two are told apart
  // by the exact text "timed out", which must stay in step with run_captured.
  if (!run) {
    if (run.error() == "timed out") return Err("Codex CLI 安装插件市场超时（5 分钟），已停止");
    return Err("启动 Codex CLI 安装插件市场失败(" + foundation::path_text(*cli) +
               "): " + run.error());
  }
  if (run->exit_status == 0) return Ok();
  std::string details;
  // Both streams go into the message, standard output first. is_source_conflict later searches
  // this text, so leaving a stream out could hide a conflict and skip the retry.
  for (const std::string* stream : {&run->out, &run->err}) {
    const std::string part = foundation::trim(foundation::to_valid_utf8(*stream));
    if (part.empty()) continue;
    if (!details.empty()) details += "\n";
    details += part;
  }
  if (details.empty()) details = "无错误输出";
  return Err("Codex CLI 安装插件市场失败(exit " + std::to_string(run->exit_status) + ")：" +
             details);
}

// Success is judged by the exit status alone; the JSON that is printed serves only as error text.
Status run_marketplace_add(const std::string& address) {
  return run_codex_cli({"plugin", "marketplace", "add", address, "--json"});
}

// The outcome is dropped on purpose: the add that follows decides whether the repair worked.
void run_marketplace_remove() {
  (void)run_codex_cli({"plugin", "marketplace", "remove", kOwnMarketplaceName, "--json"});
}

// Goes by the CLI's wording, without regard to ASCII case. The second test is looser and accepts
// both phrases anywhere in the text, in either order.
bool is_source_conflict(std::string_view error) {
  const std::string e = foundation::ascii_lower(error);
  return e.find("already added from a different source") != std::string::npos ||
         (e.find("different source") != std::string::npos &&
          e.find("marketplace") != std::string::npos);
}

// The staging folder goes as a whole, whichever marketplace its contents belong to. A folder that
// is missing or cannot be removed does not stop the others.
void remove_cached_marketplace_copies() {
  const fs::path home = foundation::codex_home_dir();
  for (const fs::path& p : {home / ".tmp" / "marketplaces" / kOwnMarketplaceName,
                            home / ".tmp" / "marketplaces" / ".staging",
                            home / "plugins" / "cache" / kOwnMarketplaceName}) {
    std::error_code ec;
    fs::remove_all(p, ec);
  }
}

// Writes the own marketplace table unless `only_if_missing` and some table
// already names the address.
Status ensure_marketplace_table(const std::string& address, bool only_if_missing) {
  // Reads the file afresh, because the CLI may have written it since the apply let go of the lock.
  // The folder is not created here: the apply has done that before it starts the CLI.
  std::lock_guard lock(codex::codex_config_lock());
  const foundation::BomText file = read_config_or_empty();
  if (only_if_missing && marketplace_configured_with_source(file.text, address)) return Ok();
  return foundation::write_file_atomic(
      codex::codex_config_path(),
      file.bytes_of(write_marketplace_table(file.text, kOwnMarketplaceName, address,
                                            marketplace_source_type(address))),
      kConfigSecrecy);
}

// Keeps the normalised https address, not the text that the caller passed in.
Status record_marketplace_input(const std::string& address) {
  return update_toolbox_state([&](ToolboxState& state) {
    state.plugin_marketplace_input = address;
    return Ok();
  });
}

// The config.toml of `change` (applied to the current text) written back.
template <class Change>
Status rewrite_config(Change change, std::string_view write_prefix) {
  // The lock spans read, change and write, so no other holder's edit can fall in between and be
  // lost. An error from `change` returns before the folder or the file is touched, and without
  // `write_prefix`, which marks write errors only.
  std::lock_guard lock(codex::codex_config_lock());
  const foundation::BomText file = read_config_or_empty();
  auto text = change(file.text);
  if (!text) return std::move(text).take_error();
  if (Status folder = ensure_config_folder(); !folder) return folder;
  Status written = foundation::write_file_atomic(codex::codex_config_path(),
                                                 file.bytes_of(std::move(*text)), kConfigSecrecy);
  if (!written) return Err(std::string(write_prefix) + written.error());
  return Ok();
}

}  // namespace

// The https form is the one that is stored and compared; the third repository has no alias and
// matches by https only.
std::vector<MarketplaceRepository> accepted_marketplace_repositories() {
  const std::string a = net::outside_host_url(OutsideHost::kPluginMarketplaceA);
  const std::string b = net::outside_host_url(OutsideHost::kPluginMarketplaceB);
  return {{a, ssh_alias(a)},
          {b, ssh_alias(b)},
          {net::outside_host_url(OutsideHost::kPluginMarketplaceC), ""}};
}

std::string default_marketplace_repository() {
  return net::outside_host_url(OutsideHost::kPluginMarketplace);
}

Result<std::string> normalize_marketplace_source(std::string_view source) {
  const std::string wanted = foundation::trim(source);
  if (wanted.empty()) return default_marketplace_repository();
  for (const MarketplaceRepository& repo : accepted_marketplace_repositories()) {
    if (wanted == repo.https || (!repo.ssh.empty() && wanted == repo.ssh)) return repo.https;
  }
  // The default has its own entry in the outside-hosts table and need not equal one of the three
  // above, so it is accepted separately.
  if (wanted == default_marketplace_repository()) return wanted;
  return Err(std::string(kUnknownMarketplace));
}

std::string marketplace_source_type(std::string_view source) {
  const std::string s = foundation::ascii_lower(source);
  for (const char* prefix : {"http://", "https://", "ssh://", "git@"}) {
    if (s.starts_with(prefix)) return "git";
  }
  return "local";
}

Result<ToolboxSnapshot> apply_plugin_marketplace_task(std::string_view source,
                                                      const foundation::EventSink& progress) {
  // A second apply waits for the first: both would drive the CLI on one folder.
  static std::mutex apply_mutex;
  // Held for the whole apply, CLI runs included, and taken before the config lock. The config lock
  // is held only around the short file steps.
  std::lock_guard apply_lock(apply_mutex);
  auto normalized = normalize_marketplace_source(source);
  if (!normalized) return std::move(normalized).take_error();
  const std::string address = std::move(normalized).value();
  emit_marketplace_progress(progress, 1, "prepare");
  const fs::path home = foundation::codex_home_dir();
  {
    std::unique_lock lock(codex::codex_config_lock());
    const foundation::BomText file = read_config_or_empty();
    const std::string& text = file.text;
    // A table that names the address is not enough for the shortcut: one of these three places
    // must also hold a copy, or the CLI has to fetch it.
    const bool local_copy =
        folder_has_plugins(home / "plugins" / "cache" / kOwnMarketplaceName) ||
        has_marketplace_index(home / "plugins" / ".tmp" / "marketplaces" / kOwnMarketplaceName) ||
        has_marketplace_index(home / ".tmp" / "marketplaces" / kOwnMarketplaceName);
    if (marketplace_configured_with_source(text, address) && local_copy) {
      // Released early, hence unique_lock, so that the state update and the snapshot run without
      // the config lock. On this path progress goes from step 1 straight to step 6.
      lock.unlock();
      if (Status saved = record_marketplace_input(address); !saved)
        return std::move(saved).take_error();
      emit_marketplace_progress(progress, 6, "done");
      return build_codex_toolbox_snapshot();
    }
    // The own table is taken out before the add, so that config.toml no longer ties the name to an
    // earlier source that the CLI could refuse as a conflict. Tables of other marketplaces stay.
    if (Status folder = ensure_config_folder(); !folder) return std::move(folder).take_error();
    Status written = foundation::write_file_atomic(
        codex::codex_config_path(), file.bytes_of(strip_marketplace_tables(text)), kConfigSecrecy);
    if (!written) return std::move(written).take_error();
  }
  emit_marketplace_progress(progress, 2, "install");
  // Git's long-path setting matters only to Git for Windows: not run here.
  Status added = run_marketplace_add(address);
  if (!added) {
    std::string error = added.error();
    // Only a source conflict earns a second try, and only one. Any other failure keeps the first
    // error; a failed retry reports its own error first and the original after it.
    if (is_source_conflict(added.error())) {
      run_marketplace_remove();
      remove_cached_marketplace_copies();
      Status again = run_marketplace_add(address);
      if (again)
        added = Ok();
      else
        error = again.error() + "\n" + kConflictNote + "\n原始错误：" + added.error();
    }
    if (!added) {
      (void)ensure_marketplace_table(address, /*only_if_missing=*/false);
      // The command still fails here although the table was put back for a later try: the address
      // is not recorded in the toolbox state and no "done" event is sent.
      return Err(error + "\n" + kFallbackNote);
    }
  }
  emit_marketplace_progress(progress, 3, "install");
  emit_marketplace_progress(progress, 4, "verify");
  // After a good add the CLI may have written a table itself; one that already names the address
  // is left alone.
  if (Status table = ensure_marketplace_table(address, /*only_if_missing=*/true); !table)
    return std::move(table).take_error();
  if (Status saved = record_marketplace_input(address); !saved)
    return std::move(saved).take_error();
  emit_marketplace_progress(progress, 6, "done");
  // Must come before the snapshot, which could otherwise be built from plug-in sources cached
  // before the add.
  clear_plugin_source_cache();
  return build_codex_toolbox_snapshot();
}

Result<ToolboxSnapshot> repair_openai_bundled_plugins_body() {
  profiles::auto_backup_configs();
  // This change has no error of its own, and the file is written back even when no table was
  // stale.
  Status done = rewrite_config(
      [](std::string text) -> Result<std::string> { return prune_stale_local_marketplaces(text); },
      "写入 openai-bundled 插件市场失败: ");
  if (!done) return std::move(done).take_error();
  clear_plugin_source_cache();
  return build_codex_toolbox_snapshot();
}

Result<ToolboxSnapshot> enable_codex_builtin_plugin_body(std::string_view plugin_id) {
  const std::string id = foundation::trim(plugin_id);
  // Checked before the backup, so a refused id causes neither a backup nor a write.
  if (id.empty() || id.size() > foundation::kMaxValueBytes || foundation::has_control_character(id))
    return Err("非法插件 ID");
  profiles::auto_backup_configs();
  Status done = rewrite_config(
      [&](std::string text) -> Result<std::string> {
        // Discovery below is given this changed text, which is not on disk yet. If the id is then
        // unknown, the registered sources are discarded with it.
        text = register_plugin_sources(text);
        // Only a plug-in that lies on this machine: Codex refuses a file that
        // enables one it does not know.
        const CodexPluginStatus found = discover_codex_plugins(text);
        const bool known = std::any_of(found.plugins.begin(), found.plugins.end(),
                                       [&](const CodexPluginInfo& p) { return p.id == id; });
        if (!known) return Err("未找到该内置插件，未启用");
        return set_plugin_enabled(text, id);
      },
      "启用 Codex 内置插件失败: ");
  if (!done) return std::move(done).take_error();
  return build_codex_toolbox_snapshot();
}

Result<ToolboxSnapshot> enable_important_codex_builtin_plugins_body() {
  profiles::auto_backup_configs();
  Status done = rewrite_config(
      [](std::string text) -> Result<std::string> {
        text = register_plugin_sources(text);
        const CodexPluginStatus found = discover_codex_plugins(text);
        // Either error leaves config.toml as it was, with the newly registered sources unsaved
        // too.
        if (!found.available) return Err(found.last_error);
        const std::vector<std::string> ids = important_plugin_ids(found.plugins);
        if (ids.empty())
          return Err("未发现 Computer Use / Chrome / Browser / Fast Speed 等关键内置插件");
        // Each call works on the text left by the one before, so all the ids reach the file in a
        // single write.
        for (const std::string& id : ids) text = set_plugin_enabled(text, id);
        return text;
      },
      "启用关键 Codex 内置插件失败: ");
  if (!done) return std::move(done).take_error();
  return build_codex_toolbox_snapshot();
}

}  // namespace lumenhold::codex_toolbox
