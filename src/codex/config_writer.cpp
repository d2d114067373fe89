/*
 * Renders a profile's managed config block, merges it into the user's config.toml as text, and
 * writes the files that go with it. apply_codex_profile_config drives this under
 * codex_config_lock: it first checks the files it will merge into, then hands callbacks to
 * merge_into_file, which rebuild each file from the bytes read at the write rather than from the
 * earlier check. merge_codex_config relies on the exact shape of the rendered block, its " = "
 * spacing and its [model_providers. header, so the two have to change together.
 * is_deepseek_codex_config decides the wire API, the model catalogue and its root key alike.
 */
#include "codex/config_writer.h"

#include <map>
#include <system_error>
#include <vector>

#include "foundation/app_paths.h"
#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/toml_lines.h"
#include "platform/file_replace.h"

namespace lumenhold::codex {

namespace fs = std::filesystem;
using foundation::Json;
using foundation::TomlMultiline;

namespace {

// Root keys taken out of the old file before the block goes in. A block need not write each of
// them: forced_login_method, which the account login sets, appears in no block, and review_model
// is absent from a non-official one, so a switch clears them.
constexpr const char* kManagedRootKeys[] = {"model",
                                            "review_model",
                                            "model_provider",
                                            "chatgpt_base_url",
                                            "model_catalog_json",
                                            "forced_login_method",
                                            "preferred_auth_method",
                                            "model_reasoning_effort",
                                            "disable_response_storage"};

bool is_managed_root_key(std::string_view key) {
  for (const char* k : kManagedRootKeys) {
    if (key == k) return true;
  }
  return false;
}

std::string strip_quotes_at_ends(std::string_view t) {
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(t);
}

std::string rtrim_ws(std::string s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

// start is the string state before the line and end the state after it: a start other than kNone
// means the line opens inside a multi-line string, an end other than kNone that the string runs on
// into the next line.
struct Line {
  std::string text;
  TomlMultiline start = TomlMultiline::kNone;
  TomlMultiline end = TomlMultiline::kNone;
};

std::vector<Line> lex_lines(std::string_view text) {
  std::vector<Line> out;
  TomlMultiline state = TomlMultiline::kNone;
  for (auto& l : foundation::split_lines_owned(text)) {
    Line line;
    line.start = state;
    state = foundation::toml_line_end_state(l, state);
    line.end = state;
    line.text = std::move(l);
    out.push_back(std::move(line));
  }
  return out;
}

// A header: not inside a multi-line string, and either "[...]" once trimmed
// or a header the TOML header reader accepts (a trailing comment allowed).
bool is_header(const Line& line) {
  if (line.start != TomlMultiline::kNone) return false;
  const std::string t = foundation::trim(line.text);
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') return true;
  return foundation::parse_toml_table_header(line.text).has_value();
}

// Tells which tables the merge drops with their bodies: each provider table, not just the active
// one, and [gpt_image_2] itself. The prefix test catches plain spellings; the parsed path catches
// others, such as a quoted "model_providers" part. [model_providers] alone, [gpt_image_2.x] and
// arrays of tables are kept.
bool is_dropped_table(const std::string& header_line) {
  const std::string t = foundation::trim(header_line);
  if (t.rfind("[model_providers.", 0) == 0 || t == "[gpt_image_2]") return true;
  if (t.rfind("[[", 0) == 0) return false;
  auto path = foundation::parse_toml_table_header(t);
  if (!path) return false;
  if (path->size() >= 2 && (*path)[0] == "model_providers") return true;
  return path->size() == 1 && (*path)[0] == "gpt_image_2";
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// False has two meanings: with ec clear the path is absent, with ec set its status could not be
// read. Callers have to look at ec before they treat false as a missing file. A parent that is not
// a directory counts as absent.
bool path_exists(const fs::path& p, std::error_code& ec) {
  ec.clear();
  const auto st = fs::symlink_status(p, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      ec.clear();
      return false;
    }
    return false;
  }
  return st.type() != fs::file_type::not_found;
}

// A file that is there but cannot be used: a link to nothing, or what the
// read says. nullopt: absent (ec clear) or readable.
Result<std::optional<std::string>> read_existing(const fs::path& p, const char* what) {
  std::error_code ec;
  if (!path_exists(p, ec)) {
    if (ec) return Err(std::string("读取 ") + what + " 失败: " + foundation::os_error_text(ec));
    return std::optional<std::string>();
  }
  // path_exists does not follow links, so a link whose target is gone gets this far and is refused
  // here.
  if (const auto target = platform::resolve_write_target(p); target.dangling)
    return Err(platform::dangling_link_text(p, target.path));
  // Read as the merge reads it: found cut short by an editor's save, again.
  foundation::VersionedRead read = foundation::read_versioned(p);
  if (read.error) return Err(std::string("读取 ") + what + " 失败: " + *read.error);
  if (read.bytes && !foundation::is_valid_utf8(*read.bytes))
    return Err(std::string("读取 ") + what + " 失败: stream did not contain valid UTF-8");
  return std::move(read.bytes);
}

// The TOML check before the line editor touches the file. Only the position
// is told: the file may hold a key.
Status check_toml(std::string_view text, const fs::path& path) {
  if (Status parsed = foundation::check_toml_document(text); !parsed)
    return Err("解析配置 " + foundation::path_text(path) + " 失败，未切换: " + parsed.error());
  return Ok();
}

// {"models": [flash, pro]}.
Json deepseek_model_catalog() {
  Json models = Json::array();
  models.push_back(deepseek_model_catalog_entry(kDeepSeekBaseInstructions, "deepseek-v4-flash",
                                                "DeepSeek-V4-Flash"));
  models.push_back(deepseek_model_catalog_entry(kDeepSeekBaseInstructions, "deepseek-v4-pro",
                                                "DeepSeek-V4-Pro"));
  return Json{{"models", std::move(models)}};
}

}  // namespace

fs::path codex_config_path() { return foundation::codex_home_dir() / "config.toml"; }
fs::path codex_auth_path() { return foundation::codex_home_dir() / "auth.json"; }
fs::path codex_models_path() { return foundation::codex_home_dir() / "models.json"; }
fs::path codex_agents_path() { return foundation::codex_home_dir() / "AGENTS.md"; }

bool is_deepseek_codex_config(std::string_view provider_name, std::string_view base_url) {
  if (foundation::trim(provider_name) != "deepseek") return false;
  std::string url = foundation::ascii_lower(foundation::trim(base_url));
  std::string_view rest = url;
  if (rest.rfind("https://", 0) == 0) {
    rest.remove_prefix(8);
  } else if (rest.rfind("http://", 0) == 0) {
    rest.remove_prefix(7);
  }
  // The slash cut comes first, so an @ in the path is not mistaken for the end of user info. With
  // u:p@ before the host and :443/v1 after it, this leaves u:p@host:443 and the next step
  // host:443. The comparison is on the whole authority, so a longer name that merely starts with
  // the host does not match.
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::string host = kDeepSeekApiHost;
  return authority == host || authority == host + ":443";
}

// The two modes keep the key in different places: the official block carries api_key as a bearer
// token and ignores the provider, model and wire API arguments, while the other block never uses
// api_key, which apply_codex_profile_config puts in auth.json.
std::string render_codex_config_block(std::string_view provider_name, std::string_view model,
                                      std::string_view base_url, std::string_view api_key,
                                      std::string_view wire_api, bool official,
                                      const std::optional<std::string>& control_url) {
  using foundation::toml_quote;
  const std::string control = toml_quote(control_url.value_or(kCodexControlUrl));
  std::string out;
  if (official) {
    out += "model_provider = \"customer\"\n";
    out += "model = \"gpt-5.5\"\n";
    out += "review_model = \"gpt-5.5\"\n";
    out += "model_reasoning_effort = \"xhigh\"\n";
    out += "disable_response_storage = true\n";
    out += "preferred_auth_method = \"apikey\"\n";
    out += "chatgpt_base_url = " + control + "\n";
    out += "\n";
    out += "[model_providers.customer]\n";
    out += "name = \"customer\"\n";
    out += "wire_api = \"responses\"\n";
    out += "requires_openai_auth = true\n";
    out += "base_url = " + toml_quote(base_url) + "\n";
    out += "experimental_bearer_token = " + toml_quote(api_key) + "\n";
    return out;
  }
  // An empty name becomes custom, the same table the account login replaces. The fallback has to
  // match the ones in apply_codex_profile_config and writes_chat_wire_api.
  const std::string provider =
      provider_name.empty() ? std::string("custom") : std::string(provider_name);
  const std::string model_name = model.empty() ? std::string("default") : std::string(model);
  const bool deepseek = is_deepseek_codex_config(provider, base_url);
  const std::string wire = deepseek ? std::string("responses") : normalize_wire_api(wire_api);
  out += "model_provider = " + toml_quote(provider) + "\n";
  out += "model = " + toml_quote(model_name) + "\n";
  if (deepseek) {
    out += "model_reasoning_effort = \"high\"\n";
    out += "model_catalog_json = \"models.json\"\n";
  }
  out += "chatgpt_base_url = " + control + "\n";
  out += "\n";
  // toml_key, not toml_quote: here the name is a key segment in a header, whereas model_provider
  // above holds the same name as a string value.
  out += "[model_providers." + foundation::toml_key(provider) + "]\n";
  out += "name = " + toml_quote(provider) + "\n";
  out += "base_url = " + toml_quote(base_url) + "\n";
  out += "wire_api = " + toml_quote(wire) + "\n";
  out += "requires_openai_auth = true\n";
  return out;
}

// Works in three passes: root lines up to the first header are filtered into top, the tables after
// it into tables, and the block is then written out with both fitted in. With no header,
// first_header equals the line count, so the whole file is treated as root and the table loop does
// not run.
std::string merge_codex_config(std::string_view block, std::string_view old_text) {
  const std::vector<Line> lines = lex_lines(old_text);
  std::size_t first_header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_header(lines[i])) {
      first_header = i;
      break;
    }
  }

