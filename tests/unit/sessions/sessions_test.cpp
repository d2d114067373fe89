/*
 * Tests two halves of the session feature: listing the sessions that the claude and codex tools
 * left on disk, and resuming one in a terminal. The listing tests write small JSONL files with
 * fixed modification times into a temporary home and check title, order, filters and merging of
 * duplicates. The resume tests replace PATH with a folder of fake programs; the one that is
 * started leaves a record file, which the test waits for and compares. Resuming runs detached, so
 * that record is the way to learn what was launched.
 */
#include "sessions/sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::sessions {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Written in lower case here; some tests use the same id in upper case to show that matching
// ignores case.
constexpr const char* kUuid = "0198a5c4-1111-2222-3333-444455556666";

class SessionsTest : public ::testing::Test {
 protected:
  fs::path project(const std::string& name) const {
    return home_.home() / ".claude/projects" / name;
  }
  fs::path codex() const { return home_.home() / ".codex"; }
  // Sets the modification time explicitly, in Unix seconds. It becomes the session's updated_at,
  // so order and duplicate handling do not depend on how fast the test runs.
  void put(const fs::path& p, const std::string& text, std::int64_t mtime) {
    fs::create_directories(p.parent_path());
    write_file(p, text);
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(
                               std::chrono::sys_seconds(std::chrono::seconds(mtime))));
  }
  // Builds one transcript line. The text is pasted into the JSON unescaped, so it must not contain
  // quotes or backslashes. The blanks in cwd are there to be trimmed.
  static std::string user(const std::string& text, bool meta = false) {
    return std::string(R"({"type":"user","cwd":" /w ",)") + (meta ? R"("isMeta":true,)" : "") +
           R"("message":{"role":"user","content":")" + text + "\"}}\n";
  }
  // Takes the tool first because most callers filter by it; scan_cli_sessions expects the query
  // first.
  std::vector<CliSessionSummary> list(std::optional<std::string> app = {},
                                      std::optional<std::uint64_t> limit = {},
                                      std::optional<std::string> query = {}) {
    return scan_cli_sessions(query, app, limit);
  }
  testing::TempHome home_;
};

TEST_F(SessionsTest, ClaudeTitleSkipsCommandsAndMetaLines) {
  // The first line is a slash command and the second is marked as meta, so both are passed over
  // and the third gives the title. The id is the file name without its extension.
  put(project("p") / "abc.jsonl",
      user("<command-name>/clear</command-name>") + user("hidden", true) + user("Fix the build"),
      1000);
  const auto s = list();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].title, "Fix the build");
  EXPECT_EQ(s[0].cwd, "/w");
  EXPECT_EQ(s[0].id, "abc");
  EXPECT_EQ(s[0].app, "claude");
  EXPECT_EQ(s[0].updated_at, 1000);
}

TEST_F(SessionsTest, TitlesAreCutAndOnlyTheHeadIsRead) {
  put(project("p") / "long.jsonl", user(std::string(100, 'x')), 10);
  std::string late;
  for (int i = 0; i < 40; ++i) late += "{}\n";
  put(project("p") / "late.jsonl", late + user("too late"), 10);
  // Here the size limit is tested instead: the user line starts after 65,537 bytes, though it is
  // only the second line.
  put(project("p") / "big.jsonl", std::string(64 * 1024, ' ') + "\n" + user("too far"), 10);
  for (const CliSessionSummary& s : list()) {
    if (s.id == "long") {
      // 100 characters are cut to 80, and the three dots come on top of those 80.
      EXPECT_EQ(s.title, std::string(80, 'x') + "...");
    } else {
      EXPECT_EQ(s.title, "") << s.id;
    }
  }
}

TEST_F(SessionsTest, HeadLines) {
  const fs::path p = home_.root() / "h.txt";
  // The carriage return is stripped from the first line. The byte 0xff is not valid UTF-8 and ends
  // the reading there, so "c" is missing from the result although it is well formed.
  write_file(p, "a\r\nb\n\xff\nc\n");
  EXPECT_EQ(read_head_lines(p, 10, 100), (std::vector<std::string>{"a", "b"}));
  write_file(p, "one");
  EXPECT_EQ(read_head_lines(p, 10, 100), (std::vector<std::string>{"one"}));
  // A final newline closes the last line and does not add an empty one.
  write_file(p, "one\n");
  EXPECT_EQ(read_head_lines(p, 10, 100), (std::vector<std::string>{"one"}));
  // The first line alone exceeds the limit of 16384 bytes: it is returned cut to that length, and
  // "next" is not reached.
  write_file(p, std::string(20000, 'z') + "\nnext\n");
  EXPECT_EQ(read_head_lines(p, 10, 16384), (std::vector<std::string>{std::string(16384, 'z')}));
  // Parts of another type are skipped, and so is a text part whose "text" is a number.
  EXPECT_EQ(content_text_parts(foundation::Json::parse(
                R"([{"type":"image"},{"type":"text","text":"a"},{"type":"text","text":5},)"
                R"({"type":"text","text":"b"}])")),
            (std::vector<std::string>{"a", "b"}));
}

