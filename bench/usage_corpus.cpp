/*
 * Writes a synthetic home folder of usage logs as four coding assistants keep them, so that a
 * reader can be timed on realistic input with its awkward cases. One generator, seeded once, is
 * passed through the four corpus writers in turn, so an added, removed or moved draw changes what
 * follows it. A writer builds a file's content in memory, hands it to write_file, which adds to
 * the shared CorpusStats, and goes on until its byte budget is used up. The budget is tested
 * between files, not inside one, so a writer overshoots it by up to the last session's output.
 */
#include "usage_corpus.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>

namespace lumenhold::bench {
namespace fs = std::filesystem;

namespace {

// The corpus writers start sessions at random within 150 days of this moment; append_claude_turn
// uses day 160, later than the start of any of them.
constexpr std::int64_t kStart = 1'751'328'000;  // 2025-07-01T00:00:00Z

// The only source of randomness here, so the result depends on the seed and the order of calls.
// The standard does not fix the algorithms behind its distributions, so chance() and lognormal()
// may give other values, and so another corpus, with a different standard library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : g_(seed) {}
  // Zero for n == 0, without a draw; the modulo would otherwise divide by zero.
  std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : g_() % n; }
  // Both ends are included, so lo must not exceed hi. range(0, 0) is below(1), which gives 0 but
  // still uses up a draw.
  std::uint64_t range(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g_) < p; }
  double lognormal(double mu, double sigma) {
    return std::exp(std::normal_distribution<double>(mu, sigma)(g_));
  }
  std::string hex(std::size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s(n, '0');
    for (auto& c : s) c = d[below(16)];
    return s;
  }
  // Has the 8-4-4-4-12 shape of a UUID, but the digits are all random: no version or variant bits
  // are set.
  std::string uuid() { return hex(8) + "-" + hex(4) + "-" + hex(4) + "-" + hex(4) + "-" + hex(12); }
  std::string ident(std::size_t n) {
    static const char* d = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz0123456789";
    std::string s(n, 'a');
    for (auto& c : s) c = d[below(58)];
    return s;
  }

 private:
  std::mt19937_64 g_;
};

// Text that is safe inside a JSON string, with escapes now and then.
const std::string& text_pool() {
  // Built once, on first use, with a generator of its own: the pool is the same for every corpus
  // seed and takes no draws from the caller.
  static const std::string pool = [] {
    Rng r(7);
    // The words are already in their JSON-escaped form: "\\n" here is a backslash and an n in the
    // file. The line builders paste text between quotes without escaping it, so a word with a bare
    // quote or backslash would break their lines.
    static const char* words[] = {
        "the",   "function", "returns",     "value", "file",           "error",
        "const", "auto",     "std::string", "if",    "else",           "for",
        "while", "=",        "+",           "->",    "result",         "assistant",
        "usage", "tokens",   "model",       "path",  "line",           "{",
        "}",     "(",        ")",           "\\n",   "\\\"quoted\\\"", "\\t",
        "中文",  "données",  "0x1f",        "42",    "nullptr"};
    std::string s;
    s.reserve(1 << 20);
    while (s.size() < (1 << 20)) {
      s += words[r.below(sizeof words / sizeof *words)];
      s += ' ';
    }
    return s;
  }();
  return pool;
}

// Joins slices of the pool until at least n bytes are there. Only the last slice can pass n, by
// less than one word, which the extra 16 bytes reserved cover. For n = 6000 the first slice takes
// about 4000 bytes and the second the rest.
std::string text(Rng& r, std::size_t n) {
  const std::string& pool = text_pool();
  std::string out;
  out.reserve(n + 16);
  while (out.size() < n) {
    // The 4096 bytes kept free at the end let both searches below succeed: the start moves on by
    // at most 12 bytes (the longest word has 11, plus its space), the slice takes up to 4000 and
    // then runs to the end of a word. The pool itself ends with a space.
    std::size_t at = r.below(pool.size() - 4096);
    // start and stop on a space so no escape or character is cut in half
    at = pool.find(' ', at) + 1;
    std::size_t len = std::min<std::size_t>(n - out.size(), 4000);
    std::size_t end = pool.find(' ', at + len);
    out.append(pool, at, end - at);
  }
  return out;
}