  std::vector<std::string> top;
  // The comments after the values of the managed keys: the block's line of
  // the same key takes its comment over.
  std::map<std::string, std::string> comments;
  bool skip = false;  // inside the multi-line value of a removed key
  for (std::size_t i = 0; i < first_header; ++i) {
    const Line& line = lines[i];
    // The closing line of the removed value has an end state of kNone, so it is still dropped and
    // clears skip for the line after it.
    if (skip) {
      skip = line.end != TomlMultiline::kNone;
      continue;
    }
    // Tested before the blank-line check, so that empty lines inside a kept multi-line string
    // survive while blank root lines go.
    if (line.start != TomlMultiline::kNone) {
      top.push_back(line.text);
      continue;
    }
    const std::string t = foundation::trim(line.text);
    if (t.empty()) continue;
    if (t[0] == '#' || t[0] == '[') {
      top.push_back(line.text);
      continue;
    }
    const auto eq = t.find('=');
    if (eq != std::string::npos) {
      const std::string key =
          strip_quotes_at_ends(foundation::trim(std::string_view(t).substr(0, eq)));
      if (!key.empty() && is_managed_root_key(key)) {
        skip = line.end != TomlMultiline::kNone;
        // The comment is saved before its line is dropped; if a key is repeated, emplace keeps the
        // first one.
        if (std::string comment = foundation::toml_trailing_comment(line.text); !comment.empty())
          comments.emplace(key, std::move(comment));
        continue;
      }
    }
    top.push_back(line.text);
  }