TEST_F(SessionsTest, SameFileNameInTwoProjectsListsTheNewer) {
  // Both files have the id "same", so they count as one session and the later modification time
  // decides which is listed.
  put(project("a") / "same.jsonl", user("old"), 100);
  put(project("b") / "same.jsonl", user("new"), 200);
  const auto s = list();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].title, "new");
}

TEST_F(SessionsTest, CodexIndexNameWinsAndBothFoldersListOnce) {
  // The file name carries the UUID while the metadata inside says "x". The index entry further
  // down is found through the UUID, so the file name supplies the id for that lookup.
  const std::string name = std::string("rollout-2025-01-01T00-00-00-") + kUuid + ".jsonl";
  const std::string body =
      R"({"type":"session_meta","payload":{"id":"x","cwd":"/c"}})"
      "\n"
      R"({"type":"response_item","payload":{"role":"user","content":"<environment_context>x"}})"
      "\n"
      R"({"type":"event_msg","payload":{"type":"user_message","message":"from the rollout"}})"
      "\n";
  // The same rollout lies in both folders; the copy that is kept is the newer one, with time 300.
  put(codex() / "sessions/2025/01/01" / name, body, 300);
  put(codex() / "archived_sessions" / name, body, 100);
  auto s = list("codex");
  ASSERT_EQ(s.size(), 1u);
  // The environment context also has the role "user" but is no title; the later user_message event
  // supplies it.
  EXPECT_EQ(s[0].title, "from the rollout");
  EXPECT_EQ(s[0].cwd, "/c");
  EXPECT_EQ(s[0].updated_at, 300);
  EXPECT_NE(s[0].path.find("/sessions/2025/"), std::string::npos);

  // Two index lines name the same session, the second in upper case. The later one wins, and its
  // name takes precedence over the title from the rollout.
  write_file(codex() / "session_index.jsonl",
             std::string(R"({"id":")") + kUuid + R"(","thread_name":"first"})" + "\n" +
                 R"({"id":"0198A5C4-1111-2222-3333-444455556666","thread_name":"Named"})" + "\n");
  s = list("codex");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].title, "Named");
}

TEST_F(SessionsTest, CodexHomeComesFromTheEnvironment) {
  const fs::path other = home_.root() / "elsewhere";
  testing::ScopedEnv env("CODEX_HOME", other.c_str());
  // The file holds an empty object, so neither title nor folder can be read, yet the session is
  // still listed.
  put(other / "sessions" / (std::string(kUuid) + ".jsonl"), "{}\n", 5);
  const auto s = list();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, kUuid);
}