std::string iso(std::int64_t t, int millis) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

// claude_turns picks with below(5), so that number must follow the length of this list.
const char* kClaudeModels[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-5-20251101",
                               "claude-haiku-4-5-20251001", "claude-sonnet-4-6", "claude-opus-4-7"};

// Lines are kept apart and without their line ends, so a resumed session can copy whole lines and
// a broken one can be cut from the last; join() adds the line ends.
struct ClaudeSession {
  std::vector<std::string> lines;
};

// Replaces the file if it exists and creates its folders. When it cannot be opened nothing is
// counted in stats, but the callers still add the size to their own total, so their loops end all
// the same.
void write_file(const fs::path& p, const std::string& data, CorpusStats& stats) {
  fs::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return;
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  stats.bytes += data.size();
  ++stats.files;
}

// One content block of a reply as one line. cc1h is the part of cc with the one-hour lifetime and
// must not exceed it: the five-minute part is written as cc - cc1h, which is unsigned and would
// wrap. With cc = 8000 and cc1h = 3000 the line says 5000 and 3000. Only the last block gets a
// stop reason, and blocks of one reply lie 7 ms apart.
std::string assistant_line(Rng& r, const std::string& session, const std::string& cwd,
                           const std::string& msg_id, const std::string& request_id,
                           const char* model, std::int64_t t, int block, std::uint64_t in,
                           std::uint64_t out, std::uint64_t cr, std::uint64_t cc,
                           std::uint64_t cc1h, bool last_block) {
  std::string content;
  // The first block is always text; claude_turns relies on this when it looks for the "text" field
  // to damage.
  if (block == 0 || r.chance(0.5)) {
    content = R"({"type":"text","text":")" + text(r, r.range(80, 1500)) + "\"}";
  } else {
    content = R"({"type":"tool_use","id":"toolu_)" + r.ident(24) +
              R"(","name":"Edit","input":{"file_path":")" + cwd +
              R"(/src/main.cpp","old_string":")" + text(r, r.range(50, 800)) +
              R"(","new_string":")" + text(r, r.range(50, 2500)) + "\"}}";
  }
  std::string s =
      R"({"parentUuid":")" + r.uuid() + R"(","isSidechain":false,"userType":"external","cwd":")" +
      cwd + R"(","sessionId":")" + session +
      R"(","version":"2.0.14","gitBranch":"main","message":{"id":")" + msg_id +
      R"(","type":"message","role":"assistant","model":")" + model + R"(","content":[)" + content +
      R"(],"stop_reason":)" + (last_block ? "\"end_turn\"" : "null") +
      R"(,"stop_sequence":null,"usage":{"input_tokens":)" + std::to_string(in) +
      R"(,"cache_creation_input_tokens":)" + std::to_string(cc) + R"(,"cache_read_input_tokens":)" +
      std::to_string(cr) + R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" +
      std::to_string(cc - cc1h) + R"(,"ephemeral_1h_input_tokens":)" + std::to_string(cc1h) +
      R"(},"output_tokens":)" + std::to_string(out) +
      R"(,"service_tier":"standard"}},"requestId":")" + request_id +
      R"(","type":"assistant","uuid":")" + r.uuid() + R"(","timestamp":")" + iso(t, block * 7) +
      "\"}";
  return s;
}

// The second chance is drawn only when the first fails, so the shares are 8% large tool results,
// 46% small ones (half of the other 92%) and 46% plain prompts. Tool results make the content an
// array, prompts a string.
std::string user_line(Rng& r, const std::string& session, const std::string& cwd, std::int64_t t) {
  std::string body;
  if (r.chance(0.08)) {
    // a large tool result: a file read or a command's output
    body = R"([{"tool_use_id":"toolu_)" + r.ident(24) + R"(","type":"tool_result","content":")" +
           text(r, r.range(20'000, 200'000)) + "\"}]";
  } else if (r.chance(0.5)) {
    body = R"([{"tool_use_id":"toolu_)" + r.ident(24) + R"(","type":"tool_result","content":")" +
           text(r, r.range(200, 4000)) + "\"}]";
  } else {
    body = "\"" + text(r, r.range(20, 600)) + "\"";
  }
  return R"({"parentUuid":")" + r.uuid() +
         R"(","isSidechain":false,"userType":"external","cwd":")" + cwd + R"(","sessionId":")" +
         session + R"(","version":"2.0.14","type":"user","message":{"role":"user","content":)" +
         body + R"(},"uuid":")" + r.uuid() + R"(","timestamp":")" + iso(t, 0) + "\"}";
}

