// Claude Code: ~/.claude/projects/<project>/*.jsonl, plus the sub-agent
// transcripts of a session folder (<session>/subagents/*.jsonl and
// <session>/subagents/workflows/<w>/*.jsonl). One record per assistant
// message id; the same id can stand on several lines while a reply streams.

#include <algorithm>
#include <atomic>
#include <set>
#include <unordered_map>

#include "foundation/files.h"
#include "platform/file_handle.h"
#include "usage_stats/internal/dir_list.h"
#include "usage_stats/internal/find_text.h"
#include "usage_stats/internal/json_cursor.h"
#include "usage_stats/internal/line_reader.h"
#include "usage_stats/internal/tool_dirs.h"
#include "usage_stats/internal/work_pool.h"
#include "usage_stats/readers.h"

namespace lumenhold::usage_stats {
namespace fs = std::filesystem;
using internal::JsonCursor;

namespace {

// The quotes belong to the search text, so a longer name such as "usage_total" is no hit. A hit is
// just a hint: the word may stand for something else in the line, so the parsed members are tested
// again later.
const internal::TextFinder kUsageKey("\"usage\"");
const internal::TextFinder kAssistant("\"assistant\"");

// The best report so far for one message id, with the cache creation counts already settled from
// the raw Usage. It owns its texts or shares them through the pool, because it outlives the line
// it came from.
struct Candidate {
  std::optional<std::int64_t> created_at;
  SharedText model;
  bool stop_reason = false;
  std::optional<SharedText> project;
  std::optional<SharedText> session;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_creation = 0;
  // The one-hour part of cache_creation, already contained in it and never larger.
  std::uint64_t cache_creation_1h = 0;
};

// The counts as the line gives them. creation_total is optional because a missing total is
// replaced by the sum of the two durations, while a total of 0 stands as 0.
struct Usage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::optional<std::uint64_t> creation_total;
  bool has_creation_detail = false;
  std::uint64_t eph_5m = 0;
  std::uint64_t eph_1h = 0;
};

// A text member of a line: a view into the line, or into `scratch` when the
// text has escapes. The scratch buffers live as long as the reader, so a
// line costs no allocation.
struct TextField {
  bool present = false;
  // Meaningful only while `present` holds, since reset() leaves the old view behind. It is
  // overtaken by the next line, so what must last has to be copied out. Copying a TextField is
  // unsafe for the same reason: the copy's view could still point into the other's scratch.
  std::string_view view;
  std::string scratch;

  void reset() { present = false; }
  std::optional<std::string_view> value() const {
    return present ? std::optional<std::string_view>(view) : std::nullopt;
  }
};

// A value that is no string, such as null, is skipped and leaves the field absent without failing
// the line. When a key is repeated the last value counts, even if that makes the field absent
// again.
bool read_text_field(JsonCursor& c, TextField& out) {
  out.present = false;
  if (c.peek() != '"') return c.skip_value();
  if (!c.read_string(out.view, out.scratch)) return false;
  out.present = true;
  return true;
}

struct Message {
  TextField id;
  TextField model;
  bool stop_reason = false;
  bool has_usage = false;
  Usage usage;

  void reset() {
    id.reset();
    model.reset();
    stop_reason = false;
    has_usage = false;
    usage = Usage{};
  }
};

// One object serves the whole file. read_line does not clear it, so reset() has to run first or
// members of the previous line would show through.
struct Line {
  TextField type;
  TextField timestamp;
  TextField cwd;
  TextField session_id;
  bool has_message = false;
  bool message_is_object = false;
  Message message;

