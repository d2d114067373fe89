/*
 * Lists the stored sessions of two command-line tools by reading only the start of each session
 * file. The files are found by walking each tool's folders, their first lines are parsed as JSON,
 * and a summary is built with id, working folder, title and modification time. scan_cli_sessions
 * joins both lists, applies the search text, then sorts, drops duplicates and cuts to the limit.
 * Files and lines that cannot be read or parsed are passed over, so one broken session does not
 * stop the listing.
 */
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <utility>

#include "codex_toolbox/thread_files.h"
#include "codex_toolbox/threads.h"
#include "foundation/app_paths.h"
#include "foundation/ascii.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "platform/file_handle.h"
#include "platform/known_folders.h"
#include "sessions/sessions.h"
#include "usage_stats/walks.h"

namespace lumenhold::sessions {

namespace fs = std::filesystem;
using foundation::Json;

namespace {

constexpr std::size_t kTitleChars = 80;
// Reading a head stops at whichever of its line and byte limits is met first.
constexpr std::size_t kClaudeHeadLines = 40;
constexpr std::size_t kClaudeHeadBytes = 64 * 1024;
constexpr std::size_t kCodexHeadLines = 60;
constexpr std::size_t kCodexHeadBytes = 96 * 1024;

// A text that starts with one of these gives no title, which leaves the place open for a later
// message.
constexpr std::array<std::string_view, 5> kClaudeMarkers = {
    "<command-name>", "<command-message>", "<local-command-stdout>", "<bash-input>",
    "Caveat: the messages below were generated"};
constexpr std::array<std::string_view, 6> kCodexMarkers = {
    "<user_instructions>",        "<environment_context>", "<ENVIRONMENT_CONTEXT>",
    "<permissions instructions>", "<turn_context>",        "# AGENTS.md instructions"};

// Lower-cases every character by the Unicode simple case mapping (the
// C.UTF-8 tables, independent of the locale the window toolkit sets).
std::string unicode_lower(std::string_view text) {
  // Created once and kept for the life of the process. If the locale cannot be had, characters are
  // written back without being lowered.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length and the top bits of the code point; each following
    // byte adds six more. For C3 89, 3 shifted by six plus 9 gives C9, which lowers to E9.
    std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    // A sequence cut off by the end of the text is shortened, so no byte past the end is read.
    if (i + len > text.size()) len = text.size() - i;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (text[i + k] & 0x3f);
    i += len;
    if (utf8 != static_cast<locale_t>(0)) cp = static_cast<char32_t>(towlower_l(cp, utf8));
    foundation::append_utf8(out, cp);
  }
  return out;
}

std::string skip_leading_space(std::string_view text) {
  std::size_t i = 0;
  while (std::size_t n = foundation::whitespace_len(text, i)) i += n;
  return std::string(text.substr(i));
}

// The title a message text gives, or "" when it is blank or a tool's marker.
template <std::size_t N>
std::string title_from(std::string_view text, const std::array<std::string_view, N>& markers) {
  if (foundation::trim(text).empty()) return "";
  const std::string body = skip_leading_space(text);
  for (std::string_view m : markers) {
    // Compared after leading blanks are removed, so an indented "<command-name>" is still
    // recognised.
    if (std::string_view(body).starts_with(m)) return "";
  }
  return codex_toolbox::compact_preview_text(text, kTitleChars);
}

std::vector<Json> head_json_lines(const fs::path& path, std::size_t lines, std::size_t bytes) {
  std::vector<Json> out;
  // A JSON object cut off by the byte limit no longer parses and drops out here, like other
  // unparsable lines.
  for (const std::string& line : read_head_lines(path, lines, bytes)) {
    if (auto v = foundation::parse_json_quietly(line)) out.push_back(std::move(*v));
  }
  return out;
}

const Json* member(const Json& obj, const char* key) {
  // Lets callers pass a line that holds a number, a text or an array: the answer is null, as for a
  // missing key.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const Json* at_pointer(const Json& obj, const char* pointer) {
  const Json::json_pointer p(pointer);
  // at() throws on a path that does not exist, so presence is checked first.
  return obj.contains(p) ? &obj.at(p) : nullptr;
}

std::optional<std::string> string_at(const Json& obj, const char* pointer) {
  const Json* v = at_pointer(obj, pointer);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::int64_t modified_seconds(const fs::path& path) {
  // An unreadable status or a time before the epoch gives 0, which sorts the session towards the
  // end. Otherwise nanoseconds are cut to whole seconds: 1999999999 gives 1.
  const auto st = platform::file_status(path);
  if (!st || st->modified_nanos < 0) return 0;
  return st->modified_nanos / 1000000000;
}

bool is_folder(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec);
}

bool has_jsonl_extension(const fs::path& p) {
  return usage_stats::file_extension(p.filename().native()) == std::string_view("jsonl");
}

fs::path claude_projects_root() {
  const auto home = platform::home_dir();
  return (home ? *home : fs::path()) / ".claude" / "projects";
}

std::string claude_text_of(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return "";
  std::string joined;
  for (const std::string& part : content_text_parts(content)) {
    if (!joined.empty()) joined.push_back(' ');
    joined += part;
  }
  return joined;
}

// Folder and title are filled independently, each by the first line with a usable value, so they
// may come from different lines. If none turns up within the limits the field stays empty and the
// session is still listed.
CliSessionSummary claude_entry(const fs::path& file) {
  CliSessionSummary s;
  s.id = file.stem().native();
  s.app = "claude";
  for (const Json& line : head_json_lines(file, kClaudeHeadLines, kClaudeHeadBytes)) {
    if (s.cwd.empty()) {
      const Json* cwd = member(line, "cwd");
      if (cwd && cwd->is_string()) s.cwd = foundation::trim(cwd->get<std::string>());
    }
    if (s.title.empty()) {
      const Json* type = member(line, "type");
      const Json* meta = member(line, "isMeta");
      // Comparing with a JSON value of another type is simply false, so no type check is needed.
      // Lines flagged isMeta never supply the title.
      if (type && *type == "user" && !(meta && *meta == true)) {
        const Json* content = at_pointer(line, "/message/content");
        if (!content) content = member(line, "content");
        if (content) s.title = title_from(claude_text_of(*content), kClaudeMarkers);
      }
    }
    // With both fields found, the remaining head lines could add nothing.
    if (!s.cwd.empty() && !s.title.empty()) break;
  }
  s.updated_at = modified_seconds(file);
  s.path = foundation::to_valid_utf8(file.native());
  return s;
}

void gather_claude(std::vector<CliSessionSummary>& out) {
  auto projects = foundation::list_dir(claude_projects_root());
  if (!projects) return;
  for (const fs::directory_entry& project : *projects) {
    if (!is_folder(project)) continue;
    auto files = foundation::list_dir(project.path());
    if (!files) continue;
    for (const fs::directory_entry& f : *files) {
      std::error_code ec;
      if (!f.is_regular_file(ec) || !has_jsonl_extension(f.path())) continue;
      // The stem becomes the id byte for byte, without the UTF-8 repair the path gets, so names
      // that are not valid UTF-8 are left out.
      if (!foundation::is_valid_utf8(f.path().stem().native())) continue;
      out.push_back(claude_entry(f.path()));
    }
  }
}

// Maps lower-cased ids to thread names. A later line for the same id replaces an earlier one, so
// the last name in the index wins.
std::unordered_map<std::string, std::string> codex_thread_names(const fs::path& home) {
  std::unordered_map<std::string, std::string> names;
  for (const std::string& text : codex_toolbox::read_text_lines(home / "session_index.jsonl")) {
    auto line = foundation::parse_json_quietly(text);
    if (!line) continue;
    const Json* id = member(*line, "id");
    const Json* name = member(*line, "thread_name");
    std::string i = id && id->is_string() ? foundation::trim(id->get<std::string>()) : "";
    std::string n = name && name->is_string() ? foundation::trim(name->get<std::string>()) : "";
    if (!i.empty() && !n.empty()) names[foundation::ascii_lower(i)] = std::move(n);
  }
  return names;
}

// Gives nothing when neither the file name nor the head supplies an id; a missing folder or title
// does not keep a session out.
std::optional<CliSessionSummary> codex_entry(
    const fs::path& file, const std::unordered_map<std::string, std::string>& names) {
  std::string meta_id;
  CliSessionSummary s;
  s.app = "codex";
  for (const Json& line : head_json_lines(file, kCodexHeadLines, kCodexHeadBytes)) {
    const Json* type = member(line, "type");
    if (type && *type == "session_meta") {
      // Only session_meta lines supply meta_id. An empty or missing value leaves the field open
      // for a later line.
      if (meta_id.empty()) meta_id = foundation::trim(string_at(line, "/payload/id").value_or(""));
      if (s.cwd.empty()) s.cwd = foundation::trim(string_at(line, "/payload/cwd").value_or(""));
    } else {
      if (s.cwd.empty()) {
        if (auto cwd = string_at(line, "/payload/cwd")) {
          s.cwd = foundation::trim(*cwd);
        } else if (auto origin = string_at(line, "/payload/origin/cwd")) {
          s.cwd = foundation::trim(*origin);
        }
      }
      if (s.title.empty()) {
        // Two layouts are accepted: role and content directly under payload, or one level deeper
        // under payload.message.
        std::optional<std::string> role = string_at(line, "/payload/role");
        if (!role) role = string_at(line, "/payload/message/role");
        std::string text;
        if (role == "user") {
          const Json* content = at_pointer(line, "/payload/content");
          if (!content) content = at_pointer(line, "/payload/message/content");
          if (content) text = codex_toolbox::extract_message_text(*content);
        } else if (type && *type == "event_msg" &&
                   string_at(line, "/payload/type") == "user_message") {
          if (const Json* message = at_pointer(line, "/payload/message"))
            text = codex_toolbox::extract_message_text(*message);
        }
        // When the line held no user text, `text` is empty and so is the title, and the next line
        // gets its chance.
        s.title = title_from(text, kCodexMarkers);
      }
    }
    if (!meta_id.empty() && !s.cwd.empty() && !s.title.empty()) break;
  }
  // The id in the file name ranks above the one in session_meta, which is only the fallback.
  if (auto name_id = usage_stats::uuid_from_file_stem(file)) {
    s.id = std::move(*name_id);
  } else {
    s.id = foundation::ascii_lower(foundation::trim(meta_id));
  }
  if (s.id.empty()) return std::nullopt;
  // A name from the index replaces a title taken from the messages. The map's keys are
  // lower-cased, so the id has to be in lower case to be found.
  if (auto it = names.find(s.id); it != names.end()) s.title = it->second;
  s.updated_at = modified_seconds(file);
  s.path = foundation::to_valid_utf8(file.native());
  return s;
}

void gather_codex(std::vector<CliSessionSummary>& out) {
  const fs::path home = foundation::codex_home_dir();
  const auto names = codex_thread_names(home);
  std::vector<fs::path> files;
  // "sessions" is gathered before "archived_sessions": for two copies with equal times the stable
  // sort keeps this order, and the archived copy is the one dropped.
  collect_jsonl_files(home / "sessions", files);
  collect_jsonl_files(home / "archived_sessions", files);
  for (const fs::path& f : files) {
    if (auto s = codex_entry(f, names)) out.push_back(std::move(*s));
  }
}

// `needle` must already be lowered with unicode_lower, as the fields are here; otherwise capitals
// in it would never match.
bool matches(const CliSessionSummary& s, const std::string& needle) {
  return unicode_lower(s.title).find(needle) != std::string::npos ||
         unicode_lower(s.cwd).find(needle) != std::string::npos ||
         unicode_lower(s.id).find(needle) != std::string::npos;
}

}  // namespace

