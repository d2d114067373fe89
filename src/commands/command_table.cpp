/*
 * Binds command names to the place they run, the page parameters they take and the function that
 * answers them. A row with a plain function stores it as the body. A row whose function takes
 * argument views stores run_adapter instead, which fills the views from ctx.args, returns the
 * error if that fails, and otherwise calls the function it reads back through ctx.command. Rows
 * that name not_built keep their name, run kind and parameters while answering with an error. The
 * rows are built once, on the first call, and are read-only from then on.
 */
#include "commands/command_table.h"

#include "commands/claude_commands.h"
#include "commands/claude_proxy_commands.h"
#include "commands/codex_commands.h"
#include "commands/foundation_commands.h"
#include "commands/shell_commands.h"

namespace lumenhold::commands {

// Shared body of the rows that have no function of their own. It takes only the context, so such a
// row uses the plain constructor of CommandDef: its views stay empty, its adapter stays null, and
// the parameters it lists are not read here. Naming an adapter with views in its place makes
// overload resolution pick the other constructor, with no further change to the row as long as its
// parameters are bound to the members of those views.
CommandResult not_built(CommandContext& ctx) {
  // An error rather than null, because null is what successful commands without data return and
  // the page could not tell the two apart. The name comes from the context, which lets one
  // function serve many rows: for get_grok_status the text is "命令 get_grok_status 尚未实现". The
  // explicit std::string gives the + operators a string to append to.
  return Err("命令 " + std::string(ctx.name) + " 尚未实现");
}

// The strings in a row are the page's own spelling, so changing one breaks its callers. A
// kImmediate body holds up the thread that dispatches it, so slow work belongs in a kBackground
// row. As an example, switch_profile runs on the worker pool with one text, id, and a job that
// aborts with X is reported as "切换任务失败: X". An update row repeats the parameters of its add row
// after the id: add_codex_profile has nine and update_codex_profile ten, filling IdArgs and
// CodexProfileInput, so a new profile field must go into both.
std::span<const CommandDef> command_table() {
  using namespace param;
  using enum RunKind;
  // To give a command its body, replace `not_built` in its row.
  static const std::vector<CommandDef> table = {
    // 1. Foundation
    {"get_app_paths", kImmediate, {}, get_app_paths},
    {"get_app_settings", kImmediate, {}, get_app_settings},
    {"get_data_dir_info", kImmediate, {}, get_data_dir_info},
    {"get_detected_editors", kImmediate, {}, get_detected_editors},
    {"open_external_target", kImmediate, {text("target")}, open_external_target},
    {"open_folder", kImmediate, {text("path")}, open_folder},
    {"open_logs_folder", kImmediate, {}, open_logs_folder},
    {"pick_data_dir", kBackground, {}, pick_data_dir},
    {"save_app_settings", kImmediate,
     {record("settings", "AppSettings", check_app_settings)}, save_app_settings},
    {"set_data_dir_override", kImmediate, {opt_text("path")}, set_data_dir_override},

    // 2. Application shell
    {"cancel_switch", kImmediate, {}, cancel_switch},
    {"check_app_update", kBackground, {}, not_built, "Task failed: "},
    {"download_and_open_update", kBackground, {}, not_built, "Task failed: "},
    {"install_app_update", kBackground, {}, not_built},

    // 3. Claude Code profiles
    {"add_profile", kImmediate,
     {text("name"), text("apiKey"), text("baseUrl"), opt_text("modelId"), opt_text("apiFormat"),
      opt_text("sonnetModel"), opt_text("opusModel"), opt_text("haikuModel"),
      opt_flag("proxyFailover"), opt_flag("proxyTakeover")},
     add_profile},
    {"delete_profile", kImmediate, {text("id")}, delete_profile},
    {"export_profiles", kImmediate, {text("dest")}, export_profiles},
    {"fetch_available_models", kBackground,
     {text("baseUrl"), text("apiKey"), opt_u64("timeoutSecs"), opt_text("protocol")},
     fetch_available_models, "拉取模型列表失败: "},
    {"get_profiles", kImmediate, {}, get_profiles},
    {"get_status", kImmediate, {}, get_status},
    {"import_current", kImmediate, {text("name")}, import_current},
    {"import_profiles", kImmediate, {text("src")}, import_profiles},
    {"list_config_backups", kImmediate, {}, list_config_backups},
    {"open_backups_folder", kImmediate, {}, open_backups_folder},
    {"reorder_profiles", kImmediate, {texts("ids")}, reorder_profiles},
    {"restore_config", kImmediate, {record("snapshot", "ConfigSnapshot", check_config_snapshot)}, restore_config},
    {"restore_config_backup", kImmediate, {text("name")}, restore_config_backup},
    {"snapshot_config", kImmediate, {}, snapshot_config},
    {"switch_profile", kBackground, {text("id")}, switch_profile, "切换任务失败: "},
    {"test_api_endpoints", kBackground,
     {texts("urls"), opt_u64("timeoutSecs")},
     test_api_endpoints, "接口测速失败: "},
    {"update_profile", kImmediate,
     {text("id"), text("name"), text("apiKey"), text("baseUrl"), opt_text("modelId"),
      opt_text("apiFormat"), opt_text("sonnetModel"), opt_text("opusModel"),
      opt_text("haikuModel"), opt_flag("proxyFailover"), opt_flag("proxyTakeover")},
     update_profile},

    // 4. Local protocol proxy
    {"claude_proxy_health", kImmediate, {}, claude_proxy_health},
    {"claude_proxy_reset_breaker", kImmediate, {}, claude_proxy_reset_breaker},
    {"get_claude_proxy_status", kImmediate, {}, get_claude_proxy_status},

    // 6. Codex profiles
    {"add_codex_profile", kImmediate,
     {text("name"), text("apiKey"), text("baseUrl"), opt_text("authMode"), opt_text("wireApi"),
      opt_text("model"), opt_text("providerName"), opt_text("imageApiKey"),
      opt_text("imageBaseUrl")},
     add_codex_profile},
    {"backup_codex_runtime", kImmediate, {}, backup_codex_runtime},
    {"delete_codex_profile", kImmediate, {text("id")}, delete_codex_profile},
    {"get_codex_diagnostics", kImmediate, {}, get_codex_diagnostics},
    {"get_codex_profiles", kImmediate, {}, get_codex_profiles},
    {"get_codex_status", kImmediate, {}, get_codex_status},
    {"import_codex_current", kImmediate, {text("name")}, import_codex_current},
    {"reorder_codex_profiles", kImmediate, {texts("ids")}, reorder_codex_profiles},
    {"switch_codex_profile", kImmediate, {text("id")}, switch_codex_profile},
    {"switch_codex_to_account_login", kImmediate, {}, switch_codex_to_account_login},
    {"update_codex_profile", kImmediate,
     {text("id"), text("name"), text("apiKey"), text("baseUrl"), opt_text("authMode"),
      opt_text("wireApi"), opt_text("model"), opt_text("providerName"), opt_text("imageApiKey"),
      opt_text("imageBaseUrl")},
     update_codex_profile},

    // 7. Gemini, Grok and OpenCode profiles
    {"add_gemini_profile", kImmediate,
     {text("name"), text("apiKey"), text("baseUrl"), opt_text("model")},
     not_built},
    {"add_grok_profile", kImmediate,
     {text("name"), text("apiKey"), text("baseUrl"), opt_text("model"), opt_text("apiBackend")},
     not_built},
    {"add_opencode_profile", kImmediate,
     {text("name"), text("apiKey"), text("baseUrl"), opt_text("model"), opt_text("providerId")},
     not_built},
    {"backup_grok_runtime", kImmediate, {}, not_built},
    {"delete_gemini_profile", kImmediate, {text("id")}, not_built},
    {"delete_grok_profile", kImmediate, {text("id")}, not_built},
    {"delete_opencode_profile", kImmediate, {text("id")}, not_built},
    {"get_gemini_profiles", kImmediate, {}, not_built},
    {"get_gemini_status", kImmediate, {}, not_built},
    {"get_grok_diagnostics", kImmediate, {}, not_built},
    {"get_grok_profiles", kImmediate, {}, not_built},
    {"get_grok_status", kImmediate, {}, not_built},
    {"get_opencode_profiles", kImmediate, {}, not_built},
    {"get_opencode_runtime_status", kImmediate, {}, not_built},
    {"import_gemini_current", kImmediate, {text("name")}, not_built},
    {"import_grok_current", kImmediate, {text("name")}, not_built},
    {"open_grok_config_folder", kImmediate, {}, not_built},
    {"reorder_gemini_profiles", kImmediate, {texts("ids")}, not_built},
    {"reorder_grok_profiles", kImmediate, {texts("ids")}, not_built},
    {"reorder_opencode_profiles", kImmediate, {texts("ids")}, not_built},
    {"switch_gemini_profile", kImmediate, {text("id")}, not_built},
    {"switch_grok_profile", kImmediate, {text("id")}, not_built},
    {"switch_opencode_profile", kImmediate, {text("id")}, not_built},
    {"update_gemini_profile", kImmediate,
     {text("id"), text("name"), text("apiKey"), text("baseUrl"), opt_text("model")},
     not_built},
    {"update_grok_profile", kImmediate,
     {text("id"), text("name"), text("apiKey"), text("baseUrl"), opt_text("model"),
      opt_text("apiBackend")},
     not_built},
    {"update_opencode_profile", kImmediate,
     {text("id"), text("name"), text("apiKey"), text("baseUrl"), opt_text("model"),
      opt_text("providerId")},
     not_built},

    // 8. Claude Desktop
    {"add_claude_desktop_profile", kImmediate,
     {record("input", "ClaudeDesktopProfileInput")},
     not_built},
    {"claude_desktop_gateway_reset_breaker", kImmediate, {}, not_built},
    {"delete_claude_desktop_profile", kImmediate, {text("id")}, not_built},
    {"get_claude_desktop_gateway_health", kImmediate, {}, not_built},
    {"get_claude_desktop_mcp", kImmediate, {}, not_built},
    {"get_claude_desktop_profiles", kImmediate, {}, not_built},
    {"get_claude_desktop_provider_status", kImmediate, {}, not_built},
    {"import_claude_profiles_to_desktop", kImmediate, {}, not_built},
    {"remove_claude_desktop_mcp_server", kImmediate, {text("name")}, not_built},
    {"reorder_claude_desktop_profiles", kImmediate, {texts("ids")}, not_built},
    {"run_claude_desktop_localization", kImmediate, {text("action")}, not_built},
    {"set_claude_desktop_mcp_server", kImmediate, {text("name"), json("config")}, not_built},
    {"switch_claude_desktop_profile", kImmediate, {text("id")}, not_built},
    {"sync_claude_desktop_profile", kImmediate, {}, not_built},
    {"update_claude_desktop_profile", kImmediate,
     {text("id"), record("input", "ClaudeDesktopProfileInput")},
     not_built},

    // 9. Provider checks and deep links
    {"apply_deep_link_import", kImmediate,
     {text("kind"), text("app"), json("data"), opt_text("source"), opt_text("conflictAction"),
      opt_text("conflictToken")},
     not_built},
    {"check_profiles_health", kBackground, {}, not_built, "配置体检任务异常退出: "},
    {"delete_site_balance_token", kImmediate, {text("baseUrl")}, not_built},
    {"get_site_balance_tokens", kImmediate, {}, not_built},
    {"query_provider_balance", kBackground,
     {text("baseUrl"), text("apiKey")},
     not_built, "余额查询任务异常退出: "},
    {"save_site_balance_token", kImmediate,
     {text("baseUrl"), text("token"), opt_text("userId")},
     not_built},

    // 10. MCP servers
    {"delete_mcp_server_entry", kImmediate, {text("name")}, not_built},
    {"delete_unified_mcp_server", kImmediate, {text("name")}, not_built},
    {"get_mcp_presets", kImmediate, {}, not_built},
    {"get_mcp_servers_list", kImmediate, {}, not_built},
    {"get_unified_mcp_servers", kImmediate, {}, not_built},
    {"save_mcp_server", kImmediate, {text("name"), json("config")}, not_built},
    {"save_unified_mcp_server", kImmediate,
     {text("name"), json("config"), json("apps")},
     not_built},
    {"search_github_mcp", kBackground, {text("query")}, not_built, "Task failed: "},

    // 11. Skills and prompts
    {"activate_prompt_preset", kImmediate, {text("id")}, not_built},
    {"add_skill_repo", kImmediate, {text("url"), text("branch")}, not_built},
    {"delete_prompt_preset", kImmediate, {text("id")}, not_built},
    {"delete_skill", kImmediate, {text("name"), opt_text("sourceType")}, not_built},
    {"get_catalog_skills", kImmediate, {}, not_built},
    {"get_claude_md", kImmediate, {}, not_built},
    {"get_prompt_presets", kImmediate, {}, not_built},
    {"get_prompt_templates", kImmediate, {}, not_built},
    {"get_skill_repos", kImmediate, {}, not_built},
    {"get_skills", kImmediate, {}, not_built},
    {"install_skill_from_url", kBackground,
     {text("name"), text("url")},
     not_built, "Task failed: "},
    {"install_skill_from_zip", kBackground,
     {text("path"), json("apps"), opt_flag("overwrite")},
     not_built, "Task failed: "},
    {"pick_skill_zip", kBackground, {}, not_built, "Task failed: "},
    {"remove_skill_repo", kImmediate, {text("url")}, not_built},
    {"save_claude_md", kImmediate, {text("content")}, not_built},
    {"save_prompt_preset", kImmediate,
     {opt_text("id"), text("name"), text("content"), json("apps")},
     not_built},
    {"save_skill", kImmediate, {text("name"), text("content"), opt_text("sourceType")}, not_built},
    {"search_github_skills", kBackground, {text("query")}, not_built, "Task failed: "},

    // 12. Usage statistics and CLI sessions
    {"get_usage_dashboard", kBackground,
     {opt_i64("startTs"), opt_i64("endTs"), opt_text("app"), opt_text("model"),
      opt_i32("tzOffsetMinutes")},
     not_built, "用量统计任务执行失败: "},
    {"list_cli_sessions", kBackground,
     {opt_text("query"), opt_text("app"), opt_u64("limit")},
     not_built, "扫描本机会话失败: "},
    {"resume_cli_session", kImmediate, {text("app"), text("id"), opt_text("cwd")}, not_built},

    // 13. Codex toolbox
    {"apply_plugin_marketplace", kBackground, {text("source")}, not_built, "安装插件市场后台任务失败: "},
    {"enable_codex_builtin_plugin", kBackground, {text("pluginId")}, not_built, "启用内置插件失败: "},
    {"enable_important_codex_builtin_plugins", kBackground, {}, not_built, "批量启用内置插件失败: "},
    {"get_codex_toolbox", kBackground, {}, not_built, "读取 Codex 工具箱状态失败: "},
    {"repair_openai_bundled_plugins", kBackground, {}, not_built, "修复内置插件市场失败: "},
    {"restore_codex_sessions", kBackground, {texts("threadIds")}, not_built, "恢复会话失败: "},
    {"sync_codex_sessions", kBackground, {}, not_built, "同步 Codex 会话失败: "},
    {"trash_codex_sessions", kBackground, {texts("threadIds")}, not_built, "移入回收站失败: "},

    // 14. Codex smart control
    {"get_smart_control_debug", kImmediate, {}, not_built},
    {"start_smart_control", kBackground, {}, not_built, "启动高级控制通道失败: "},
    {"submit_smart_control_approval", kImmediate, {text("requestId"), text("decision")}, not_built},

    // 15. Mobile bridge and WeChat
    {"bind_codex_thread", kBackground,
     {text("channel"), text("threadId"), flag("syncEnabled"), opt_text("note")},
     not_built, "绑定会话失败: "},
    {"clear_mobile_channel_binding", kBackground, {text("channel")}, not_built, "清除手机通道绑定后台任务失败: "},
    {"configure_mobile_channel", kBackground,
     {text("channel"), text("appId"), text("appSecret"), text("botToken"), text("accountId"),
      text("baseUrl"), text("userId"), text("botOpenId")},
     not_built, "保存手机通道配置失败: "},
    {"poll_wechat_qr_binding", kBackground, {opt_text("verifyCode")}, not_built, "微信扫码轮询后台任务失败: "},
    {"select_mobile_thread", kBackground, {text("threadId")}, not_built, "选择会话失败: "},
    {"start_mobile_remote", kBackground, {opt_u16("port")}, not_built, "启动手机连接后台任务失败: "},
    {"start_wechat_qr_binding", kImmediate, {}, not_built},
    {"stop_mobile_remote", kBackground, {}, not_built, "停止手机连接后台任务失败: "},
    {"unbind_codex_thread", kBackground, {text("channel")}, not_built, "解绑手机会话后台任务失败: "},

    // 16. QQ and Lark channels
    {"cancel_qq_qr_binding", kBackground, {}, not_built, "取消 QQ 扫码后台任务失败: "},
    {"open_lark_bot_launcher", kBackground, {}, not_built, "飞书启动器后台任务失败: "},
    {"poll_lark_bot_registration", kBackground, {}, not_built, "飞书注册轮询后台任务失败: "},
    {"start_lark_bot_registration", kBackground,
     {opt_flag("createOnly")},
     not_built, "飞书注册后台任务失败: "},
    {"start_qq_qr_binding", kBackground, {}, not_built, "启动 QQ 扫码后台任务失败: "},
  };
  // The span only points at the rows, which is sound because the vector is a function-local
  // static: it lives until the program ends and, being const, never moves its elements. Pointers
  // to a row, such as the one run_adapter follows in ctx.command, therefore stay valid between
  // calls and across threads. The language also makes the first call safe to race: other threads
  // wait until the vector is built. A plain local vector here would leave the caller with a
  // dangling span.
  return table;
}

}  // namespace lumenhold::commands