  void reset() {
    type.reset();
    timestamp.reset();
    cwd.reset();
    session_id.reset();
    has_message = false;
    message_is_object = false;
    message.reset();
  }
};

// A usage that is no object succeeds with all counts zero; the caller still marks it as present.
bool read_usage(JsonCursor& c, Usage& u) {
  u = Usage{};
  if (c.peek() != '{') return c.skip_value();
  return c.object([&](std::string_view key) {
    if (key == "input_tokens") return internal::read_count_or_zero(c, u.input);
    if (key == "output_tokens") return internal::read_count_or_zero(c, u.output);
    if (key == "cache_read_input_tokens") return internal::read_count_or_zero(c, u.cache_read);
    if (key == "cache_creation_input_tokens") return internal::read_count(c, u.creation_total);
    if (key == "cache_creation") {
      // Set even when the value is no object, in which case both durations count as 0. Clearing
      // them first keeps a repeated key from mixing two details.
      u.has_creation_detail = true;
      u.eph_5m = 0;
      u.eph_1h = 0;
      if (c.peek() != '{') return c.skip_value();
      return c.object([&](std::string_view k) {
        if (k == "ephemeral_5m_input_tokens") return internal::read_count_or_zero(c, u.eph_5m);
        if (k == "ephemeral_1h_input_tokens") return internal::read_count_or_zero(c, u.eph_1h);
        return c.skip_value();
      });
    }
    return c.skip_value();
  });
}

bool read_message(JsonCursor& c, Message& m) {
  m.reset();
  return c.object([&](std::string_view key) {
    if (key == "id") return read_text_field(c, m.id);
    if (key == "model") return read_text_field(c, m.model);
    if (key == "stop_reason") {
      // A null or missing stop_reason gives false. Peeking consumes nothing, so the value must
      // still be skipped.
      m.stop_reason = c.peek() == '"';
      return c.skip_value();
    }
    if (key == "usage") {
      m.has_usage = true;
      return read_usage(c, m.usage);
    }
    return c.skip_value();
  });
}

// On false the line may be partly filled, so the caller must drop it.
bool read_line(std::string_view text, Line& line) {
  // A line that is not valid UTF-8 fails here. The whole line is checked at
  // once, the same as checking each string: bytes outside strings can only
  // be ASCII syntax.
  if (!internal::valid_utf8(text)) return false;
  JsonCursor c(text, /*utf8_checked=*/true);
  if (c.peek() != '{') return false;
  const bool ok = c.object([&](std::string_view key) {
    if (key == "type") return read_text_field(c, line.type);
    if (key == "timestamp") return read_text_field(c, line.timestamp);
    if (key == "cwd") return read_text_field(c, line.cwd);
    if (key == "sessionId") return read_text_field(c, line.session_id);
    if (key == "message") {
      line.has_message = true;
      line.message_is_object = c.peek() == '{';
      // A later "message" that is no object also wipes what an earlier one left.
      if (!line.message_is_object) {
        line.message.reset();
        return c.skip_value();
      }
      return read_message(c, line.message);
    }
    return c.skip_value();
  });
  return ok && c.finish();
}

// An unsigned sum that wraps is smaller than its operands: UINT64_MAX + 1 becomes 0, which is
// below a, so the result is held at UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? UINT64_MAX : s;
}

// A present, non-empty text, shared with the file's other records.
std::optional<SharedText> non_empty(const TextField& f, SharedTextPool& pool) {
  if (!f.present || f.view.empty()) return std::nullopt;
  return pool.get(f.view);
}

}  // namespace

namespace {

// One project folder's transcripts, in listing order.
void list_project(const fs::path& project, const platform::FileStatus& st, PathList& out) {
  internal::for_each_dir_entry(
      project,
      [&](const internal::DirEntry& e) {
        const fs::path p = project / e.name;
        // The name alone decides here, so an entry ending in .jsonl is listed without a look at
        // its type and is not descended into.
        if (file_extension(e.name) == "jsonl") {
          out.push_back(p);
          return;
        }
        if (!e.is_dir_following_links(p)) return;
        // Listed without a stat first: a folder that is missing or no folder
        // lists nothing (a warm scan is mostly such system calls).
        const fs::path subagents = p / "subagents";
        list_jsonl_files(subagents, out);
        const fs::path workflows = subagents / "workflows";
        internal::for_each_dir_entry(workflows, [&](const internal::DirEntry& w) {
          const fs::path wp = workflows / w.name;
          if (w.is_dir_following_links(wp)) list_jsonl_files(wp, out);
        });
      },
      &st);
}

}  // namespace

std::vector<ClaudeProject> list_claude_projects() {
  const fs::path root = internal::home_tool_dir(".claude") / "projects";
  std::vector<ClaudeProject> projects;
  // Device and inode together identify a folder whatever path leads to it; an inode number is
  // unique only within one file system.
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen_projects;
  internal::for_each_dir_entry(root, [&](const internal::DirEntry& project_entry) {
    fs::path project = root / project_entry.name;
    platform::FileStatus st;
    if (!internal::stat_dir(project, st)) return;
    // A project folder reached twice through links is listed once.
    if (!seen_projects.insert({st.device, st.inode}).second) return;
    projects.push_back(ClaudeProject{std::move(project), st});
  });
  return projects;
}

void list_claude_project(const ClaudeProject& project, PathList& out) {
  list_project(project.path, project.st, out);
}

