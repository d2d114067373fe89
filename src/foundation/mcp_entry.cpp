/*
 * Checks an MCP server entry held as JSON and rewrites it into the shape one chosen tool reads.
 * The public checks judge names and configs; the conversion repeats none of them and expects a
 * config that passed. It settles the transport first, then gathers the address and headers from
 * whichever spelling holds them, and writes them back in the tool's own spelling. Codex entries
 * are built up from nothing, the other tools' from a copy that is filtered last. `${NAME}` texts
 * are parsed by one function for both the checks and the Codex conversion.
 */
#include "foundation/mcp_entry.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "foundation/input_checks.h"
#include "foundation/text.h"

namespace lumenhold::foundation {

namespace {

// Scalars, null included: each file's writer puts them in the form its tool reads.
bool is_scalar(const Json& v) {
  return v.is_string() || v.is_number() || v.is_boolean() || v.is_null();
}

std::string member_error(std::string_view member, std::string_view rule) {
  return "MCP 配置的 " + std::string(member) + " " + std::string(rule);
}

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// One `${NAME}` or `${NAME:-default}` of a text.
struct Placeholder {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the "}"
  std::string name;
  bool has_default = false;
};

// The placeholders of `text` in order; an error names the rule broken.
Result<std::vector<Placeholder>> placeholders_of(std::string_view member, std::string_view text) {
  std::vector<Placeholder> out;
  for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at)) {
    // The first } closes, so placeholders do not nest: in `${A:-${B}}` the placeholder is A,
    // ending after the first }, and the last } is plain text.
    const std::size_t close = text.find('}', at + 2);
    if (close == std::string_view::npos) return Err(member_error(member, "中的 ${ 缺少 }"));
    std::string_view inside = text.substr(at + 2, close - at - 2);
    Placeholder p{at, close + 1, "", false};
    // `${PORT:-8080}` gives the name PORT and has_default; what follows `:-` is not looked at.
    if (const std::size_t dflt = inside.find(":-"); dflt != std::string_view::npos) {
      p.has_default = true;
      inside = inside.substr(0, dflt);
    }
    // Must come before the front() call below, which needs at least one character. `${:-x}` ends
    // up here too, since its name is empty.
    if (trim(inside).empty()) return Err(member_error(member, "中的 ${} 缺少变量名"));
    if (!is_name_start(inside.front()) ||
        inside.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
            std::string_view::npos)
      return Err(member_error(member, "中的变量名 " + std::string(inside) +
                                          " 只能由字母、数字和下划线组成，且不以数字开头"));
    p.name = std::string(inside);
    out.push_back(std::move(p));
    // Searching resumes after the brace, so the ranges never overlap and check_url_text can cut
    // the text between them.
    at = close + 1;
  }
  return out;
}

// An address whose placeholders stand for parts of it: each is taken for a
// sample value (a leading one for a whole origin) before the URL check.
Status check_url_text(std::string_view member, std::string_view text) {
  const std::string label = std::string("MCP 配置的 ") + std::string(member);
  auto found = placeholders_of(member, text);
  if (!found) return std::move(found).take_error();
  std::string sample;
  std::size_t from = 0;
  for (const Placeholder& p : *found) {
    sample.append(text.substr(from, p.begin - from));
    sample += p.begin == 0 ? "http://1" : "1";
    from = p.end;
  }
  sample.append(text.substr(from));
  // Tested on the original text, because a control character inside a placeholder's default is no
  // longer in the sample.
  if (has_control_character(text)) return check_no_control(label, text);
  return check_http_url(label, sample);
}

// A text member that is there: the value rules of its kind.
Status check_text_member(const Json& config, const char* member, bool url) {
  const auto it = config.find(member);
  // A missing member passes here; which members must be present is decided in
  // check_mcp_server_config.
  if (it == config.end()) return Ok();
  if (!it->is_string()) return Err(member_error(member, "必须是文本"));
  const std::string& text = it->get_ref<const std::string&>();
  const std::string label = std::string("MCP 配置的 ") + member;
  if (auto s = check_value_length(label, text); !s) return s;
  if (url) return check_url_text(member, text);
  if (trim(text).empty()) return Err(member_error(member, "不能为空"));
  return check_no_control(label, text);
}

// `args` a list of scalars; `env` and the header objects objects of scalars.
Status check_lists(const Json& config) {
  if (const auto it = config.find("args"); it != config.end()) {
    if (!it->is_array()) return Err(member_error("args", "必须是列表"));
    for (const Json& item : *it)
      if (!is_scalar(item)) return Err(member_error("args", "只能包含文本、数字或布尔值"));
  }
  for (const char* member : {"env", "headers", "http_headers", "env_http_headers"}) {
    const auto it = config.find(member);
    if (it == config.end()) continue;
    if (!it->is_object()) return Err(member_error(member, "必须是 JSON 对象"));
    for (auto item = it->begin(); item != it->end(); ++item) {
      if (!is_scalar(*item)) return Err(member_error(member, "的值只能是文本、数字或布尔值"));
      if (has_control_character(item.key()))
        return Err(member_error(member, "的名称不能包含换行或控制字符"));
    }
  }
  return Ok();
}