// One session's lines, about `bytes` long.
void claude_turns(Rng& r, ClaudeSession& s, const std::string& session, const std::string& cwd,
                  std::int64_t& t, std::size_t bytes, bool invalid_utf8_lines = true) {
  // Counts only the user and assistant lines, without line ends or the odd lines added below. It
  // is tested before each turn, so the last turn runs past `bytes`, and bytes = 1 gives exactly
  // one turn, as append_claude_turn needs.
  std::size_t size = 0;
  const char* model = kClaudeModels[r.below(5)];
  while (size < bytes) {
    t += static_cast<std::int64_t>(r.range(5, 400));
    std::string u = user_line(r, session, cwd, t);
    size += u.size();
    s.lines.push_back(std::move(u));
    // All blocks of the reply carry these two ids, by which a reader can tell that they are one
    // message. With three blocks and 900 output tokens, adding up the lines would give 2700
    // instead of 900.
    const std::string msg_id = "msg_01" + r.ident(22);
    const std::string req_id = "req_011C" + r.ident(20);
    const int blocks = static_cast<int>(r.range(1, 3));
    const std::uint64_t in = r.range(1, 12), out = r.range(1, 3000), cr = r.range(0, 150'000);
    // cc is initialised before cc1h in the same declaration, so range(0, cc) keeps the one-hour
    // part within the whole.
    const std::uint64_t cc = r.range(0, 8000), cc1h = r.chance(0.3) ? r.range(0, cc) : 0;
    t += static_cast<std::int64_t>(r.range(2, 60));
    for (int b = 0; b < blocks; ++b) {
      // every content block repeats the message's usage
      std::string a = assistant_line(r, session, cwd, msg_id, req_id, model, t, b, in, out, cr, cc,
                                     cc1h, b + 1 == blocks);
      size += a.size();
      s.lines.push_back(std::move(a));
    }
    // The first half of the line just written, like a write that was cut short. It lacks its
    // closing braces, so it does not parse; the whole line stands before it, so no usage is lost
    // with it.
    if (r.chance(0.01)) {
      std::string broken = s.lines.back().substr(0, s.lines.back().size() / 2);
      s.lines.push_back(std::move(broken));
    }
    if (r.chance(0.005)) {
      // Built even when the flag is off, so that a session draws the same random numbers either
      // way; only the push depends on the flag. The ids are new, so a reader that accepts the line
      // counts an extra message of 5 tokens of each kind.
      std::string bad = assistant_line(r, session, cwd, "msg_01" + r.ident(22),
                                       "req_011C" + r.ident(20), model, t, 0, 5, 5, 5, 5, 0, true);
      // The pattern is 8 characters long, so + 9 is the second character of the text, which has at
      // least 80 bytes. The byte 0xff occurs nowhere in valid UTF-8.
      bad[bad.find("\"text\":\"") + 9] = '\xff';
      if (invalid_utf8_lines) s.lines.push_back(std::move(bad));
    }
    if (r.chance(0.02))
      s.lines.push_back(R"({"type":"summary","summary":")" + text(r, 60) + R"(","leafUuid":")" +
                        r.uuid() + "\"}");
  }
}

// The last line gets its line end too, so append_claude_turn can add to the file without running
// into it.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  std::size_t n = 0;
  for (const auto& l : lines) n += l.size() + 1;
  out.reserve(n);
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