PathList list_claude_transcripts() {
  const std::vector<ClaudeProject> projects = list_claude_projects();
  // The projects are listed on a few threads; the list keeps their order.
  std::vector<PathList> lists(projects.size());
  // Threads draw the next project index from this counter, so a large folder does not hold up the
  // rest. An index is handed out once, so each list has a single writer and needs no lock. With 3
  // projects the draws give 0, 1 and 2; 3 or more ends a thread's loop.
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < projects.size();)
      list_claude_project(projects[k], lists[k]);
  };
  internal::run_parts(internal::part_count(projects.size(), 16), [&](std::size_t) { work(); });
  PathList out;
  for (PathList& l : lists)
    for (fs::path& p : l) out.push_back(std::move(p));
  return out;
}

// Reads the file once, keeping one candidate per message id, then turns the usable ones into
// records. A read error discards everything gathered so far.
Result<std::vector<UsageRecord>> parse_claude_transcript(const fs::path& path) {
  // Runs parallel to `ids`: kept[k] belongs to *ids[k], so both must grow together.
  std::vector<Candidate> kept;
  // Keys of `by_id` (its nodes do not move), in order of first sight.
  std::vector<const std::string*> ids;
  std::unordered_map<std::string, std::size_t> by_id;
  SharedTextPool pool;
  Line line;
  const Status read = internal::for_each_line(path, [&](std::string_view text) {
    // Most lines carry no usage; only these two substrings make a line worth parsing.
    if (!kUsageKey.in(text) || !kAssistant.in(text)) return;
    line.reset();
    if (!read_line(text, line)) return;
    // A report without a text id is dropped, as it could not be matched with its repeats.
    if (!line.type.present || line.type.view != "assistant" || !line.has_message ||
        !line.message_is_object || !line.message.id.present || !line.message.has_usage)
      return;
    const Usage& u = line.message.usage;
    Candidate cand;
    cand.input = u.input;
    cand.output = u.output;
    cand.cache_read = u.cache_read;
    const std::uint64_t one_hour = u.has_creation_detail ? u.eph_1h : 0;
    // A given total wins over the sum of the durations, even when they disagree.
    if (u.creation_total) {
      cand.cache_creation = *u.creation_total;
    } else if (u.has_creation_detail) {
      cand.cache_creation = saturating_add(u.eph_5m, u.eph_1h);
    }
    // With a total of 500 and a one-hour count of 900, the one-hour part becomes 500.
    cand.cache_creation_1h = std::min(cand.cache_creation, one_hour);
    cand.model = pool.get(line.message.model.present ? line.message.model.view
                                                     : std::string_view("unknown"));
    cand.stop_reason = line.message.stop_reason;
    if (line.timestamp.present) cand.created_at = parse_timestamp_seconds(line.timestamp.view);
    cand.project = non_empty(line.cwd, pool);
    cand.session = non_empty(line.session_id, pool);

    // kept.size() is the index the candidate takes if the id is new. For a known id the map stays
    // as it is and yields the earlier index.
    auto [it, inserted] = by_id.try_emplace(std::string(line.message.id.view), kept.size());
    if (inserted) {
      ids.push_back(&it->first);
      kept.push_back(std::move(cand));
      return;
    }
    Candidate& old = kept[it->second];
    // A report with a stop reason beats one without; between equals the larger output wins and a
    // tie keeps the earlier. Outputs 5 and 40 without a stop reason, then 40 with one, leave the
    // third, and a later 90 without one changes nothing. The winner replaces all members, time
    // included, but keeps the place of first sight.
    const bool replace = (cand.stop_reason && !old.stop_reason) ||
                         (cand.stop_reason == old.stop_reason && cand.output > old.output);
    if (replace) old = std::move(cand);
  });
  if (!read.ok()) return Err(read.error());

  std::vector<UsageRecord> records;
  records.reserve(kept.size());
  for (std::size_t k = 0; k < kept.size(); ++k) {
    Candidate& c = kept[k];
    // Tested after the choice between repeats, so the winning line's own time decides.
    if (!c.created_at) continue;
    // The one-hour count needs no test, being at most cache_creation.
    if (c.input == 0 && c.output == 0 && c.cache_read == 0 && c.cache_creation == 0) continue;
    UsageRecord& r = records.emplace_back();
    // 8 is the length of "session:".
    r.request_id.reserve(8 + ids[k]->size());
    r.request_id.append("session:").append(*ids[k]);
    r.app = "claude";
    r.model = std::move(c.model);
    r.input_tokens = c.input;
    r.output_tokens = c.output;
    r.cache_read_tokens = c.cache_read;
    r.cache_creation_tokens = c.cache_creation;
    r.cache_creation_1h_tokens = c.cache_creation_1h;
    r.created_at = *c.created_at;
    r.project = std::move(c.project);
    r.session_id = std::move(c.session);
  }
  return records;
}

}  // namespace lumenhold::usage_stats