  std::vector<std::string> tables;
  for (std::size_t i = first_header; i < lines.size();) {
    std::size_t j = i + 1;
    while (j < lines.size() && !is_header(lines[j])) ++j;
    if (!is_dropped_table(lines[i].text)) {
      std::vector<std::string> body;
      for (std::size_t k = i; k < j; ++k) body.push_back(lines[k].text);
      // Trimming each table and joining them with one blank line keeps gaps from growing over
      // repeated merges.
      tables.push_back(foundation::trim(join(body, "\n")));
    }
    i = j;
  }

  const std::string top_text = foundation::trim(join(top, "\n"));
  const std::string tables_text = foundation::trim(join(tables, "\n\n"));

  std::string out;
  bool in_table = false;
  for (const std::string& line : foundation::split_lines_owned(rtrim_ws(std::string(block)))) {
    // Saved comments belong to root keys, so lines from the first table header on are passed over.
    // A comment is appended exactly as toml_trailing_comment returned it, with nothing put between
    // it and the value.
    in_table = in_table || (!line.empty() && line.front() == '[');
    out += line;
    if (const auto eq = line.find(" = "); !in_table && eq != std::string::npos) {
      if (auto it = comments.find(line.substr(0, eq)); it != comments.end()) out += it->second;
    }
    out += '\n';
  }
  out = rtrim_ws(std::move(out));
  if (!top_text.empty()) {
    // The kept root lines have to land above the provider header, or TOML would read them as that
    // table's keys. The block has a blank line before the header, so with the header at h,
    // inserting at h - 1 turns "a, blank, header" into "a, blank, kept lines, header".
    const auto header = out.find("[model_providers.");
    if (header != std::string::npos && header > 0 && out[header - 1] == '\n') {
      out.insert(header - 1, "\n" + top_text);
    } else {
      out += "\n" + top_text;
    }
  }
  if (!tables_text.empty()) out += "\n\n" + tables_text;
  out += "\n";
  return out;
}

