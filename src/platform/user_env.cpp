#include "platform/user_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <vector>

#include "platform/file_handle.h"
#include "platform/file_replace.h"
#include "platform/known_folders.h"
#include "platform/os_error.h"
#include "platform/process.h"

namespace lumenhold::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoRoaming = "无法确定用户配置目录（HOME 未设置）";
constexpr const char* kStoreHeader =
    "# Lumenhold: variables for the coding tools. Written by the program.\n";
constexpr const char* kScriptHeader =
    "# Lumenhold: the variables of environment.d/60-lumenhold.conf for shells.\n";

std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

// Names env.sh stopped exporting since the last push: the push unsets them.
std::set<std::string>& pending_unsets() {
  static std::set<std::string> names;
  return names;
}

bool valid_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// One logical line of the store: an assignment we understand, or any other
// text (comments, lines written by hand) kept exactly as it was.
struct Line {
  std::string name;  // empty for kept text
  std::string value;
  std::string raw;
};

// The value part of an environment.d assignment, as systemd reads it: quotes
// and backslashes resolved, then "$$" for a literal "$". `pos` ends after the
// line's line feed.
std::string read_value(std::string_view t, std::size_t& pos) {
  std::string out;
  auto at_end = [&] { return pos >= t.size(); };
  while (!at_end() && (t[pos] == ' ' || t[pos] == '\t')) ++pos;
  if (!at_end() && (t[pos] == '"' || t[pos] == '\'')) {
    const char quote = t[pos++];
    while (!at_end() && t[pos] != quote) {
      if (quote == '"' && t[pos] == '\\' && pos + 1 < t.size()) {
        const char c = t[pos + 1];
        pos += 2;
        if (c == '\n') continue;
        if (c != '"' && c != '\\' && c != '`' && c != '$') out += '\\';
        out += c;
        continue;
      }
      out += t[pos++];
    }
  } else {
    while (!at_end() && t[pos] != '\n') {
      if (t[pos] == '\\' && pos + 1 < t.size() && t[pos + 1] != '\n') {
        out += t[pos + 1];
        pos += 2;
        continue;
      }
      out += t[pos++];
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\r'))
      out.pop_back();
  }
  // Whatever follows a closing quote on its line is not part of the value.
  while (!at_end() && t[pos] != '\n') ++pos;
  if (!at_end()) ++pos;
  std::string resolved;
  for (std::size_t i = 0; i < out.size(); ++i) {
    resolved += out[i];
    if (out[i] == '$' && i + 1 < out.size() && out[i + 1] == '$') ++i;
  }
  return resolved;
}

std::vector<Line> parse_store(std::string_view t) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t start = pos;
    std::size_t p = pos;
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
    std::size_t name_end = p;
    while (name_end < t.size() && t[name_end] != '=' && t[name_end] != '\n') ++name_end;
    std::string_view name = t.substr(p, name_end - p);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name_end < t.size() && t[name_end] == '=' && valid_name(name)) {
      pos = name_end + 1;
      std::string value = read_value(t, pos);
      lines.push_back(
          {std::string(name), std::move(value), std::string(t.substr(start, pos - start))});
    } else {
      const std::size_t nl = t.find('\n', start);
      pos = nl == std::string_view::npos ? t.size() : nl + 1;
      lines.push_back({"", "", std::string(t.substr(start, pos - start))});
    }
  }
  return lines;
}

std::string store_assignment(const std::string& name, std::string_view value) {
  std::string s = name + "=\"";
  for (char c : value) {
    if (c == '"' || c == '\\' || c == '`') s += '\\';
    if (c == '$') s += '$';
    s += c;
  }
  return s + "\"\n";
}

std::string shell_quote(std::string_view value) {
  std::string s = "'";
  for (char c : value) {
    if (c == '\'')
      s += "'\\''";
    else
      s += c;
  }
  return s + "'";
}

std::string shell_assignment(const std::string& name, std::string_view value) {
  return "export " + name + "=" + shell_quote(value) + "\n";
}