void claude_corpus(Rng& r, const fs::path& home, std::uint64_t budget, CorpusStats& stats,
                   bool invalid_utf8_lines) {
  const fs::path projects = home / ".claude/projects";
  std::vector<std::pair<fs::path, ClaudeSession>> recent;  // candidates for a resume
  std::uint64_t written = 0;
  int project_count = 0;
  while (written < budget) {
    const std::string cwd = "/home/dev/work/project-" + std::to_string(project_count++);
    std::string folder = cwd;
    // The folder is the working directory with dashes for slashes: "/home/dev/work/project-0"
    // becomes "-home-dev-work-project-0".
    for (char& c : folder)
      if (c == '/') c = '-';
    const fs::path project = projects / folder;
    const int sessions = static_cast<int>(r.range(3, 25));
    for (int k = 0; k < sessions && written < budget; ++k) {
      const std::string session = r.uuid();
      std::int64_t t = kStart + static_cast<std::int64_t>(r.below(150 * 86400));
      ClaudeSession s;
      if (!recent.empty() && r.chance(0.15)) {
        // a resumed session starts with a copy of an earlier session's head
        const ClaudeSession& old = recent[r.below(recent.size())].second;
        // Of 10 lines the first 6 are copied. They keep their old session id, message ids and
        // times, so the same messages stand in two files and a reader has to recognise them across
        // files. The new turns follow with a start time of their own.
        const std::size_t n = old.lines.size() / 2 + 1;
        s.lines.assign(old.lines.begin(), old.lines.begin() + static_cast<std::ptrdiff_t>(
                                                                  std::min(n, old.lines.size())));
      }
      // The median is e^11.8, about 133 KB, and about two thirds of the draws fall between 44 KB
      // and 400 KB; the cap keeps the long tail to 4 MB. A copied head comes on top of this size.
      const std::size_t size =
          static_cast<std::size_t>(std::min<double>(4e6, r.lognormal(11.8, 1.1)));
      claude_turns(r, s, session, cwd, t, size, invalid_utf8_lines);
      const std::string data = join(s.lines);
      const fs::path file = project / (session + ".jsonl");
      write_file(file, data, stats);
      stats.claude_files.push_back(file);
      written += data.size();
      if (r.chance(0.25)) {
        // sub-agents of this session
        const int agents = static_cast<int>(r.range(1, 3));
        for (int a = 0; a < agents; ++a) {
          ClaudeSession sub;
          // claude_turns has moved t to the end of the session. Each sub-agent starts from a copy
          // of it, so they run side by side rather than one after another, and they carry the
          // session id of their parent.
          std::int64_t st = t;
          claude_turns(r, sub, session, cwd, st, r.range(5'000, 80'000), invalid_utf8_lines);
          const std::string sd = join(sub.lines);
          const fs::path sf = project / session / "subagents" / ("agent-" + r.hex(8) + ".jsonl");
          write_file(sf, sd, stats);
          stats.claude_files.push_back(sf);
          written += sd.size();
        }
      }
      // At most 8 sessions stay in memory with all their lines; after that a random one is
      // replaced. A kept session may itself begin with a copied head, so a message can be passed
      // on through several resumes.
      if (recent.size() < 8) {
        recent.emplace_back(file, std::move(s));
      } else {
        recent[r.below(8)] = {file, std::move(s)};
      }
    }
  }
}

// cached is a part of in, and reasoning a part of out, so neither is added to the total: 1000 in
// with 400 cached and 50 out with 20 reasoning make 1050.
std::string codex_usage(std::uint64_t in, std::uint64_t cached, std::uint64_t out,
                        std::uint64_t reasoning) {
  return R"({"input_tokens":)" + std::to_string(in) + R"(,"cached_input_tokens":)" +
         std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(out) +
         R"(,"reasoning_output_tokens":)" + std::to_string(reasoning) + R"(,"total_tokens":)" +
         std::to_string(in + out) + "}";
}