Json deepseek_model_catalog_entry(std::string_view base_instructions, std::string_view slug,
                                  std::string_view display_name) {
  const std::string instructions(base_instructions);
  Json levels = Json::array();
  levels.push_back({{"description", "Fast responses with lighter reasoning"}, {"effort", "low"}});
  levels.push_back(
      {{"description", "Extra reasoning depth for complex problems"}, {"effort", "high"}});
  levels.push_back(
      {{"description", "Maximum reasoning depth for the hardest problems"}, {"effort", "max"}});
  Json e = Json::object();
  e["apply_patch_tool_type"] = "freeform";
  e["auto_compact_token_limit"] = nullptr;
  e["auto_review_model_override"] = nullptr;
  e["availability_nux"] = nullptr;
  e["base_instructions"] = instructions;
  e["comp_hash"] = "3000";
  e["context_window"] = 1048576;
  // Matches one of the efforts in levels (low, high, max) and the high that the rendered DeepSeek
  // block sets; keep the three in step.
  e["default_reasoning_level"] = "high";
  e["default_reasoning_summary"] = "none";
  e["default_service_tier"] = nullptr;
  e["default_verbosity"] = "low";
  e["description"] = "DeepSeek agentic coding model.";
  e["display_name"] = std::string(display_name);
  e["effective_context_window_percent"] = 95;
  e["experimental_supported_tools"] = Json::array();
  e["include_skills_usage_instructions"] = false;
  e["input_modalities"] = Json::array({"text"});
  e["max_context_window"] = 1048576;
  e["minimal_client_version"] = "0.144.0";
  e["model_messages"] = {{"approvals", nullptr},
                         {"instructions_template", instructions},
                         {"instructions_variables", Json::object()}};
  e["multi_agent_version"] = "v2";
  e["prefer_websockets"] = false;
  e["priority"] = 1;
  e["reasoning_summary_format"] = "experimental";
  e["shell_type"] = "shell_command";
  e["slug"] = std::string(slug);
  e["support_verbosity"] = true;
  e["supported_in_api"] = true;
  e["supported_reasoning_levels"] = std::move(levels);
  e["supports_image_detail_original"] = false;
  e["supports_parallel_tool_calls"] = true;
  e["supports_reasoning_summaries"] = true;
  e["supports_search_tool"] = true;
  e["tool_mode"] = nullptr;
  e["truncation_policy"] = {{"limit", 10000}, {"mode", "tokens"}};
  e["upgrade"] = nullptr;
  e["use_responses_lite"] = false;
  e["visibility"] = "list";
  e["web_search_tool_type"] = "text";
  return e;
}

// Repeats the choice render_codex_config_block makes, including the custom fallback for an empty
// provider, so a change to either has to be made in both. The wire API is normalized before the
// comparison, as it is there.
bool writes_chat_wire_api(const CodexProfile& profile) {
  if (profile.auth_mode == kAuthModeOfficialQuota) return false;
  const std::string provider =
      profile.provider_name.empty() ? std::string("custom") : profile.provider_name;
  return !is_deepseek_codex_config(provider, profile.base_url) &&
         normalize_wire_api(profile.wire_api) == "chat";
}

// Recursive, so a caller that already holds it around a larger change can call
// apply_codex_profile_config, which takes it again, without locking itself out.
std::recursive_mutex& codex_config_lock() {
  static std::recursive_mutex m;
  return m;
}