// Reads a file; nullopt when it does not exist. A FIFO or a device in its
// place is refused, never waited on.
Result<std::optional<std::string>> read_optional(const fs::path& path) {
  int err = 0;
  auto text = read_regular_file(path, &err);
  if (text) return std::optional<std::string>(std::move(*text));
  if (err == ENOENT) return std::optional<std::string>();
  return std::move(text).take_error();
}

Result<std::vector<Line>> load_store(const fs::path& path) {
  auto text = read_optional(path);
  if (!text) return std::move(text).take_error();
  if (!*text) return std::vector<Line>{};
  return parse_store(**text);
}

Status write_private(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (!fs::is_directory(path.parent_path(), ec)) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Err(os_error_text(ec.value()));
    ::chmod(path.parent_path().c_str(), 0700);
  }
  if (auto failure = replace_file(path, bytes, 0600, /*keep_existing_mode=*/false))
    return Err(replace_failure_text(path, *failure));
  return Ok();
}

std::string store_text(const std::vector<Line>& lines) {
  std::string bytes;
  if (lines.empty() || lines.front().raw.rfind("# Lumenhold", 0) != 0) bytes = kStoreHeader;
  for (const auto& l : lines) {
    bytes += l.raw;
    if (!l.raw.empty() && l.raw.back() != '\n') bytes += '\n';
  }
  return bytes;
}

std::vector<std::string> exported_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.rfind("export ", 0) != 0) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = line.substr(7, eq - 7);
    if (valid_name(name)) names.emplace_back(name);
  }
  return names;
}

std::string script_text(const fs::path& script, const std::vector<Line>& lines) {
  std::string bytes = kScriptHeader;
  bytes += "# Source it from your shell profile: . " + shell_quote(script.string()) + "\n";
  for (const auto& l : lines)
    if (!l.name.empty()) bytes += shell_assignment(l.name, l.value);
  return bytes;
}

// Makes env.sh export what the store holds; with no variable left there is
// no env.sh (a link to one of the user's is kept, holding the header), as
// before the first was set, so a rolled-back switch leaves none behind. Names
// it drops wait in pending_unsets for the next push. Errors: "写入 {env.sh}
// 失败: {os}", "删除 {env.sh} 失败: {os}".
Status sync_script(const fs::path& script, const std::vector<Line>& lines) {
  // One that cannot be read is written anew.
  const auto read = read_optional(script);
  const std::optional<std::string> current = read ? *read : std::nullopt;
  const bool none_left =
      std::none_of(lines.begin(), lines.end(), [](const Line& l) { return !l.name.empty(); });
  if (none_left && !current) return Ok();
  const std::string bytes = script_text(script, lines);
  if (current && *current == bytes && !none_left) return Ok();
  if (current) {
    for (auto& old : exported_names(*current)) {
      bool kept = false;
      for (const auto& l : lines) kept = kept || l.name == old;
      if (!kept) pending_unsets().insert(old);
    }
  }
  struct stat st {};
  if (none_left && ::lstat(script.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    if (::unlink(script.c_str()) != 0 && errno != ENOENT)
      return Err("删除 " + script.string() + " 失败: " + os_error_text(errno));
    return Ok();
  }
  if (current && *current == bytes) return Ok();
  if (auto s = write_private(script, bytes); !s)
    return Err("写入 " + script.string() + " 失败: " + s.error());
  return Ok();
}

// Puts the store back to `previous` (nullopt: no file) after env.sh failed.
Status restore_store(const fs::path& path, const std::optional<std::string>& previous) {
  if (previous) return write_private(path, *previous);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(os_error_text(errno));
  return Ok();
}

Status change_store(std::string_view name, const std::optional<std::string_view>& value) {
  if (!valid_name(name)) return Err("环境变量名无效: " + std::string(name));
  if (value && value->find('\0') != std::string_view::npos) return Err("环境变量值不能包含空字符");
  auto path = user_env_store_path();
  auto script = user_env_script_path();
  if (!path || !script) return Err(kNoRoaming);
  std::lock_guard lock(store_mutex());
  auto read = read_optional(*path);
  if (!read) return std::move(read).take_error();
  const std::optional<std::string>& previous = *read;
  std::vector<Line> lines = previous ? parse_store(*previous) : std::vector<Line>{};
  bool found = false;
  std::vector<Line> next;
  for (auto& l : lines) {
    if (l.name != name) {
      next.push_back(std::move(l));
    } else if (value && !found) {
      found = true;
      next.push_back({l.name, std::string(*value), store_assignment(l.name, *value)});
    }
    // A deleted name, or a repeat of the one just set, is dropped.
  }
  if (value && !found)
    next.push_back(
        {std::string(name), std::string(*value), store_assignment(std::string(name), *value)});
  const std::string bytes = store_text(next);
  if (!value && next.size() == lines.size()) return Ok();
  if (previous && *previous == bytes) return Ok();
  // The last variable gone leaves no file, as before the first was set (a
  // rolled-back switch puts the folder back as it found it).
  if (bytes == kStoreHeader) {
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return Err(os_error_text(errno));
  } else if (auto s = write_private(*path, bytes); !s) {
    return s;
  }
  // The store and env.sh change together: a variable shells would not see is
  // not set, so the store goes back when env.sh cannot be written.
  if (auto s = sync_script(*script, next); !s) {
    if (auto undone = restore_store(*path, previous); !undone)
      return Err(s.error() + "；恢复 " + path->string() + " 失败: " + undone.error());
    return s;
  }
  if (value) pending_unsets().erase(std::string(name));
  return Ok();
}

}  // namespace