TEST_F(SessionsTest, ToolFilterQueryAndLimit) {
  put(project("p") / "one.jsonl", user("Alpha Ärger"), 10);
  put(project("p") / "two.jsonl", user("beta"), 20);
  put(codex() / "sessions" / (std::string(kUuid) + ".jsonl"), "{}\n", 30);
  // The tool filter is trimmed and ignores case. "ALL" and an empty value switch it off, and an
  // unknown tool gives an empty list instead of an error.
  EXPECT_EQ(list(" CLAUDE ").size(), 2u);
  EXPECT_EQ(list("ALL").size(), 3u);
  EXPECT_EQ(list("").size(), 3u);
  EXPECT_TRUE(list("cursor").empty());
  EXPECT_EQ(cli_session_list_json(list("cursor")).dump(), R"({"sessions":[]})");
  // A limit of 0 is raised to 1, and the session that remains is the newest.
  EXPECT_EQ(list({}, 0).size(), 1u);
  EXPECT_EQ(list({}, 0)[0].updated_at, 30);
  // Case folding has to cover letters beyond ASCII: "äRGER" must find "Ärger". A blank query
  // counts as no query, and the session id is searched as well as the title.
  EXPECT_EQ(list({}, {}, " äRGER ").size(), 1u);
  EXPECT_EQ(list({}, {}, "   ").size(), 3u);
  EXPECT_EQ(list({}, {}, "0198A5C4").size(), 1u);
  EXPECT_TRUE(list({}, {}, "projects").empty());  // the path is not searched

  const std::string j = cli_session_list_json(list({}, 1)).dump();
  // Compares the start of the text, which fixes the key order and shows that an unknown folder is
  // written as an empty string.
  EXPECT_EQ(j.find(R"({"sessions":[{"app":"codex","cwd":"","id":")"), 0u) << j;
}

TEST_F(SessionsTest, LinkCycleEnds) {
  const fs::path deep = codex() / "sessions/a";
  fs::create_directories(deep);
  // The link points back to its own ancestor, so a walk that followed it blindly would go round in
  // "a/loop/a/loop". The file must also not be listed a second time through the link.
  fs::create_directory_symlink(codex() / "sessions", deep / "loop");
  put(deep / (std::string(kUuid) + ".jsonl"), "{}\n", 1);
  std::vector<fs::path> files;
  collect_jsonl_files(codex() / "sessions", files);
  EXPECT_EQ(files.size(), 1u);
}

TEST_F(SessionsTest, DedupKeepsTheNewestOfAPair) {
  std::vector<CliSessionSummary> s = {{"t", "codex", "", "", 100, "old"},
                                      {"t", "codex", "", "", 200, "new"},
                                      {"t", "claude", "", "", 50, "other tool"}};
  // Two entries are duplicates when both id and tool agree, so the claude entry with the same id
  // stays. The result is newest first: 200, then 50.
  sort_and_dedup_sessions(s);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].path, "new");
  EXPECT_EQ(s[1].path, "other tool");
}

