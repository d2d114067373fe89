// The Codex toolbox on a generated Codex home: thread listing with one walk
// of the sessions tree against a walk per thread, the snapshot, and trash.
//
//   build/codex_toolbox_bench [--files N] [--index N]
//
// Exits 1 when the two listings differ.
//
// Everything lives in a fresh folder under TMPDIR, removed at the end; HOME,
// CODEX_HOME and the XDG folders point into it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "codex_toolbox/sessions.h"
#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/thread_files.h"
#include "codex_toolbox/threads.h"
#include "foundation/app_paths.h"
#include "foundation/text.h"

namespace fs = std::filesystem;
using namespace lumenhold;
using namespace lumenhold::codex_toolbox;

namespace {

// The decimal tail alone keeps ids distinct: the hex group wraps, so 0 and 65535 both get 0000
// there. For 10 the id is 019b000a-0000-7000-8000-000000000010, 36 characters, which fits the
// buffer.
std::string id_of(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "019b%04x-0000-7000-8000-%012d", i % 0xffff, i);
  return buf;
}

// The temporary stream is destroyed at the end of its statement, which flushes and closes the
// file, so the bytes are readable once this returns.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

void generate(const fs::path& codex, int files, int index) {
  for (int i = 0; i < files; ++i) {
    // Days stop at 28 so that every month has them. File 30 gets day 3 and month 2, hence
    // 2026/02/03; after 336 files the folders repeat and fill further.
    const int day = i % 28 + 1, month = i / 28 % 12 + 1;
    char folder[32];
    std::snprintf(folder, sizeof folder, "2026/%02d/%02d", month, day);
    write(codex / "sessions" / folder /
              ("rollout-2026-" + std::to_string(i) + "-" + id_of(i) + ".jsonl"),
          R"({"payload":{"cwd":"/work/project-)" + std::to_string(i % 40) + "\"}}\n" +
              R"({"payload":{"role":"user","content":"please look at item )" + std::to_string(i) +
              "\"}}\n" + R"({"payload":{"role":"assistant","content":[{"text":"done"}]}})" + "\n");
  }
  std::string lines;
  for (int k = 0; k < index; ++k) {
    // Spread over the whole tree; every fifth one names no rollout file.
    const int i = (k * 7919) % files;
    // With 10000 files, k = 1 and k = 2 pick files 7919 and 5838; 7919 shares no factor with
    // 10000, so no file is picked twice before k reaches 10000. k = 4 gives missing-4.
    lines += R"({"id":")" + (k % 5 == 4 ? "missing-" + std::to_string(k) : id_of(i)) +
             R"(","thread_name":"thread )" + std::to_string(k) + R"(","updated_at":"2026-12-01"})" +
             "\n";
  }
  write(codex / "session_index.jsonl", lines);
}

// The listing as a walk per thread would make it.
std::vector<CodexThreadRecord> per_thread_walk(std::size_t limit) {
  std::vector<CodexThreadRecord> out;
  std::vector<std::string> seen;
  const auto lines = read_text_lines(foundation::codex_home_dir() / "session_index.jsonl");
  // Reading from the end makes the last line of a repeated id the one that counts. The limit
  // bounds threads found, not lines read, so ids without a file take no place in the listing.
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < limit; ++it) {
    // Parsing without exceptions turns a malformed line into a discarded value, which is not an
    // object and is skipped.
    auto j = foundation::Json::parse(*it, nullptr, false);
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) continue;
    const std::string id = foundation::trim(j["id"].get<std::string>());
    if (id.empty() || std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    // Noted before the lookup, so an id whose file is missing is searched for once, however many
    // lines repeat it.
    seen.push_back(id);
    auto file = find_codex_session_file(id);
    if (!file) continue;
    CodexThreadRecord record;
    record.id = id;
    record.session_file = std::move(*file);
    out.push_back(std::move(record));
  }
  return out;
}

// The steady clock is monotonic, so a change of the system time during a run cannot distort the
// figure.
double time_ms(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  int files = 10000, index = 500;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--files" && i + 1 < argc)
      files = std::atoi(argv[++i]);
    else if (a == "--index" && i + 1 < argc)
      index = std::atoi(argv[++i]);
  }
  const char* tmp = std::getenv("TMPDIR");
  // The process id keeps concurrent runs apart; an empty TMPDIR counts as unset.
  fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") /
                  ("lumenhold-toolbox-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
  ::setenv("CODEX_HOME", (root / ".codex").c_str(), 1);
  ::setenv("LUMENHOLD_LOCAL_IP_PROBE_URL", "http://127.0.0.1", 1);
  // The variables have to be set before the first toolbox call: the calls below take no path, so
  // only the environment points them, trashing included, at this tree.
  generate(root / ".codex", files, index);

  int status = 0;
  std::vector<CodexThreadRecord> one_walk, walks;
  // Both listings are taken before anything is trashed, so they describe the same tree.
  const double list_ms = time_ms([&] { one_walk = read_codex_threads(kTrashThreadLimit); });
  std::vector<std::string> a, b;
  for (const auto& r : one_walk) a.push_back(r.id + " " + r.session_file);
  double per_thread_ms = 0;
  per_thread_ms = time_ms([&] { walks = per_thread_walk(kTrashThreadLimit); });
  for (const auto& r : walks) b.push_back(r.id + " " + r.session_file);
  // The comparison is by position, so the same threads in another order also count as a mismatch.
  // The run goes on regardless and still reaches the removal of the folder.
  if (a != b) {
    std::printf("MISMATCH: one walk lists %zu threads, a walk per thread %zu\n", a.size(),
                b.size());
    status = 1;
  }
  double sync_ms = 0, snapshot_ms = 0, trash_ms = 0, restore_ms = 0;
  sync_ms = time_ms([&] { (void)sync_codex_sessions_body(); });
  snapshot_ms = time_ms([&] { (void)build_codex_toolbox_snapshot(); });
  // At most ten ids, fewer when the listing is short. Restore gets the same list, so it has to
  // follow the trashing.
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 10 && i < one_walk.size(); ++i) ids.push_back(one_walk[i].id);
  trash_ms = time_ms([&] {
    auto r = trash_codex_sessions_body(ids);
    // A failed trash also makes the exit status 1; the results of sync, snapshot and restore are
    // dropped.
    if (!r) status = 1;
  });
  restore_ms = time_ms([&] { (void)restore_codex_sessions_body(ids); });

  std::printf("codex home: %d rollout files, %d index lines; %zu threads listed\n", files, index,
              one_walk.size());
  std::printf("read_codex_threads(500), one walk:   %9.1f ms\n", list_ms);
  std::printf("the same, a walk per thread:         %9.1f ms (identical ids and files: %s)\n",
              per_thread_ms, a == b ? "yes" : "no");
  std::printf("sync_codex_sessions (200):           %9.1f ms\n", sync_ms);
  std::printf("get_codex_toolbox (snapshot):        %9.1f ms\n", snapshot_ms);
  std::printf("trash_codex_sessions (10 ids):       %9.1f ms\n", trash_ms);
  std::printf("restore_codex_sessions (10 ids):     %9.1f ms\n", restore_ms);
  fs::remove_all(root);
  return status;
}
