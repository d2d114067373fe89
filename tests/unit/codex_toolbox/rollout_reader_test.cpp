/*
 * Grows, removes and rewrites one rollout file and checks after each step that a long-lived
 * RolloutReplyReader gives the same pair as a fresh pass over the whole file. The steps build on
 * one another, so their order matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "codex_toolbox/thread_files.h"
#include "unit/support/temp_home.h"

namespace lumenhold::codex_toolbox {
namespace {

namespace fs = std::filesystem;

// Makes one line without its end. The text is pasted in unescaped, so it must hold no quote or
// backslash.
std::string reply(const std::string& text, const std::string& phase = "") {
  return R"({"payload":{"type":"message","role":"assistant","content":")" + text + "\"" +
         (phase.empty() ? "" : R"(,"phase":")" + phase + "\"") + "}}";
}

// After every step the tail reader answers exactly what a whole-file pass does.
TEST(RolloutReplyReader, AgreesWithAWholeFilePassAsTheFileGrows) {
  testing::TempHome home;
  const fs::path p = home.root() / "rollout.jsonl";
  RolloutReplyReader reader(p);
  auto same = [&](const char* step) {
    EXPECT_EQ(reader.read(), parse_codex_session_line(p)) << step;
  };
  auto append = [&](const std::string& bytes) {
    // The temporary stream closes with the statement, so the bytes are on file before the next
    // read.
    std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
  };
  same("missing");
  append(reply("one") + "\n" + reply("  ") + "\r\n");
  same("two lines");
  const std::string line = reply("two");
  append(line.substr(0, 20));
  same("half a line");
  append(line.substr(20));
  same("the line without its end");
  append("\n" + reply("three", "commentary") + "\n");
  same("a phase makes earlier replies not count");
  append(reply("four", "final_answer") + "\nnot json\n");
  same("a final answer");
  append("\xff\n");
  same("invalid UTF-8");
  fs::remove(p);
  same("removed");
  append(reply("again") + "\n");
  same("written anew");
  // Agreement alone could hide a shared mistake, so the last step also names the value: replies
  // from the removed file no longer count.
  EXPECT_EQ(reader.read(), (std::pair<std::uint64_t, std::string>{1, "again"}));
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