// Collects lines until a limit, the end of the file, a read failure or a line that is not valid
// UTF-8. What was gathered so far is returned in each case, so callers cannot tell a short file
// from a failed read.
std::vector<std::string> read_head_lines(const fs::path& path, std::size_t max_lines,
                                         std::size_t max_bytes) {
  std::vector<std::string> lines;
  auto file = platform::open_regular_file(path);
  if (!file) return lines;
  char buffer[8192];
  std::size_t budget = max_bytes;
  std::string current;
  bool ended = false;
  // Returns false to stop the reading: on invalid UTF-8, where the line is dropped, or when the
  // line just stored was the last one allowed.
  auto finish_line = [&](std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!foundation::is_valid_utf8(line)) return false;
    lines.push_back(std::move(line));
    line.clear();
    return lines.size() < max_lines;
  };
  while (budget > 0 && lines.size() < max_lines && !ended) {
    // Never asks for more than the budget left: 64 KiB is used up after eight full reads of 8192
    // bytes.
    auto read = file->read_some(buffer, std::min(budget, sizeof buffer));
    if (!read) return lines;
    const std::size_t got = *read;
    if (got == 0) break;
    budget -= got;
    std::string_view chunk(buffer, got);
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        // The rest of the chunk has no line break, so it waits in `current` for the next read; a
        // line may span several chunks.
        current.append(chunk);
        break;
      }
      current.append(chunk.substr(0, nl));
      chunk.remove_prefix(nl + 1);
      if (!finish_line(current)) {
        ended = true;
        break;
      }
    }
  }
  // A last line without a line break, or one cut by the byte budget, is still handed over if it is
  // valid UTF-8.
  if (!ended && !current.empty() && lines.size() < max_lines) finish_line(current);
  return lines;
}