enum class Transport { kStdio, kSse, kHttp };

// A type that is missing or not a string gives an empty text, which matches no transport name, so
// transport_of falls back on the members present.
std::string type_of(const Json& config) {
  const auto it = config.find("type");
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has_url(const Json& config) { return config.contains("url") || config.contains("httpUrl"); }

// A URL without a type is streamable HTTP: Codex's `url`, the Gemini CLI's
// `httpUrl` and what Claude Code suggests for an untyped one.
Transport transport_of(const Json& config) {
  // A stated type is taken before the address members are looked at: an entry with type sse and a
  // url is SSE, while the same entry without a type is HTTP.
  const std::string type = type_of(config);
  if (type == "sse") return Transport::kSse;
  if (type == "http" || type == "streamable-http") return Transport::kHttp;
  if (type == "stdio") return Transport::kStdio;
  return has_url(config) ? Transport::kHttp : Transport::kStdio;
}

std::string url_of(const Json& config) {
  // httpUrl comes first, so it wins when an entry has both; the config check lets both through.
  for (const char* member : {"httpUrl", "url"})
    if (const auto it = config.find(member); it != config.end() && it->is_string())
      return it->get<std::string>();
  return "";
}

// 8080 becomes "8080" and true becomes "true"; a string is returned as it is, since dump would add
// quotes to it.
Json text_of(const Json& value) { return value.is_string() ? value : Json(value.dump()); }

// A scalar must not reach this: its iterator has no key. stringify_lists tests for that, while
// codex_form relies on check_lists.
Json texts_of(const Json& values) {
  Json out = values.is_array() ? Json::array() : Json::object();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (values.is_array()) {
      out.push_back(text_of(*it));
    } else {
      out[it.key()] = text_of(*it);
    }
  }
  return out;
}

// Every header, Codex's members written as the `${NAME}` headers the
// others expand; one named in `headers` itself wins.
Json all_headers(const Json& config) {
  // Each block overwrites what an earlier one put under the same name, so the order of the blocks
  // is their precedence.
  Json out = Json::object();
  if (const auto it = config.find("http_headers"); it != config.end() && it->is_object())
    for (auto h = it->begin(); h != it->end(); ++h) out[h.key()] = text_of(*h);
  // The values here are names of variables: `X-Key` with MY_KEY becomes `X-Key` with `${MY_KEY}`.
  if (const auto it = config.find("env_http_headers"); it != config.end() && it->is_object())
    for (auto h = it->begin(); h != it->end(); ++h)
      out[h.key()] = "${" + text_of(*h).get<std::string>() + "}";
  if (const auto it = config.find("bearer_token_env_var"); it != config.end() && it->is_string())
    out["Authorization"] = "Bearer ${" + it->get<std::string>() + "}";
  if (const auto it = config.find("headers"); it != config.end() && it->is_object())
    for (auto h = it->begin(); h != it->end(); ++h) out[h.key()] = text_of(*h);
  return out;
}

void stringify_lists(Json& entry) {
  for (const char* member : {"args", "env"})
    if (const auto it = entry.find(member);
        it != entry.end() && (it->is_array() || it->is_object()))
      *it = texts_of(*it);
}

// The Gemini CLI refuses its whole settings file over one member it does
// not know, such as Claude Desktop's `disabled`: it gets the members of its
// settings schema alone. Claude Code and Claude Desktop ignore what they do
// not know, so they keep whatever an entry holds but the members that are
// another tool's own (a member of the user's stays).
constexpr std::string_view kGeminiMembers[] = {"type",
                                               "command",
                                               "args",
                                               "env",
                                               "cwd",
                                               "url",
                                               "httpUrl",
                                               "headers",
                                               "tcp",
                                               "timeout",
                                               "trust",
                                               "description",
                                               "includeTools",
                                               "excludeTools",
                                               "oauth",
                                               "authProviderType",
                                               "targetAudience",
                                               "targetServiceAccount"};
// The three Codex header members can go without loss from a URL entry, because all_headers has
// already folded them into `headers`.
constexpr std::string_view kNotForClaudeCode[] = {"httpUrl",
                                                  "tcp",
                                                  "timeout",
                                                  "trust",
                                                  "description",
                                                  "includeTools",
                                                  "excludeTools",
                                                  "authProviderType",
                                                  "targetAudience",
                                                  "targetServiceAccount",
                                                  "disabled",
                                                  "autoApprove",
                                                  "http_headers",
                                                  "env_http_headers",
                                                  "bearer_token_env_var"};
