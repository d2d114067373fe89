// A seeded generator of synthetic transcripts in the layouts the usage scan
// reads, under a HOME-like root: Claude Code projects (sub-agent files,
// assistant lines repeated per content block, resumed sessions that copy an
// earlier session's head, large tool results, broken and non-UTF-8 lines),
// Codex rollouts (repeated token reports, forks replaying their parent),
// Gemini chats and Grok update logs. The same seed and size give the same
// files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumenhold::bench {

struct CorpusStats {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::vector<std::filesystem::path> claude_files;
  std::vector<std::filesystem::path> codex_files;
};

// `invalid_utf8_lines` false leaves out the Claude Code lines that are not
// valid UTF-8 (the rest of the corpus stays the same), for comparisons with a
// reader that decodes them with replacement characters instead of skipping them.
CorpusStats generate_usage_corpus(const std::filesystem::path& home, std::uint64_t target_bytes,
                                  std::uint64_t seed = 42, bool invalid_utf8_lines = true);

// Appends one more assistant reply to a Claude Code transcript.
void append_claude_turn(const std::filesystem::path& file, std::uint64_t seed);

}  // namespace lumenhold::bench
