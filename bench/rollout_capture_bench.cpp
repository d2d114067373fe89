// Reply capture on large rollout files: the time of one
// parse_codex_session_line pass (what the capture repeats every 2 s) on
// generated files of 1, 20 and 100 MB.
//
//   build/rollout_capture_bench [--mb N ...]
//
// The files live in a fresh folder under TMPDIR, removed at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codex_toolbox/thread_files.h"

namespace fs = std::filesystem;
using namespace lumenhold;

namespace {

// A rollout of about `mb` MB: turns of a user message, reasoning, tool calls
// with large outputs, token reports and an assistant reply.
void write_rollout(const fs::path& p, std::size_t mb) {
  std::ofstream out(p, std::ios::binary);
  const std::string output(6000, 'o');
  std::size_t written = 0;
  for (int turn = 0; written < mb * 1024 * 1024; ++turn) {
    std::string lines;
    lines +=
        R"({"timestamp":"2026-12-15T10:00:00Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"question )" +
        std::to_string(turn) +
        R"("}]}})"
        "\n";
    lines +=
        R"({"timestamp":"2026-12-15T10:00:01Z","type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":"thinking about it"}]}})"
        "\n";
    for (int call = 0; call < 3; ++call)
      lines +=
          R"({"timestamp":"2026-12-15T10:00:02Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c)" +
          std::to_string(call) + R"(","output":")" + output +
          R"("}})"
          "\n";
    lines +=
        R"({"timestamp":"2026-12-15T10:00:03Z","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":1000,"output_tokens":200}}}})"
        "\n";
    lines +=
        R"({"timestamp":"2026-12-15T10:00:04Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"answer )" +
        std::to_string(turn) +
        R"("}],"phase":"final_answer"}})"
        "\n";
    out << lines;
    written += lines.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--mb") sizes.push_back(std::strtoul(argv[++i], nullptr, 10));
  if (sizes.empty()) sizes = {1, 20, 100};
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir =
      fs::path(tmp && *tmp ? tmp : "/tmp") / ("rollout-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf(
      "| file MB | replies | whole pass, best of 5 ms | median ms | tail read after 1 reply "
      "appended ms |\n"
      "|---:|---:|---:|---:|---:|\n");
  for (std::size_t mb : sizes) {
    const fs::path p = dir / ("rollout-" + std::to_string(mb) + ".jsonl");
    write_rollout(p, mb);
    std::vector<double> ms;
    std::uint64_t replies = 0;
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      replies = codex_toolbox::parse_codex_session_line(p).first;
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    std::sort(ms.begin(), ms.end());
    // What the capture's poll costs: the reader already caught up, one reply appended.
    codex_toolbox::RolloutReplyReader reader(p);
    (void)reader.read();
    std::ofstream(p, std::ios::binary | std::ios::app)
        << R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":"late","phase":"final_answer"}})"
           "\n";
    const auto start = std::chrono::steady_clock::now();
    const auto tail = reader.read();
    const double tail_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (tail != codex_toolbox::parse_codex_session_line(p)) {
      std::fprintf(stderr, "tail reader disagrees with the whole pass\n");
      return 1;
    }
    std::printf("| %zu | %llu | %.1f | %.1f | %.2f |\n", mb,
                static_cast<unsigned long long>(replies), ms.front(), ms[2], tail_ms);
  }
  fs::remove_all(dir);
  return 0;
}
