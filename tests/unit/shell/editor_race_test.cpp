// Editors that save a tool's file every 2 ms while switches run: one
// rewrites it in place (truncate, then write, as some editors save), one
// writes a copy and renames it over the file. Each save is the file as it
// stands with the editor's count of its saves; before the next one the
// editor looks whether its last save is still there. A switch never writes
// from a file it found cut short, so the user's text is never gone; a save
// that lands in the instant between a switch's check and its rename is
// counted (bench/file_merge_window measures that instant) and stays rare.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "claude/profile_store.h"
#include "claude/switch.h"
#include "claude_proxy/proxy_server.h"
#include "codex/profile_commands.h"
#include "foundation/app_state.h"
#include "foundation/data_dir.h"
#include "foundation/json.h"
#include "unit/support/other_file_system.h"
#include "unit/support/temp_home.h"

namespace lumenhold::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Save { kInPlace, kRename };

// What the editor's file says of it: whether its own text is whole, and the
// count of the save it holds.
struct Seen {
  bool whole = false;
  std::optional<long> saves;
};

// An editor that keeps what others wrote into its file, as an editor that
// reloads a file changed on disk does: each save is the file as it stands,
// with the editor's count set.
struct EditorText {
  std::string first;
  std::function<std::string(const std::string& file, long saves)> save;
  std::function<Seen(const std::string& file)> seen;
};

std::string read_if_there(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return {};
  return testing::read_file(p);
}

void spin(std::chrono::microseconds d) {
  for (const auto until = std::chrono::steady_clock::now() + d;
       std::chrono::steady_clock::now() < until;) {
  }
}

class Editor {
 public:
  Editor(fs::path path, Save save, EditorText text)
      : path_(std::move(path)), save_(save), text_(std::move(text)) {
    write(text_.first);
    saves_ = 1;
    thread_ = std::thread([this] { run(); });
  }
  ~Editor() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    look();
  }
  long saves() const { return saves_; }
  int lost() const { return lost_; }
  int emptied() const { return emptied_; }

 private:
  void run() {
    while (!stop_) {
      std::this_thread::sleep_for(2ms);
      look();
      write(text_.save(read_if_there(path_), ++saves_));
    }
  }
  // Is the last save still there (as written, or with a switch's lines)?
  void look() {
    const Seen seen = text_.seen(read_if_there(path_));
    if (!seen.whole) ++emptied_;
    if (!seen.whole || seen.saves != saves_) ++lost_;
  }
  void write(const std::string& bytes) {
    if (save_ == Save::kRename) {
      const fs::path copy = path_.string() + ".editor-copy";
      testing::write_file(copy, bytes);
      fs::rename(copy, path_);
      return;
    }
    // Truncated first, then written in two pieces: a reader in between finds
    // the file empty or cut short. The editor keeps its processor meanwhile,
    // as one that writes what it holds in memory does.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    spin(100us);
    const std::size_t half = bytes.size() / 2;
    ASSERT_EQ(::write(fd, bytes.data(), half), static_cast<ssize_t>(half));
    spin(100us);
    ASSERT_EQ(::write(fd, bytes.data() + half, bytes.size() - half),
              static_cast<ssize_t>(bytes.size() - half));
    ::close(fd);
  }

  fs::path path_;
  Save save_;
  EditorText text_;
  std::atomic<bool> stop_{false};
  long saves_ = 0;
  int lost_ = 0;
  int emptied_ = 0;
  std::thread thread_;
};

// Codex's config.toml as a user keeps it: a byte-order mark, comments, a
// multi-line string and many tables, with the editor's count in a table.
EditorText codex_config_text() {
  EditorText t;
  t.first =
      "\xEF\xBB\xBF# mine\napproval_policy = \"never\"\nnotes = \"\"\"\nline one\n"
      "[not.a.table]\n\"\"\"\n";
  for (int i = 0; i < 300; ++i)
    t.first += "\n[projects.\"/work/p" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n";
  t.first += "\n[editor]\nsaves = 1\n";
  t.save = [](const std::string& file, long saves) {
    const std::string mark = "[editor]\nsaves = ";
    const auto at = file.find(mark);
    if (at == std::string::npos) return file + "\n" + mark + std::to_string(saves) + "\n";
    const auto end = file.find('\n', at + mark.size());
    return file.substr(0, at + mark.size()) + std::to_string(saves) +
           (end == std::string::npos ? "\n" : file.substr(end));
  };
  t.seen = [](const std::string& file) {
    Seen seen;
    seen.whole = file.rfind("\xEF\xBB\xBF", 0) == 0 && file.find("# mine\n") != std::string::npos &&
                 file.find("line one\n[not.a.table]\n") != std::string::npos &&
                 file.find("[projects.\"/work/p299\"]") != std::string::npos;
    const std::string mark = "[editor]\nsaves = ";
    if (const auto at = file.find(mark); at != std::string::npos)
      seen.saves = std::strtol(file.c_str() + at + mark.size(), nullptr, 10);
    return seen;
  };
  return t;
}

// Claude Code's settings.json with many keys of the user's and the count.
EditorText claude_settings_text() {
  EditorText t;
  foundation::Json first = {{"theme", "dark"}, {"permissions", {{"allow", {"Bash(ls)"}}}}};
  for (int i = 0; i < 300; ++i) first["mine" + std::to_string(i)] = "value " + std::to_string(i);
  first["editorSaves"] = 1;
  t.first = first.dump(2) + "\n";
  t.save = [first](const std::string& file, long saves) {
    foundation::Json doc = foundation::parse_json_quietly(file).value_or(first);
    if (!doc.is_object()) doc = first;
    doc["editorSaves"] = saves;
    return doc.dump(2) + "\n";
  };
  t.seen = [](const std::string& file) {
    Seen seen;
    auto doc = foundation::parse_json_quietly(file);
    if (!doc || !doc->is_object()) return seen;
    seen.whole = doc->value("theme", "") == "dark" && doc->contains("permissions") &&
                 doc->value("mine299", "") == "value 299";
    if (auto it = doc->find("editorSaves"); it != doc->end() && it->is_number_integer())
      seen.saves = it->get<long>();
    return seen;
  };
  return t;
}