// A fake terminal first on PATH records its folder and arguments.
class ResumeTest : public ::testing::Test {
 protected:
  // PATH is replaced and not extended, so terminals installed on the machine cannot be found. That
  // is why the fake scripts call /bin/sh and /bin/mv by full path.
  ResumeTest() : path_env_("PATH", (home_.root() / "bin").c_str()) {
    fs::create_directories(home_.root() / "bin");
    fake("x-terminal-emulator");
  }
  void fake(const std::string& name) {
    const fs::path p = home_.root() / "bin" / name;
    // Records the working folder, the script's own path and then one argument per line. It writes
    // to a temporary name and renames it, so a waiting test cannot read a half-written record.
    write_file(p, "#!/bin/sh\n{ pwd; printf '%s\\n' \"$0\" \"$@\"; } > \"" + log().string() +
                      ".tmp\"\n/bin/mv \"" + log().string() + ".tmp\" \"" + log().string() +
                      "\"\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  fs::path log() const { return home_.root() / "started.txt"; }
  // The lines of the shell that keeps the terminal open, before the command.
  const std::string kept_open = "/bin/sh\n-c\n" + std::string(kKeepTerminalOpen) + "\nlumenhold\n";
  // The terminal runs detached: wait for its record with a deadline.
  std::string started() const {
    (void)testing::eventually([this] { return fs::exists(log()); });
    // If the deadline passes, the result is an empty string and the comparison in the test fails
    // instead of hanging.
    return fs::exists(log()) ? read_file(log()) : "";
  }
  // Must stay declared before path_env_: members are initialised in this order, and path_env_ is
  // built from a path inside this home.
  testing::TempHome home_;
  testing::ScopedEnv path_env_;
};

TEST_F(ResumeTest, ClaudeStartsInTheSessionFolder) {
  const fs::path folder = home_.root() / "proj";
  fs::create_directories(folder);
  // Id and folder are passed with blanks around them; the record shows both trimmed.
  ASSERT_TRUE(resume_cli_session("claude", " abc-1 ", " " + folder.string() + " "));
  const std::string bin = (home_.root() / "bin/x-terminal-emulator").string();
  EXPECT_EQ(started(), folder.string() + "\n" + bin + "\n-e\n" + kept_open + "claude\n-r\nabc-1\n");
}

TEST_F(ResumeTest, CodexResumesInATerminalAndAFileIsNoFolder) {
  const fs::path file = home_.root() / "file.txt";
  write_file(file, "x");
  const std::string here = fs::current_path().string();
  // The given folder is a regular file, so it is ignored and the terminal starts in the current
  // folder of the test process.
  ASSERT_TRUE(resume_cli_session(" CODEX ", kUuid, file.string()));
  // The "--" ends option parsing, so codex takes what follows as the session id.
  EXPECT_EQ(started(), here + "\n" + (home_.root() / "bin/x-terminal-emulator").string() +
                           "\n-e\n" + kept_open + "codex\nresume\n--\n" + kUuid + "\n");
}

TEST_F(ResumeTest, RefusalsStartNothing) {
  // These ids contain blanks, shell characters, a dot, a slash, a quote or a non-ASCII letter, are
  // blank, or start with a dash. A leading dash would make the tool read the id as an option; "
  // -x" shows that the test for it comes after trimming.
  for (const char* id :
       {"a b", "a;b", "a&b", "x.y", "é", "  ", "a/b", "a\"b", "--dangerously-skip-permissions",
        "--dangerously-bypass-approvals-and-sandbox", "-h", " -x"}) {
    EXPECT_EQ(resume_cli_session("claude", id, std::nullopt).error(),
              "会话 ID 含非法字符，已拒绝执行")
        << id;
    EXPECT_EQ(resume_cli_session("codex", id, std::nullopt).error(),
              "会话 ID 含非法字符，已拒绝执行");
    EXPECT_EQ(resume_cli_session("cursor", id, std::nullopt).error(),
              "会话 ID 含非法字符，已拒绝执行");
  }
  // The id is valid here, so the tool name is what gets refused. The error repeats it trimmed and
  // in lower case.
  EXPECT_EQ(resume_cli_session(" Foo ", "abc", std::nullopt).error(), "不支持的应用类型: foo");
  EXPECT_EQ(resume_cli_session("", "abc", std::nullopt).error(), "不支持的应用类型: ");
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(ResumeTest, TerminalsTakeTheCommandTheirOwnWay) {
  const std::vector<std::string> cmd = {"claude", "-r", "x"};
  // With "sh -c", the word after the script becomes $0 and the rest become its arguments.
  // "lumenhold" fills that first place; without it "claude" would be lost as $0.
  const std::vector<std::string> inner = {
      "/bin/sh", "-c", std::string(kKeepTerminalOpen), "lumenhold", "claude", "-r", "x"};
  // The terminals differ just in the flag that introduces the command; what follows stays a list
  // of separate arguments, so no extra quoting is needed.
  for (const auto& [terminal, flag] : std::vector<std::pair<std::string, std::string>>{
           {"gnome-terminal", "--"}, {"konsole", "-e"}, {"xterm", "-e"}}) {
    std::vector<std::string> want{terminal, flag};
    want.insert(want.end(), inner.begin(), inner.end());
    EXPECT_EQ(terminal_argv(terminal, cmd), want);
  }

  // With no terminal left on PATH, the error names the candidates it looked for. Adding
  // gnome-terminal afterwards shows that the next candidate is used.
  fs::remove(home_.root() / "bin/x-terminal-emulator");
  EXPECT_EQ(resume_cli_session("claude", "x", std::nullopt).error(),
            "启动终端恢复 Claude 会话失败: 未找到终端程序 (x-terminal-emulator, gnome-terminal, "
            "konsole, xterm)");
  fake("gnome-terminal");
  ASSERT_TRUE(resume_cli_session("claude", "x", std::nullopt));
  EXPECT_NE(started().find("gnome-terminal\n--\n" + kept_open + "claude\n-r\nx\n"),
            std::string::npos);
}

// A terminal that runs what it is given, as xterm does: after a failing
// `claude` the user's shell comes up in it, so the terminal stays open with
// the error on it.
TEST_F(ResumeTest, TheTerminalStaysOpenAfterTheCommandFails) {
  const fs::path bin = home_.root() / "bin";
  const fs::path trace = home_.root() / "trace.txt";
  const auto script = [&](const std::string& name, const std::string& body) {
    write_file(bin / name, "#!/bin/sh\n" + body);
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  // Drops the "-e" flag and becomes the command that follows, where the other fake terminal only
  // records it.
  script("x-terminal-emulator", "shift\nexec \"$@\"\n");
  script("claude", "echo \"claude $*\" >> \"" + trace.string() + "\"\nexit 3\n");
  // The shell runs last and moves the trace to the place the test is waiting for, so the record
  // appears when both programs have run.
  script("user-shell", "echo \"shell $*\" >> \"" + trace.string() + "\"\n/bin/mv \"" +
                           trace.string() + "\" \"" + log().string() + "\"\n");
  testing::ScopedEnv shell("SHELL", (bin / "user-shell").c_str());

  ASSERT_TRUE(resume_cli_session("claude", "abc", std::nullopt));
  // The order shows the shell coming after the failed command. The blank after "shell" is there
  // because it was started without arguments.
  EXPECT_EQ(started(), "claude -r abc\nshell \n");
}

}  // namespace
}  // namespace lumenhold::sessions