// Differs from the Claude Code list in four members: disabled and autoApprove stay for Claude
// Desktop, while headersHelper and oauth are removed.
constexpr std::string_view kNotForClaudeDesktop[] = {"httpUrl",
                                                     "tcp",
                                                     "timeout",
                                                     "trust",
                                                     "description",
                                                     "includeTools",
                                                     "excludeTools",
                                                     "authProviderType",
                                                     "targetAudience",
                                                     "targetServiceAccount",
                                                     "headersHelper",
                                                     "oauth",
                                                     "http_headers",
                                                     "env_http_headers",
                                                     "bearer_token_env_var"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Json only_members_read_by(McpTool tool, Json entry) {
  for (auto it = entry.begin(); it != entry.end();) {
    bool keep = true;
    switch (tool) {
      case McpTool::kGemini:
        keep = listed(kGeminiMembers, it.key());
        break;
      case McpTool::kClaudeDesktop:
        keep = !listed(kNotForClaudeDesktop, it.key());
        break;
      case McpTool::kClaudeCode:
      // Codex is here only to complete the switch; mcp_entry_for sends it to codex_form instead.
      case McpTool::kCodex:
        keep = !listed(kNotForClaudeCode, it.key());
        break;
    }
    // erase returns the iterator after the removed member, so the loop header must not advance as
    // well.
    it = keep ? std::next(it) : entry.erase(it);
  }
  return entry;
}

// Works on a copy, so members it does not know reach the filter. The filter runs last and
// therefore also decides on the members written here, which is why a new one for Gemini must be in
// kGeminiMembers.
Result<Json> json_tool_form(const Json& config, McpTool tool) {
  const bool gemini = tool == McpTool::kGemini;
  // Claude Code starts a server in the project's folder whatever `cwd` says.
  if (!gemini && config.contains("cwd"))
    return Err(std::string(tool == McpTool::kClaudeCode ? "Claude Code" : "Claude Desktop") +
               " 不支持 MCP 配置的 cwd（工作目录），请在 command 和 args 中使用绝对路径");
  Json out = config;
  stringify_lists(out);
  const Transport transport = transport_of(config);
  if (transport == Transport::kStdio) return only_members_read_by(tool, std::move(out));
  const std::string url = url_of(config);
  const Json headers = all_headers(config);
  // All old spellings go first; otherwise an entry with `url` converted to `httpUrl` would carry
  // both.
  out.erase("headers");
  out.erase("httpUrl");
  out.erase("url");
  // For Gemini the member name tells the transport: `httpUrl` means streamable HTTP, while SSE
  // takes the other branch with a type and `url`.
  if (gemini && transport == Transport::kHttp) {
    out.erase("type");
    out["httpUrl"] = url;
  } else {
    // Claude Code knows streamable HTTP only as "http".
    out["type"] = transport == Transport::kSse ? "sse" : "http";
    out["url"] = url;
  }
  // The original headers were erased above, so this puts back the merged set; an empty one is left
  // out.
  if (!headers.empty()) out["headers"] = headers;
  return only_members_read_by(tool, std::move(out));
}

// "Bearer ${NAME}" (the word in any case): NAME.
std::optional<std::string> bearer_variable(std::string_view value) {
  // `Bearer ${TOKEN}` leaves `${TOKEN}` after 7 characters; its one placeholder runs from 0 to 8,
  // the full length, so TOKEN is returned.
  if (value.size() < 7 || lower_case(value.substr(0, 7)) != "bearer ") return std::nullopt;
  const std::string_view rest = value.substr(7);
  auto found = placeholders_of("headers", rest);
  if (!found || found->size() != 1) return std::nullopt;
  const Placeholder& p = found->front();
  // Codex is given only a variable's name, with no room for surrounding text or a default, so
  // either one refuses the match.
  if (p.begin != 0 || p.end != rest.size() || p.has_default) return std::nullopt;
  return p.name;
}

// A header value that is one `${NAME}`: NAME.
std::optional<std::string> whole_variable(std::string_view value) {
  auto found = placeholders_of("headers", value);
  if (!found || found->size() != 1) return std::nullopt;
  const Placeholder& p = found->front();
  if (p.begin != 0 || p.end != value.size() || p.has_default) return std::nullopt;
  return p.name;
}

Result<Json> codex_form(const Json& config) {
  Json out = Json::object();
  const Transport transport = transport_of(config);
  if (transport == Transport::kStdio) {
    for (const char* member : {"command", "cwd"})
      if (const auto it = config.find(member); it != config.end()) out[member] = *it;
    for (const char* member : {"args", "env"})
      if (const auto it = config.find(member); it != config.end()) out[member] = texts_of(*it);
    return out;
  }
  if (transport == Transport::kSse)
    return Err(std::string("Codex 不支持 SSE 传输的 MCP 服务器（type: sse）"));
  const std::string url = url_of(config);
  if (url.find("${") != std::string::npos)
    return Err(std::string("Codex 不会展开 url 中的 ${…}，请填写完整地址"));
  out["url"] = url;
  Json plain = Json::object();
  Json from_env = Json::object();
  // The headers are first merged and then split again by kind of value: literal text, a bearer
  // variable, or a whole variable.
  const Json headers = all_headers(config);
  for (auto h = headers.begin(); h != headers.end(); ++h) {
    const std::string value = h->get<std::string>();
    if (value.find("${") == std::string::npos) {
      plain[h.key()] = value;
      continue;
    }
    // Only one header can become bearer_token_env_var. `Authorization` with `${TOKEN}` alone is
    // not a bearer match and goes on to env_http_headers; a second spelling such as
    // `authorization` with a bearer value is refused at the end of the loop.
    if (lower_case(h.key()) == "authorization" && !out.contains("bearer_token_env_var")) {
      if (auto name = bearer_variable(value)) {
        out["bearer_token_env_var"] = *name;
        continue;
      }
    }
    if (auto name = whole_variable(value)) {
      from_env[h.key()] = *name;
      continue;
    }
    // Reached by values such as `Key ${A}` or `${A:-x}`, which neither match can express.
    return Err("Codex 只能从环境变量读取整个请求头：headers 中 " + h.key() +
               " 的值须为 ${NAME} 或 Bearer ${NAME}");
  }
  if (!plain.empty()) out["http_headers"] = std::move(plain);
  if (!from_env.empty()) out["env_http_headers"] = std::move(from_env);
  return out;
}

}  // namespace

