/*
 * Checks how Codex threads are read from disk, how their text is shortened, and how a thread is
 * opened by link. The fixture writes an index and rollout files into a temporary Codex home.
 * Reading takes the ids, names and order from the index, newest line first, then finds each id's
 * rollout file under sessions for the folder and last messages. The opening tests put a fake
 * opener on PATH and read back what it was given.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codex_toolbox/thread_files.h"
#include "codex_toolbox/threads.h"
#include "toolbox_test_support.h"
#include "unit/support/waits.h"

namespace lumenhold::codex_toolbox {
namespace {

namespace fs = std::filesystem;
using foundation::Json;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

class CodexThreads : public testing::ToolboxTest {};

// Keeps the order, so comparing the ids checks each thread's position as well as its presence.
std::vector<std::string> ids_of(const std::vector<CodexThreadRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  return ids;
}

TEST_F(CodexThreads, NewestIndexLineDecidesNameAndPosition) {
  rollout("a/rollout-A.jsonl", "");
  rollout("b/rollout-B.jsonl", "");
  index_line(R"({"id":"A","thread_name":"old"})");
  index_line(R"({"id":"B","thread_name":"b"})");
  // The last line counts as the newest. Once its id is trimmed it is A again, so A comes before B
  // and takes the name "new" instead of "old". The time is trimmed too, from " 5 " to "5".
  index_line(R"({"id":" A ","thread_name":"new","updated_at":" 5 "})");
  const auto threads = read_codex_threads(200);
  ASSERT_EQ(ids_of(threads), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(threads[0].thread_name, "new");
  EXPECT_EQ(threads[0].updated_at, "5");
  EXPECT_EQ(threads[0].session_file, "sessions/a/rollout-A.jsonl");
}

TEST_F(CodexThreads, IndexLinesThatDoNotCount) {
  rollout("rollout-A.jsonl", "");
  rollout("rollout-C.jsonl", "");
  // X has a rollout file only among the archived sessions, which does not make it a listed thread.
  fs::create_directories(codex_home() / "archived_sessions");
  write_file(codex_home() / "archived_sessions/rollout-X.jsonl", "");
  index_line(R"({"id":"A","thread_name":"named"})");
  index_line(R"({"id":"X"})");
  index_line(R"({"id":7})");
  index_line(R"({"id":"   "})");
  index_line("not json");
  index_line(R"({"id":"C"})");
  // This newest line for A has no name, and the older "named" is not used in its place. Ids that
  // are numbers or blank and lines that are not JSON are skipped without ending the read.
  index_line(R"({"id":"A"})");
  const auto threads = read_codex_threads(200);
  ASSERT_EQ(ids_of(threads), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(threads[0].thread_name, "") << "older lines of an id are never consulted";
  EXPECT_EQ(threads[0].session_file, "sessions/rollout-A.jsonl");
  // The limit applies from the newest line on, so of A and C only A is left.
  EXPECT_EQ(ids_of(read_codex_threads(1)), std::vector<std::string>{"A"});
}

TEST_F(CodexThreads, MissingIndexGivesNothing) { EXPECT_TRUE(read_codex_threads(200).empty()); }

TEST_F(CodexThreads, RolloutGivesFolderAndLastMessages) {
  // The later folder "/second" wins. Blank messages do not replace earlier ones, and roles match
  // by exact case, so "User" is ignored. The assistant's parts "a" and "b" are joined as "a b". An
  // empty content list does not fall back to the nested message, so "hidden" never appears, and
  // the unfinished last line is skipped.
  index_line(R"({"id":"T"})");
  rollout(
      "rollout-T.jsonl",
      R"({"payload":{"cwd":"","origin":{"cwd":"/first"}}})"
      "\n"
      R"({"payload":{"cwd":"/second"}})"
      "\n"
      R"({"payload":{"role":"user","content":"  hello   there "}})"
      "\r\n"
      R"({"payload":{"role":"user","content":"  \n "}})"
      "\n"
      R"({"payload":{"role":"User","content":"ignored"}})"
      "\n"
      R"({"payload":{"message":{"role":"assistant","content":[{"text":"a"},{"text":"  "},"b"]}}})"
      "\n"
      R"({"payload":{"role":"assistant","content":[],"message":{"content":"hidden"}}})"
      "\n{half");
  const auto threads = read_codex_threads(200);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].cwd, "/second");
  EXPECT_EQ(threads[0].last_user_message, "hello there");
  EXPECT_EQ(threads[0].last_assistant_message, "a b");
}

TEST_F(CodexThreads, RolloutThatIsNotUtf8ListsTheThreadEmpty) {
  index_line(R"({"id":"T"})");
  // The first line is valid, but the bad byte on the second discards the details of the whole
  // file. The thread is still listed, since its index line is sound.
  rollout("rollout-T.jsonl", "{\"payload\":{\"cwd\":\"/x\"}}\n\xff\n");
  const auto threads = read_codex_threads(200);
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].cwd, "");
}

TEST_F(CodexThreads, CodexHomeComesFromTheEnvironment) {
  // Set before thread() is called, because the fixture's writers ask for the Codex home at each
  // call and so write to the new place.
  ScopedEnv elsewhere("CODEX_HOME", (home_.root() / "other-codex").c_str());
  thread("E", "elsewhere", "/w");
  EXPECT_EQ(ids_of(read_codex_threads(200)), std::vector<std::string>{"E"});
  EXPECT_TRUE(fs::exists(home_.root() / "other-codex/session_index.jsonl"));
}

TEST_F(CodexThreads, SearchOrderOfRolloutFiles) {
  rollout("rollout-id1.jsonl", "");
  rollout("deep/rollout-id1.jsonl", "");
  rollout("deep/rollout-id2.JSONL", "");
  rollout("deep/rollout-id2.json", "");
  rollout("deep/more/rollout-id2.jsonl", "");
  // The file directly in sessions is preferred to the one of the same name a folder deeper.
  EXPECT_EQ(find_codex_session_file("id1"), "sessions/rollout-id1.jsonl");
  // The extensions .JSONL and .json do not match, although those files lie higher up, so the
  // search goes on to the deeper .jsonl file.
  EXPECT_EQ(find_codex_session_file("id2"), "sessions/deep/more/rollout-id2.jsonl");
  EXPECT_EQ(find_codex_session_file("id3"), std::nullopt);
  EXPECT_EQ(to_windows_separators("sessions/a/b.jsonl"), codex_home() / "sessions/a/b.jsonl");
}

TEST_F(CodexThreads, LinkedFolderCyclesEnd) {
  rollout("a/rollout-x.jsonl", "");
  // The link points from sessions/a/loop back to sessions. Looking for an id that does not exist
  // forces a full walk, which must not follow the loop forever.
  fs::create_directory_symlink(codex_home() / "sessions", codex_home() / "sessions/a/loop");
  EXPECT_EQ(find_codex_session_file("x"), "sessions/a/rollout-x.jsonl");
  EXPECT_EQ(find_codex_session_file("nothing"), std::nullopt);
}

TEST(CodexThreadText, CompactPreview) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  // Each of these characters takes three bytes in UTF-8. 150 of them must be cut to 140
  // characters, which shows that the limit counts characters and not bytes.
  std::string cjk;
  for (int i = 0; i < 150; ++i) cjk += "字";
  std::string cjk140;
  for (int i = 0; i < 140; ++i) cjk140 += "字";
  // The dots come on top of the limit: 141 letters give 140 plus "...", while exactly 140 stay as
  // they are. Runs of white space become one blank, including the ideographic space U+3000.
  const std::vector<Case> cases = {
      {"  a\n\n b\tc  ", 140, "a b c"},
      {std::string(141, 'x'), 140, std::string(140, 'x') + "..."},
      {std::string(140, 'x'), 140, std::string(140, 'x')},
      {cjk, 140, cjk140 + "..."},
      {"   ", 140, ""},
      {"a\u3000b", 10, "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(compact_preview_text(c.in, c.max), c.out) << c.in;
}

TEST_F(CodexThreads, TextLines) {
  // Lines are trimmed, blank ones are dropped, and the last line counts without a line end. A
  // missing file reads as no lines.
  write_file(home_.home() / "lines.txt", "one\r\n\n   \n  two  \nthree");
  EXPECT_EQ(read_text_lines(home_.home() / "lines.txt"),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(read_text_lines(home_.home() / "missing.txt").empty());
}

TEST(CodexThreadText, MessageText) {
  // A "text" member ends the search even when it is empty, so "content" is not consulted after it.
  // Blank "content" does fall through to "message". List parts are joined by line breaks, without
  // the blank ones.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("plain")", "plain"},
      {R"([{"text":"a"},{"text":"  "},"b"])", "a\nb"},
      {R"({"text":"","content":"x"})", ""},
      {R"({"content":"  ","message":"m"})", "m"},
      {R"({"content":[{"content":"deep"}]})", "deep"},
      {"null", ""},
      {"3", ""},
  };
  for (const auto& [json, text] : cases) {
    EXPECT_EQ(extract_message_text(Json::parse(json)), text) << json;
  }
}

TEST(CodexThreadText, QueryEncoding) {
  // Encoding works on UTF-8 bytes, so "é" becomes %C3%A9. A blank becomes %20 and not a plus.
  EXPECT_EQ(percent_encode_query_value("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
}

TEST_F(CodexThreads, ReplyCapture) {
  const fs::path p = codex_home() / "r.jsonl";
  fs::create_directories(codex_home());
  // Builds one assistant line and leaves the phase member out altogether when the phase is empty.
  auto reply = [](const std::string& text, const std::string& phase) {
    return R"({"payload":{"type":"message","role":"assistant","content":")" + text + "\"" +
           (phase.empty() ? "" : R"(,"phase":")" + phase + "\"") + "}}\n";
  };
  write_file(p, reply("one", "") + reply("  ", "") + reply("two", ""));
  // The result is the number of replies that count and the text of the last one. The blank reply
  // is not counted, which leaves two.
  EXPECT_EQ(parse_codex_session_line(p), (std::pair<std::uint64_t, std::string>{2, "two"}));
  write_file(p, reply("one", "commentary") + reply("two", ""));
  // Once a line carries a phase, a reply without one no longer counts, and commentary never does,
  // so nothing is left.
  EXPECT_EQ(parse_codex_session_line(p), (std::pair<std::uint64_t, std::string>{0, ""}));
  write_file(p, reply("one", "final_answer") + reply("two", "commentary"));
  EXPECT_EQ(parse_codex_session_line(p), (std::pair<std::uint64_t, std::string>{1, "one"}));
  EXPECT_EQ(parse_codex_session_line(codex_home() / "none"),
            (std::pair<std::uint64_t, std::string>{0, ""}));
}

// Replaces the desktop's link opener with a script that records its arguments.
class OpenThread : public testing::ToolboxTest {
 protected:
  // home_ belongs to the base class, so it exists before PATH is built from it. PATH then holds
  // only this folder, which is why the script calls /bin/mv by its full path.
  OpenThread() : path_env_("PATH", (home_.root() / "bin").c_str()) {
    fs::create_directories(home_.root() / "bin");
    const fs::path opener = home_.root() / "bin/xdg-open";
    // The arguments go to a temporary file that is then renamed. opened() waits for the log to
    // exist, so it must not appear before it is complete.
    write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + log().string() +
                           ".tmp\"\n/bin/mv \"" + log().string() + ".tmp\" \"" + log().string() +
                           "\"\n");
    fs::permissions(opener, fs::perms::owner_all);
  }
  fs::path log() const { return home_.root() / "opened.txt"; }
  // The fake runs detached: wait for its log with a deadline.
  std::string opened() const {
    (void)testing::eventually([this] { return fs::exists(log()); });
    // If the deadline passes, the empty string makes the caller's comparison fail instead of
    // leaving the test waiting.
    return fs::exists(log()) ? read_file(log()) : "";
  }
  ScopedEnv path_env_;
};

TEST_F(OpenThread, StartsTheOpenerWithTheLink) {
  ASSERT_TRUE(open_codex_thread(" 019a-b_C "));
  // The id is trimmed but keeps its case. The script prints one line per argument, so a single
  // line means that the link was the only one.
  EXPECT_EQ(opened(), "codex://threads/019a-b_C\n");
}

TEST_F(OpenThread, RefusesIdsThatAreNotPlain) {
  // A blank inside the id is refused, although blanks around it are trimmed. Shell characters,
  // path parts and non-ASCII letters are refused too, and an id of blanks alone has its own error.
  for (const char* id : {"a;b", "a b", "../x", "a&b", "é"}) {
    EXPECT_EQ(open_codex_thread(id).error(), "会话 ID 含有非法字符") << id;
  }
  EXPECT_EQ(open_codex_thread("   ").error(), "会话 ID 为空");
  ASSERT_TRUE(open_codex_thread("ok"));
  EXPECT_EQ(opened(), "codex://threads/ok\n") << "only the last call started anything";
}

}  // namespace
}  // namespace lumenhold::codex_toolbox