std::vector<std::string> content_text_parts(const Json& parts) {
  std::vector<std::string> out;
  if (!parts.is_array()) return out;
  for (const Json& p : parts) {
    const Json* type = member(p, "type");
    const Json* text = member(p, "text");
    if (type && *type == "text" && text && text->is_string())
      out.push_back(text->get<std::string>());
  }
  return out;
}

// Walks the tree with its own stack instead of recursion. The root has depth 0; a folder at the
// depth limit is still listed, but its subfolders are not entered. A missing root or a folder that
// cannot be listed adds nothing.
void collect_jsonl_files(const fs::path& root, std::vector<fs::path>& out) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    // The entry is moved out first, because pop_back destroys the element.
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    auto entries = foundation::list_dir(folder);
    if (!entries) continue;
    for (const fs::directory_entry& e : *entries) {
      std::error_code sec;
      if (e.is_symlink(sec) && e.is_directory(sec)) continue;  // a link may lead back up
      if (e.is_directory(sec)) {
        if (depth < kSessionWalkDepthLimit) stack.emplace_back(e.path(), depth + 1);
      } else if (has_jsonl_extension(e.path())) {
        // Links to files do get here, since only links to folders are held back above.
        out.push_back(e.path());
      }
    }
  }
}

void sort_and_dedup_sessions(std::vector<CliSessionSummary>& sessions) {
  // Sorting newest first must come before dropping repeats: of two entries with the same app and
  // id, dated 200 and 100, the one dated 200 is met first and kept.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  std::set<std::pair<std::string, std::string>> seen;
  std::erase_if(sessions, [&](const CliSessionSummary& s) {
    // The app is part of the key, so equal ids from different tools both stay.
    return !seen.insert({s.app, s.id}).second;
  });
}