class EditorRaceTest : public ::testing::TestWithParam<Save> {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("CODEX_HOME")) saved_codex_home_ = v;
    ::unsetenv("CODEX_HOME");
    foundation::reset_data_dir_for_tests();
  }
  void TearDown() override {
    if (saved_codex_home_) ::setenv("CODEX_HOME", saved_codex_home_->c_str(), 1);
    foundation::reset_data_dir_for_tests();
  }

  // The tool's folder (~/.codex, ~/.claude) and the data folder as links to
  // folders on a tmpfs where the test gets one: there a switch's journal
  // line and write take microseconds, so the race is with the editor's
  // saves, not with this disk's flushes (milliseconds, past which every
  // merge meets a save and the switch gives up: that loses nothing but
  // shows nothing).
  std::optional<fs::path> tool_folder(const std::string& name) {
    if (other_.skip_reason()) return std::nullopt;
    for (const fs::path& link : {home_.home() / name, home_.data_dir()}) {
      const fs::path real = other_.dir() / link.filename();
      fs::create_directories(real);
      fs::create_directories(link.parent_path());
      fs::create_symlink(real, link);
    }
    foundation::reset_data_dir_for_tests();
    return home_.home() / name;
  }

  // Races `switches` switches (alternating between two profiles) against an
  // editor of `file`, then one more switch once the editor has stopped.
  // `switch_to` answers the error of a switch that failed.
  void race(const fs::path& file, const EditorText& text,
            const std::function<std::optional<std::string>(int)>& switch_to) {
    constexpr int kSwitches = 40;
    std::map<std::string, int> failed;
    std::optional<Editor> editor(std::in_place, file, GetParam(), text);
    for (int i = 0; i < kSwitches; ++i)
      if (auto error = switch_to(i)) ++failed[*error];
    editor->stop();
    const long last = editor->saves();
    EXPECT_EQ(switch_to(kSwitches), std::nullopt);
    const Seen after = text.seen(testing::read_file(file));
    EXPECT_TRUE(after.whole);
    EXPECT_EQ(after.saves, last) << "the editor's last save stays";

    std::cout << "[ race ] " << (GetParam() == Save::kInPlace ? "in place, " : "by rename, ")
              << file.filename().string() << ": " << kSwitches << " switches, " << editor->saves()
              << " saves, " << editor->lost() << " lost, " << editor->emptied()
              << " with the user's text gone\n";
    for (const auto& [error, times] : failed)
      std::cout << "[ race ]   failed " << times << "x: " << error << "\n";
    EXPECT_EQ(editor->emptied(), 0) << "no switch wrote from a file it found cut short";
    // The rest can only land between a switch's check and its rename.
    EXPECT_LE(editor->lost(), kSwitches / 4);
  }

  testing::TempHome home_;
  testing::OtherFileSystem other_{home_.root()};
  std::optional<std::string> saved_codex_home_;
};

TEST_P(EditorRaceTest, CodexConfigTomlKeepsEverySaveOfTheEditor) {
  const auto folder = tool_folder(".codex");
  if (!folder) GTEST_SKIP() << *other_.skip_reason();
  std::string ids[2];
  for (int i = 0; i < 2; ++i) {
    codex::CodexProfileInput in;
    in.name = i == 0 ? "A" : "B";
    in.api_key = i == 0 ? "sk-a" : "sk-b";
    in.base_url = i == 0 ? "https://a.example/v1" : "https://b.example/v1";
    auto added = codex::add_codex_profile(in);
    ASSERT_TRUE(added.ok()) << added.error();
    ids[i] = added->id;
  }
  const fs::path config = *folder / "config.toml";
  race(config, codex_config_text(), [&](int i) -> std::optional<std::string> {
    auto r = codex::switch_codex_profile(ids[i % 2]);
    if (!r.ok()) return r.error();
    return std::nullopt;
  });
}

TEST_P(EditorRaceTest, ClaudeSettingsJsonKeepsEverySaveOfTheEditor) {
  const auto folder = tool_folder(".claude");
  if (!folder) GTEST_SKIP() << *other_.skip_reason();
  std::vector<claude::Profile> profiles;
  for (const char* id : {"a", "b"}) {
    claude::Profile p;
    p.id = id;
    p.name = std::string("Profile ") + id;
    p.api_key = std::string("sk-") + id;
    p.base_url = "https://api.example.com";
    p.created_at = "1";
    profiles.push_back(p);
  }
  ASSERT_TRUE(claude::save_claude_profiles(claude::ProfilesData{profiles}).ok());
  const fs::path settings = *folder / "settings.json";
  foundation::AppState state;
  claude_proxy::ProxyServer proxy;
  race(settings, claude_settings_text(), [&](int i) -> std::optional<std::string> {
    auto r = claude::apply_claude_profile(state, i % 2 == 0 ? "a" : "b", proxy);
    if (!r.ok()) return r.error();
    if (!r->success) return r->errors.empty() ? std::string("not done") : r->errors.front();
    return std::nullopt;
  });
}

INSTANTIATE_TEST_SUITE_P(EachSave, EditorRaceTest, ::testing::Values(Save::kInPlace, Save::kRename),
                         [](const auto& info) {
                           return info.param == Save::kInPlace ? "InPlace" : "ByRename";
                         });

}  // namespace
}  // namespace lumenhold::shell