Status check_mcp_server_name(std::string_view name) {
  if (trim(name).empty()) return Err(kEmptyMcpNameError);
  if (auto s = check_name_text("服务器名称", name, kMaxMcpNameChars); !s) return s;
  if (name.find_first_of("/\\") != std::string_view::npos) return Err("服务器名称不能包含 / 或 \\");
  if (name == "." || name == "..") return Err("服务器名称不能是 . 或 ..");
  return Ok();
}

Status check_mcp_server_config(const Json& config) {
  // Comes first because the checks below look members up by name.
  if (!config.is_object()) return Err("MCP 配置必须是 JSON 对象");
  // The size is that of the compact text, so the caller's layout does not count, and exactly
  // kMaxMcpConfigBytes passes. Replacing invalid UTF-8 keeps dump from throwing.
  if (config.dump(-1, ' ', false, Json::error_handler_t::replace).size() > kMaxMcpConfigBytes)
    return Err("MCP 配置过大（超过 " + std::to_string(kMaxMcpConfigBytes) + " 字节）");
  if (!config.contains("command") && !has_url(config))
    return Err("MCP 配置必须包含 command 或 url");
  // Codex refuses its whole configuration over such a table, and the others
  // would each pick another of the two.
  if (config.contains("command") && has_url(config))
    return Err("MCP 配置不能同时包含 command 和 url");
  if (auto s = check_text_member(config, "command", /*url=*/false); !s) return s;
  for (const char* member : {"cwd", "bearer_token_env_var"})
    if (auto s = check_text_member(config, member, /*url=*/false); !s) return s;
  for (const char* member : {"url", "httpUrl"})
    if (auto s = check_text_member(config, member, /*url=*/true); !s) return s;
  if (const auto it = config.find("type"); it != config.end()) {
    if (!it->is_string()) return Err(member_error("type", "必须是文本"));
    const std::string& type = it->get_ref<const std::string&>();
    // After this the type is one of four names, so below anything but stdio is a URL transport.
    if (auto s = check_one_of("MCP 配置的 type", type, {"stdio", "sse", "http", "streamable-http"});
        !s)
      return s;
    // By now exactly one of command and an address is present, so a type that does not fit it is
    // caught by one of these two tests.
    if (type == "stdio" && !config.contains("command"))
      return Err(member_error("type", "为 stdio 时必须包含 command"));
    if (type != "stdio" && !has_url(config))
      return Err(member_error("type", "为 " + type + " 时必须包含 url"));
  }
  return check_lists(config);
}

Result<Json> mcp_entry_for(McpTool tool, const Json& config) {
  // With no default label, a compiler can warn when a tool is added to the enum but not here.
  switch (tool) {
    case McpTool::kCodex:
      return codex_form(config);
    case McpTool::kGemini:
    case McpTool::kClaudeCode:
    case McpTool::kClaudeDesktop:
      break;
  }
  return json_tool_form(config, tool);
}

}  // namespace lumenhold::foundation