foundation::OrderedJson cli_session_list_json(const std::vector<CliSessionSummary>& sessions) {
  foundation::OrderedJson list = foundation::OrderedJson::array();
  for (const CliSessionSummary& s : sessions) {
    // Keys in ascending order, as the page has always received them.
    list.push_back(foundation::OrderedJson{{"app", s.app},
                                           {"cwd", s.cwd},
                                           {"id", s.id},
                                           {"path", s.path},
                                           {"title", s.title},
                                           {"updatedAt", s.updated_at}});
  }
  return foundation::OrderedJson{{"sessions", std::move(list)}};
}

std::vector<CliSessionSummary> scan_cli_sessions(const std::optional<std::string>& query,
                                                 const std::optional<std::string>& app,
                                                 std::optional<std::uint64_t> limit) {
  bool claude = true;
  bool codex = true;
  // An absent or blank app means both tools, while an unknown name switches both off and gives an
  // empty list.
  if (app && !foundation::trim(*app).empty()) {
    const std::string a = foundation::ascii_lower(foundation::trim(*app));
    claude = a == "all" || a == "claude";
    codex = a == "all" || a == "codex";
  }
  std::vector<CliSessionSummary> sessions;
  if (claude) gather_claude(sessions);
  if (codex) gather_codex(sessions);

  if (query) {
    const std::string needle = unicode_lower(foundation::trim(*query));
    // A query of blanks alone filters nothing.
    if (!needle.empty()) {
      std::erase_if(sessions, [&](const CliSessionSummary& s) { return !matches(s, needle); });
    }
  }
  sort_and_dedup_sessions(sessions);
  // A limit of 0 is raised to 1. The cut comes last, so the limit counts distinct sessions that
  // match the query.
  const std::uint64_t cap = std::max<std::uint64_t>(limit.value_or(kDefaultSessionLimit), 1);
  if (sessions.size() > cap) sessions.resize(static_cast<std::size_t>(cap));
  return sessions;
}

}  // namespace lumenhold::sessions