std::optional<fs::path> user_env_store_path() {
  auto roaming = roaming_dir();
  if (!roaming) return std::nullopt;
  return *roaming / "environment.d" / "60-lumenhold.conf";
}

std::optional<fs::path> user_env_script_path() {
  auto roaming = roaming_dir();
  if (!roaming) return std::nullopt;
  return *roaming / "lumenhold" / "env.sh";
}

Status set_user_env_var(std::string_view name, std::string_view value) {
  return change_store(name, value);
}

Status delete_user_env_var(std::string_view name) { return change_store(name, std::nullopt); }

std::optional<std::string> read_user_env_var(std::string_view name) {
  auto path = user_env_store_path();
  if (!path) return std::nullopt;
  std::lock_guard lock(store_mutex());
  auto lines = load_store(*path);
  if (!lines) return std::nullopt;
  // As systemd reads the file, a name given twice by hand takes its last value.
  std::optional<std::string> value;
  for (const auto& l : *lines)
    if (l.name == name) value = l.value;
  return value;
}

void broadcast_environment_change(const EnvironmentPush& push) {
  auto store = user_env_store_path();
  auto script = user_env_script_path();
  if (!store || !script) return;
  std::vector<std::pair<std::string, std::string>> vars;
  std::vector<std::string> removed;
  {
    std::lock_guard lock(store_mutex());
    auto lines = load_store(*store);
    if (!lines) return;
    // Normally current already: every setter keeps it so.
    (void)sync_script(*script, *lines);
    for (auto& l : *lines)
      if (!l.name.empty()) vars.emplace_back(l.name, l.value);
    for (const auto& old : pending_unsets()) {
      bool kept = false;
      for (const auto& [n, v] : vars) kept = kept || n == old;
      if (!kept) removed.push_back(old);
    }
    pending_unsets().clear();
  }

  // The values travel in the child's environment, never on its command line.
  const auto deadline = std::chrono::steady_clock::now() + push.limit;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  if (!removed.empty()) {
    std::vector<std::string> argv{push.program, "--user", "unset-environment"};
    argv.insert(argv.end(), removed.begin(), removed.end());
    (void)run_bounded(argv, {}, left());
  }
  if (!vars.empty() && left().count() > 0) {
    std::vector<std::string> argv{push.program, "--user", "import-environment"};
    for (const auto& [n, v] : vars) argv.push_back(n);
    (void)run_bounded(argv, vars, left());
  }
}

}  // namespace lumenhold::platform