Status apply_codex_profile_config(const CodexProfile& profile, std::string_view base_url,
                                  const CodexControlUrl& control_url) {
  std::lock_guard lock(codex_config_lock());
  const fs::path home = foundation::codex_home_dir();
  if (auto made = foundation::create_folders(home); !made)
    return Err("创建 ~/.codex 目录失败: " + made.error());

  const fs::path config_path = codex_config_path();
  // This read only serves the check: a config.toml that does not parse stops the switch before
  // models.json or auth.json is touched. The merge below reads the file again.
  auto config_text = read_existing(config_path, "codex config.toml");
  if (!config_text) return std::move(config_text).take_error();
  const std::string old_text = config_text->value_or("");
  if (auto s = check_toml(old_text, config_path); !s) return s;

  const bool official = profile.auth_mode == kAuthModeOfficialQuota;
  const std::string provider =
      profile.provider_name.empty() ? std::string("custom") : profile.provider_name;

  if (!official) {
    // Read auth.json before anything is written: an existing file that cannot
    // be read may hold login tokens and must not be replaced blindly.
    // Only a missing file starts empty: one that does not parse holds the
    // user's login and is left alone.
    const fs::path auth_path = codex_auth_path();
    auto auth_text = read_existing(auth_path, "codex auth.json");
    if (!auth_text) return std::move(auth_text).take_error();
    // One * reaches the optional, two the text. A missing, empty or blank file passes; the parsed
    // value serves the check and is then thrown away.
    if (*auth_text && !foundation::trim(**auth_text).empty()) {
      auto parsed = foundation::parse_json(**auth_text);
      if (!parsed)
        return Err("解析配置 " + foundation::path_text(auth_path) +
                   " 失败，未切换: " + parsed.error());
      if (!parsed->is_object())
        return Err("配置 " + foundation::path_text(auth_path) +
                   " 的根节点必须是 JSON 对象，未切换");
    }

    // Uses the base_url argument, as the rendered block does, so models.json is written before a
    // config that names it.
    if (is_deepseek_codex_config(provider, base_url)) {
      if (auto s = foundation::write_json_file(codex_models_path(), deepseek_model_catalog()); !s) {
        return Err("写入 Codex DeepSeek 模型目录失败: " + s.error());
      }
    }
    // Codex rewrites auth.json itself (a login, a refresh): the key goes into
    // what it holds at the write.
    bool read_ok = false;
    Status written = foundation::merge_into_file(
        auth_path,
        [&](const foundation::VersionedRead& read) -> Result<std::optional<std::string>> {
          // Cleared on each call, so success in an earlier call cannot mislabel a read failure in
          // this one.
          read_ok = false;
          Json now = Json::object();
          if (read.error || (read.bytes && !foundation::is_valid_utf8(*read.bytes)))
            return Err("读取 codex auth.json 失败: " +
                       read.error.value_or("stream did not contain valid UTF-8"));
          if (read.bytes && !foundation::trim(*read.bytes).empty()) {
            auto parsed = foundation::parse_json(*read.bytes);
            if (!parsed)
              return Err("解析配置 " + foundation::path_text(auth_path) +
                         " 失败，未切换: " + parsed.error());
            if (!parsed->is_object())
              return Err("配置 " + foundation::path_text(auth_path) +
                         " 的根节点必须是 JSON 对象，未切换");
            now = std::move(parsed).value();
          }
          // From here on a failure, including one from to_pretty_json, gets the write prefix
          // below; the errors above already carry their own message and are returned as they are.
          read_ok = true;
          now["OPENAI_API_KEY"] = profile.api_key;
          auto text = foundation::to_pretty_json(now);
          if (!text) return std::move(text).take_error();
          return std::optional<std::string>(std::move(text).value());
        },
        foundation::Secrecy::kSecret);
    if (!written) return read_ok ? Err("写入 codex auth.json 失败: " + written.error()) : written;
  }

  std::optional<std::string> control;
  // Asked outside the callback, so the block stays the same however often the merge calls back. An
  // empty function leaves control as nullopt, and the renderer falls back to its default URL.
  if (control_url) control = control_url();
  const std::string block =
      render_codex_config_block(profile.provider_name, profile.model, base_url, profile.api_key,
                                profile.wire_api, official, control);
  // Codex writes the file too: the block goes into what it holds at the
  // write. It may carry the key, the control service's secret or MCP
  // servers' tokens, so a new file is private.
  bool read_ok = false;
  Status written = foundation::merge_into_file(
      config_path,
      [&](const foundation::VersionedRead& read) -> Result<std::optional<std::string>> {
        read_ok = false;
        std::string current;
        if (read.error || (read.bytes && !foundation::is_valid_utf8(*read.bytes)))
          return Err("读取 codex config.toml 失败: " +
                     read.error.value_or("stream did not contain valid UTF-8"));
        if (read.bytes) current = *read.bytes;
        // Checked again because the file may have changed since the first check;
        // merge_codex_config edits line by line and would carry broken TOML along.
        if (auto s = check_toml(current, config_path); !s) return std::move(s).take_error();
        read_ok = true;
        const foundation::BomText file(current);
        std::string merged = merge_codex_config(block, file.text);
        // A file whose lines end with CR LF keeps them.
        if (foundation::uses_crlf(file.text)) merged = foundation::with_crlf(merged);
        return std::optional<std::string>(file.bytes_of(std::move(merged)));
      },
      foundation::Secrecy::kSecret);
  if (!written) return read_ok ? Err("写入 codex config.toml 失败: " + written.error()) : written;
  return Ok();
}

}  // namespace lumenhold::codex