void codex_corpus(Rng& r, const fs::path& home, std::uint64_t budget, CorpusStats& stats) {
  std::uint64_t written = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> parents;  // thread id, lines
  while (written < budget) {
    const std::string thread = r.uuid();
    std::int64_t t = kStart + static_cast<std::int64_t>(r.below(150 * 86400));
    std::vector<std::string> lines;
    std::string forked_from;
    if (!parents.empty() && r.chance(0.1)) {
      // a fork: replays the parent's history, then goes on
      const auto& [pid, plines] = parents[r.below(parents.size())];
      forked_from = pid;
      const std::size_t n = plines.size() / 2 + 1;
      lines.assign(plines.begin() + 1,
                   plines.begin() + static_cast<std::ptrdiff_t>(std::min(n, plines.size())));
    }
    std::string meta =
        R"({"timestamp":")" + iso(t, 0) + R"(","type":"session_meta","payload":{"id":")" + thread +
        R"(","timestamp":")" + iso(t, 0) + R"(","cwd":"/home/dev/work/codex-)" +
        std::to_string(r.below(20)) + R"(","originator":"codex_cli_rs","cli_version":"0.50.0",)" +
        (forked_from.empty() ? "" : R"("forked_from_id":")" + forked_from + "\",") +
        R"("instructions":")" + text(r, 3000) + "\"}}";
    lines.insert(lines.begin(), meta);
    // The running totals start at zero in a fork too, after the replayed reports with the parent's
    // totals, so total_token_usage can drop where the fork's own turns begin.
    std::uint64_t tin = 0, tcached = 0, tout = 0, treason = 0;
    const std::size_t target = r.range(20'000, 600'000);
    std::size_t size = 0;
    while (size < target) {
      t += static_cast<std::int64_t>(r.range(5, 300));
      std::string ctx = R"({"timestamp":")" + iso(t, 1) +
                        R"(","type":"turn_context","payload":{"cwd":"/w","model":"gpt-5-codex"}})";
      std::string item =
          R"({"timestamp":")" + iso(t, 2) +
          R"(","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
          text(r, r.range(200, 6000)) + "\"}]}}";
      const std::uint64_t in = r.range(1000, 90'000), cached = r.range(0, in),
                          out = r.range(10, 4000), reason = r.range(0, out);
      tin += in;
      tcached += cached;
      tout += out;
      treason += reason;
      std::string tok =
          R"({"timestamp":")" + iso(t, 3) +
          R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":)" +
          codex_usage(tin, tcached, tout, treason) + R"(,"last_token_usage":)" +
          codex_usage(in, cached, out, reason) +
          R"(,"model_context_window":272000},"rate_limits":{"limit_id":"codex","primary":{"used_percent":12.0}}}})";
      size += ctx.size() + item.size() + tok.size() * 2;
      lines.push_back(std::move(ctx));
      lines.push_back(std::move(item));
      // Copied, not moved, as the next line may need it again. The repeated report has the same
      // running total, which is how a reader that adds up last_token_usage can tell it from a new
      // turn.
      lines.push_back(tok);
      if (r.chance(0.3)) lines.push_back(tok);  // the same report twice
    }
    // t now stands at the last turn, so the folder is the day the thread ended, in UTC. The time
    // in the file name is the same for every thread; the thread id alone makes the name unique.
    std::int64_t day_t = t;
    const std::time_t tt = static_cast<std::time_t>(day_t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char dir[64];
    std::snprintf(dir, sizeof dir, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    const fs::path file =
        home / ".codex/sessions" / dir / ("rollout-2025-07-01T00-00-00-" + thread + ".jsonl");
    const std::string data = join(lines);
    write_file(file, data, stats);
    stats.codex_files.push_back(file);
    written += data.size();
    // Only threads that are not forks become parents, so a replayed history is never itself a
    // replay. At most 16 are kept.
    if (forked_from.empty()) {
      if (parents.size() < 16) {
        parents.emplace_back(thread, std::move(lines));
      } else {
        parents[r.below(16)] = {thread, std::move(lines)};
      }
    }
  }
}

// Each session is one JSON document rather than a line per record, so the file can only be parsed
// whole. Messages alternate, starting with the user, and only the replies carry tokens. Their
// total is written as 0, so the usage has to come from the separate counts.
void gemini_corpus(Rng& r, const fs::path& home, std::uint64_t budget, CorpusStats& stats) {
  std::uint64_t written = 0;
  while (written < budget) {
    const std::string session = r.uuid();
    std::int64_t t = kStart + static_cast<std::int64_t>(r.below(150 * 86400));
    std::string doc =
        R"({"sessionId":")" + session + R"(","projectHash":")" + r.hex(64) + R"(","messages":[)";
    const int n = static_cast<int>(r.range(4, 200));
    for (int k = 0; k < n; ++k) {
      t += static_cast<std::int64_t>(r.range(5, 200));
      if (k) doc += ',';
      if (k % 2 == 0) {
        doc += R"({"id":")" + r.uuid() + R"(","timestamp":")" + iso(t, 0) +
               R"(","type":"user","content":")" + text(r, r.range(20, 800)) + "\"}";
      } else {
        doc += R"({"id":")" + r.uuid() + R"(","timestamp":")" + iso(t, 0) +
               R"(","type":"gemini","content":")" + text(r, r.range(100, 4000)) +
               R"(","model":"gemini-2.5-pro","tokens":{"input":)" +
               std::to_string(r.range(100, 50'000)) + R"(,"output":)" +
               std::to_string(r.range(10, 3000)) + R"(,"cached":)" +
               std::to_string(r.range(0, 40'000)) + R"(,"thoughts":)" +
               std::to_string(r.range(0, 800)) + R"(,"tool":0,"total":0}})";
      }
    }
    doc += "]}";
    const fs::path file =
        home / ".gemini/tmp" / r.hex(16) / "chats" / ("session-" + session + ".json");
    write_file(file, doc, stats);
    written += doc.size();
  }
}

// Each turn is two lines, a chunk of text and the completion that carries the usage. Both give the
// same second, but the chunk as an ISO string and the completion as a number of milliseconds since
// the epoch.
void grok_corpus(Rng& r, const fs::path& home, std::uint64_t budget, CorpusStats& stats) {
  std::uint64_t written = 0;
  while (written < budget) {
    const std::string session = r.uuid();
    std::int64_t t = kStart + static_cast<std::int64_t>(r.below(150 * 86400));
    std::string data;
    const int n = static_cast<int>(r.range(5, 200));
    for (int k = 0; k < n; ++k) {
      t += static_cast<std::int64_t>(r.range(5, 200));
      data +=
          R"({"jsonrpc":"2.0","method":"_x.ai/session/update","params":{"sessionId":")" + session +
          R"(","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" +
          text(r, r.range(50, 1500)) + R"("}}},"timestamp":")" + iso(t, 0) + "\"}\n";
      data += R"({"jsonrpc":"2.0","method":"_x.ai/session/update","params":{"sessionId":")" +
              session + R"(","update":{"sessionUpdate":"turn_completed","prompt_id":"p-)" +
              r.hex(12) +
              R"(","usage":{"costIsPartial":false,"modelUsage":{"grok-4.3":{"inputTokens":)" +
              std::to_string(r.range(100, 40'000)) + R"(,"outputTokens":)" +
              std::to_string(r.range(10, 2000)) + R"(,"cachedReadTokens":)" +
              std::to_string(r.range(0, 30'000)) + R"(,"costUsdTicks":)" +
              std::to_string(r.range(1'000'000, 900'000'000)) + R"(}}}}},"timestamp":)" +
              std::to_string(t * 1000) + "}\n";
    }
    const fs::path file = home / ".grok/sessions" / session / "updates.jsonl";
    write_file(file, data, stats);
    written += data.size();
  }
}

}  // namespace

// Splits the target 85, 10, 3 and 2 percent. The multiplication comes first so that small targets
// are not rounded away early, yet a share can still be zero and then writes nothing: a target of
// 10 bytes gives 8, 1, 0 and 0. The order of the calls is part of the result, as each writer goes
// on with the generator where the one before left it.
CorpusStats generate_usage_corpus(const fs::path& home, std::uint64_t target_bytes,
                                  std::uint64_t seed, bool invalid_utf8_lines) {
  CorpusStats stats;
  Rng r(seed);
  claude_corpus(r, home, target_bytes * 85 / 100, stats, invalid_utf8_lines);
  codex_corpus(r, home, target_bytes * 10 / 100, stats);
  gemini_corpus(r, home, target_bytes * 3 / 100, stats);
  grok_corpus(r, home, target_bytes * 2 / 100, stats);
  return stats;
}

// Adds one turn under a new session id, to a file that must end with a line end, as those from
// write_file do. The ids come from the seed, so the same seed again appends the same messages
// again; use another seed for a turn that should count as new. The turn may bring one of the rare
// odd lines of claude_turns with it.
void append_claude_turn(const fs::path& file, std::uint64_t seed) {
  Rng r(seed);
  ClaudeSession s;
  std::int64_t t = kStart + 160 * 86400;
  claude_turns(r, s, r.uuid(), "/home/dev/work/appended", t, 1);
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << join(s.lines);
}

}  // namespace lumenhold::bench
