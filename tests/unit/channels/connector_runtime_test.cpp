/*
 * Drives the connector runtime with shell scripts standing for node and npm, in a temporary home.
 * The first tests cover finding the two programs, laying out a connector's folder and running npm
 * in it. The next ones cover reading and masking a runner's output, and the last ones cover
 * ProcessSlot, which prepares, starts, reads and stops one runner. Runners are processes and their
 * output is read on other threads, so the tests wait for pid files, counters and reader counts
 * instead of sleeping. The connector timings are global, and the fixture sets them before each
 * test and resets them after it.
 */
#include "channels/connector_runtime.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "foundation/digest.h"
#include "foundation/log.h"
#include "unit/channels/node_shims.h"
#include "unit/support/scoped_log.h"
#include "unit/support/temp_home.h"

namespace lumenhold::channels {
namespace {

using testing::eventually;
using testing::NodeShims;
using testing::read_file;
using testing::TempHome;
using testing::write_file;
namespace fs = std::filesystem;

// The texts differ from each other, so an error shows which step it came from.
const PreparationTexts kTexts{"NO NPM", "NPM START: ", "NPM FAILED: "};

// The static object lives to the end of the program, so the returned reference stays valid. Its
// folder name and package names must match folder() and lay_out_installed() below.
const ConnectorPackage& test_package() {
  static const ConnectorPackage p{
      "test-connector", "{\"pinned\":true}\n", "{\"lock\":1}\n", {"ws", "@scope/pkg"}};
  return p;
}

// Running, and not a zombie waiting for its reaper.
bool alive(pid_t pid) {
  // Signal 0 is not delivered, it just asks whether the pid exists. Pids of 0 or below are refused
  // first, because kill would take them for process groups, and pid_in gives -1 when there is no
  // pid.
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The state letter follows the program name, which stands in brackets and may itself hold a ")",
  // hence the search from the end. In "42 (sh) Z 1" the bracket is at 6 and the state at 8.
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close + 2, 1, "Z") != 0;
}

// The shell creates the file before echo writes to it, so an empty file means the pid is not there
// yet and gives -1, as a missing file does.
pid_t pid_in(const fs::path& file) {
  if (!fs::exists(file)) return -1;
  const std::string text = read_file(file);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// Home, shims and timings shared by the tests that prepare or run a connector.
class ConnectorRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectorTimings t;
    t.terminate_grace = std::chrono::milliseconds(2000);
    set_connector_timings_for_tests(t);
  }
  // Default timings go back in place, so the short limits some tests set do not reach the next
  // one.
  void TearDown() override { set_connector_timings_for_tests({}); }

  fs::path folder() const { return home.data_dir() / "test-connector"; }
  // The packages and the marker a finished install leaves.
  void lay_out_installed() {
    for (const char* name : {"ws", "@scope/pkg"}) {
      fs::create_directories(folder() / "node_modules" / name);
      write_file(folder() / "node_modules" / name / "package.json", "{}");
    }
    // The marker holds the hash of the lock file, so an install made from another lock does not
    // pass for this one.
    write_file(folder() / kInstallMarker,
               foundation::sha256_hex(test_package().package_lock) + "\n");
  }
  // An npm that records its arguments and folder, then installs.
  void add_recording_npm(int exit_code = 0) {
    // The version probe is answered before anything is recorded. The npm-args file therefore
    // proves a real install run, not just a look for npm.
    shims.add("npm",
              "[ \"$1\" = --version ] && exit 0\n"
              "echo \"$PWD\" > " +
                  (home.root() / "npm-cwd").string() +
                  "\n"
                  "echo \"$@\" > " +
                  (home.root() / "npm-args").string() +
                  "\n"
                  "mkdir -p node_modules/ws node_modules/@scope/pkg\n"
                  "echo {} > node_modules/ws/package.json\n"
                  "echo {} > node_modules/@scope/pkg/package.json\n"
                  "exit " +
                  std::to_string(exit_code));
  }

  TempHome home;
  // Declared after home, whose root it needs while it is being built.
  NodeShims shims{home.root() / "bin"};
};

// The shims are added step by step. The .exe name is found while the plain one is missing or
// fails, and the plain one wins once it works.
TEST_F(ConnectorRuntimeTest, FindsNodeAndNpmByTheirProbes) {
  EXPECT_EQ(find_node(), std::nullopt);
  shims.add("node.exe", "exit 0");
  EXPECT_EQ(find_node(), "node.exe");
  shims.add("node", "exit 0");
  EXPECT_EQ(find_node(), "node");
  // A version printed with exit 1 counts as missing.
  shims.add("npm", "echo 11.0.0; exit 1");
  EXPECT_EQ(find_npm(), std::nullopt);
  shims.add("npm.exe", "exit 0");
  EXPECT_EQ(find_npm(), "npm.exe");
}

TEST_F(ConnectorRuntimeTest, HangingVersionProbeCountsAsMissing) {
  set_connector_timings_for_tests({std::chrono::milliseconds(200), std::chrono::milliseconds(1000),
                                   std::chrono::milliseconds(200)});
  // The sleep is far longer than the timings above. With exec it takes over the shell's process,
  // so ending that process leaves no sleep behind.
  shims.add("node", "exec /bin/sleep 30");
  EXPECT_EQ(find_node(), std::nullopt);
}

TEST_F(ConnectorRuntimeTest, ReadyFolderGetsItsFilesRewrittenWithoutNpm) {
  lay_out_installed();
  // This stale text must be overwritten. It does not make the install unready, since the marker
  // depends on the lock alone.
  write_file(folder() / "package.json", "old");
  // This npm leaves its trace on any call, even a version probe, so the missing file at the end
  // shows that npm was not called at all.
  shims.add("npm", "touch " + (home.root() / "npm-ran").string() + "; exit 0");
  const ConnectorFile runner{"runner.mjs", "console.log(1)\n"};
  auto prepared = prepare_connector(test_package(), std::span(&runner, 1), kTexts);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(*prepared, folder());
  EXPECT_EQ(read_file(folder() / "package.json"), test_package().package_json);
  EXPECT_EQ(read_file(folder() / "package-lock.json"), test_package().package_lock);
  EXPECT_EQ(read_file(folder() / "runner.mjs"), "console.log(1)\n");
  EXPECT_FALSE(fs::exists(home.root() / "npm-ran"));
}

TEST_F(ConnectorRuntimeTest, RunsNpmCiInTheFolderAndMarksTheInstall) {
  add_recording_npm();
  ::setenv("LUMENHOLD_NPM_REGISTRY_URL", "http://127.0.0.1:9/npm/", 1);
  auto prepared = prepare_connector(test_package(), {}, kTexts);
  ::unsetenv("LUMENHOLD_NPM_REGISTRY_URL");
  // The variable is already unset here, so a failed assertion cannot hand it on to later tests.
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(read_file(home.root() / "npm-cwd"), folder().string() + "\n");
  // The registry was given with a slash at its end and reaches npm without it.
  EXPECT_EQ(read_file(home.root() / "npm-args"),
            "ci --omit=dev --ignore-scripts --no-audit --no-fund "
            "--registry=http://127.0.0.1:9/npm\n");
  EXPECT_TRUE(connector_ready(test_package()));
}

// Each case starts from a whole install, breaks one part of it and expects npm to run again and
// the folder to be ready afterwards.
TEST_F(ConnectorRuntimeTest, HalfDoneInstallsAreRepaired) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"no marker (npm cut short)", [](const fs::path& f) { fs::remove(f / kInstallMarker); }},
      {"marker of another lock",
       [](const fs::path& f) { write_file(f / kInstallMarker, "0000\n"); }},
      {"a package.json that does not parse",
       [](const fs::path& f) { write_file(f / "node_modules/ws/package.json", "{\"na"); }},
      {"a package folder missing",
       [](const fs::path& f) { fs::remove_all(f / "node_modules/@scope"); }},
  };
  add_recording_npm();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out_installed();
    c.damage(folder());
    // The record of the round before is removed, or the check below would pass without a new npm
    // run. In the first round there is nothing to remove, which is no error.
    fs::remove(home.root() / "npm-args");
    ASSERT_TRUE(prepare_connector(test_package(), {}, kTexts));
    EXPECT_TRUE(fs::exists(home.root() / "npm-args"));
    EXPECT_TRUE(connector_ready(test_package()));
  }
}

// The error is the prefix and the trimmed stderr, or stdout when stderr is empty. With no output
// the prefix stands alone, and a byte that is not UTF-8 becomes U+FFFD.
TEST_F(ConnectorRuntimeTest, NpmFailuresGiveTheirTexts) {
  struct Case {
    const char* npm_body;  // after the version answer
    std::string expected;
  };
  const Case cases[] = {
      {"echo ' bad lock ' >&2; echo out; exit 1", "NPM FAILED: bad lock"},
      {"echo ' only stdout '; exit 2", "NPM FAILED: only stdout"},
      {"exit 3", "NPM FAILED: "},
      {"printf '\\377x' >&2; exit 1", "NPM FAILED: \xEF\xBF\xBDx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.npm_body);
    // The probe has to succeed, or the error would be the one for a missing npm.
    shims.add("npm", std::string("[ \"$1\" = --version ] && exit 0\n") + c.npm_body);
    auto prepared = prepare_connector(test_package(), {}, kTexts);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), c.expected);
    // Without a marker the next preparation does not take the failed install for a finished one.
    EXPECT_FALSE(fs::exists(folder() / kInstallMarker));
  }
}

TEST_F(ConnectorRuntimeTest, MissingNpmAndHangingNpm) {
  auto missing = prepare_connector(test_package(), {}, kTexts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "NO NPM");

  // The version probe answers at once; only npm's own run is to hang.
  set_connector_timings_for_tests(
      {testing::kEventDeadline, std::chrono::milliseconds(300), std::chrono::milliseconds(200)});
  // The shell writes its pid and then becomes the sleep by exec, so the recorded pid is that of
  // the hanging process.
  shims.add("npm", "[ \"$1\" = --version ] && exit 0\necho $$ > " +
                       (home.root() / "npm-pid").string() + "\nexec /bin/sleep 60");
  auto hung = prepare_connector(test_package(), {}, kTexts);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), std::string("NPM FAILED: ") + kNpmTimedOut);
  const pid_t npm = pid_in(home.root() / "npm-pid");
  // Without a recorded pid the next check would pass for nothing, as alive(-1) is false.
  ASSERT_GT(npm, 0);
  EXPECT_FALSE(alive(npm));
}

TEST(LineReaderTest, SplitsSkipsAndEnds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Ten bytes over the limit: the line must be dropped whole, not cut, and the line after it must
  // still be read.
  const std::string big(LineReader::kMaxLine + 10, 'x');
  const std::string input = "a\r\nb\n\xff\xfe\n\n" + big + "\nc\r\nlast";
  // The input may be larger than the pipe holds, and then write blocks until the reader has taken
  // some. Writing on this thread before reading could wait forever.
  std::thread writer([&] {
    (void)!::write(fds[1], input.data(), input.size());
    ::close(fds[1]);
  });
  LineReader reader(fds[0]);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line) == LineReader::Got::kLine) lines.push_back(line);
  writer.join();
  // The CRs are gone, the line that is not UTF-8 and the overlong one are skipped, the empty line
  // stays, and "last" counts although no newline ends it.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c", "last"}));
}

// A timeout does not end the reader: the same one reads the line written later, and reports the
// end once the writer has closed.
TEST(LineReaderTest, TimesOutWhileTheWriterIsSilent) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineReader reader(fds[0]);
  std::string line;
  EXPECT_EQ(reader.next(line, std::chrono::milliseconds(20)), LineReader::Got::kTimeout);
  (void)!::write(fds[1], "x\n", 2);
  EXPECT_EQ(reader.next(line, std::chrono::milliseconds(5000)), LineReader::Got::kLine);
  EXPECT_EQ(line, "x");
  ::close(fds[1]);
  EXPECT_EQ(reader.next(line, std::chrono::milliseconds(5000)), LineReader::Got::kEnd);
}

TEST(RunnerLineTest, TypeIsTrimmedTextOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type":" ready "})", "ready"},
      {R"({"type":"READY"})", "READY"},
      {R"({"type":5})", ""},
      {R"({"message":"x"})", ""},
      {R"(["type"])", ""},
      {R"({"type":"   "})", ""},
  };
  for (const auto& [text, type] : cases) {
    auto line = parse_runner_line(text);
    // Parsing and typing are separate steps: ["type"] is valid JSON and parses, it just has no
    // type.
    ASSERT_TRUE(line) << text;
    EXPECT_EQ(runner_line_type(*line), type) << text;
  }
  EXPECT_FALSE(parse_runner_line("not json"));
}

TEST(MaskSecretsTest, HidesEveryOccurrence) {
  // The empty secret must be passed over, since it would match at every position. Two secrets side
  // by side give two masks, "******".
  const std::vector<std::string> secrets{"s3cret", "", "tok"};
  EXPECT_EQ(mask_secrets("a s3cret b s3crets3cret tok", secrets), "a *** b ****** ***");
}

// The slot's runners: shell scripts run by the fake node.
class ProcessSlotTest : public ConnectorRuntimeTest {
 protected:
  void SetUp() override {
    // The base SetUp sets the timings and has to run here too, as this override replaces it.
    ConnectorRuntimeTest::SetUp();
    shims.add_node();
    fs::create_directories(folder());
  }
  // A runner that records its pid in `name`.pid, prints its lines and sleeps.
  fs::path runner(const std::string& name, const std::string& lines = "") {
    // The pid is written before the given lines run, and exec keeps it for the sleep. So the
    // recorded pid is that of the runner for its whole life.
    const fs::path p = folder() / (name + ".sh");
    write_file(p, "echo $$ > " + (folder() / (name + ".pid")).string() + "\n" + lines +
                      "exec /bin/sleep 600\n");
    return p;
  }
  pid_t pid_of(const std::string& name) { return pid_in(folder() / (name + ".pid")); }

  // The secret is passed twice: in the environment, where the script can read it, and in the list
  // of texts to mask. The path is captured by value, so the function can be called after this one
  // has returned.
  ProcessSlot::Prepare prepared(fs::path runner_path) {
    return [runner_path]() -> Result<RunnerLaunch> {
      return RunnerLaunch{runner_path, {{"RUNNER_SECRET", "hush"}}, {"hush"}, false};
    };
  }

  const RunnerTexts texts{"NO NODE", "NO FOLDER", "START FAILED: ", "[test][stderr] "};
  // Never destroyed: a case's stale reader may outlive it (the end of a slot
  // is a case of its own).
  mobile::RunningFlag& flag = *new mobile::RunningFlag;
  ProcessSlot& slot = *new ProcessSlot(flag);
};

TEST_F(ProcessSlotTest, LinesReachTheChannelAndAnEndLowersTheFlag) {
  // Unlike those of runner(), this script does not sleep, so it ends by itself and the slot must
  // notice.
  const fs::path p = folder() / "once.sh";
  write_file(p,
             "echo '{\"type\":\" ready \"}'\necho 'noise'\necho '{\"type\":7}'\n"
             "echo \"{\\\"type\\\":\\\"env\\\",\\\"v\\\":\\\"$RUNNER_SECRET\\\"}\"\n");
  // The callbacks run while this thread waits, so what they share with it needs the lock or an
  // atomic.
  std::mutex m;
  std::vector<std::string> seen;
  std::atomic<int> ends{0};
  ASSERT_TRUE(slot.start(
      prepared(p), texts,
      [&](const foundation::Json& line, const std::string& type) {
        std::lock_guard lock(m);
        seen.push_back(type + (line.contains("v") ? line["v"].get<std::string>() : ""));
      },
      [&] { ++ends; }));
  // The reader must be gone as well as the end reported, because the callbacks refer to locals of
  // this test.
  ASSERT_TRUE(eventually([&] { return ends == 1 && slot.reader_threads_for_tests() == 0; }));
  EXPECT_FALSE(slot.running());
  EXPECT_FALSE(slot.occupied());
  std::lock_guard lock(m);
  // Of four lines two arrive: "noise" is no JSON and a type of 7 is no text. "envhush" also shows
  // that the environment reached the runner.
  EXPECT_EQ(seen, (std::vector<std::string>{"ready", "envhush"}));
}

TEST_F(ProcessSlotTest, TheStderrLogMasksWhatTheRunnerWasGivenAndCachedTokens) {
  foundation::set_log_echo_for_tests(false);
  testing::ScopedLog log_file;
  const fs::path p = folder() / "noisy.sh";
  write_file(p, "echo \"auth with $RUNNER_SECRET and cachedtok failed\" >&2\n");
  std::atomic<bool> ended{false};
  // "cachedtok" is not among the launch's secrets; it comes from the last function, so the log
  // must mask both sources.
  ASSERT_TRUE(slot.start(
      prepared(p), texts, {}, [&] { ended = true; },
      [] { return std::vector<std::string>{"cachedtok"}; }));
  ASSERT_TRUE(
      eventually([&] { return log_file.text().find("[test][stderr] ") != std::string::npos; }));
  const std::string log = log_file.text();
  EXPECT_NE(log.find("[test][stderr] auth with *** and *** failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("hush"), std::string::npos);
  EXPECT_EQ(log.find("cachedtok"), std::string::npos);
  // The end callback writes to a local, so the test does not return before it has run.
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

TEST_F(ProcessSlotTest, StartFailuresLowerTheFlag) {
  auto bad_prepare = []() -> Result<RunnerLaunch> { return Err("prep failed"); };
  // An error from the preparation is passed on unchanged, without a prefix.
  Status failed = slot.start(bad_prepare, texts, {}, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "prep failed");
  EXPECT_FALSE(slot.running());

  // A bare file name has no folder part, unlike the paths runner() gives.
  Status no_folder = slot.start(prepared("runner.sh"), texts, {}, {});
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "NO FOLDER");

  // The script and its folder exist this time, so the missing node is what fails.
  fs::remove(shims.bin() / "node");
  Status no_node = slot.start(prepared(runner("r")), texts, {}, {});
  ASSERT_FALSE(no_node);
  EXPECT_EQ(no_node.error(), "NO NODE");
  EXPECT_FALSE(slot.running());
}

TEST_F(ProcessSlotTest, AStopDuringThePreparationLeavesNothingRunning) {
  // Two files order the threads: the preparation makes in-prepare to say it has begun, then waits
  // until the test makes gate.
  const fs::path gate = home.root() / "gate";
  const fs::path in_prepare = home.root() / "in-prepare";
  const fs::path r = runner("late");
  auto slow_prepare = [&]() -> Result<RunnerLaunch> {
    write_file(in_prepare, "");
    // Stands for npm: runs until the test opens the gate.
    EXPECT_TRUE(eventually([&] { return fs::exists(gate); }));
    return RunnerLaunch{r, {}, {}, false};
  };
  // Starts as an error, so the check after the join passes only if start really returned success.
  // The other thread writes it, so it is read after the join.
  Status result = Err("not returned");
  std::thread starter([&] { result = slot.start(slow_prepare, texts, {}, {}); });
  ASSERT_TRUE(eventually([&] { return fs::exists(in_prepare); }));
  // A second start meanwhile does nothing and reports success.
  std::atomic<bool> second_prepared{false};
  EXPECT_TRUE(slot.start(
      [&]() -> Result<RunnerLaunch> {
        second_prepared = true;
        return Err("x");
      },
      texts, {}, {}));
  EXPECT_FALSE(second_prepared);
  // The stop comes while the preparation is still held. Once the gate opens, start must see that
  // it was stopped and launch nothing.
  slot.stop();
  write_file(gate, "");
  starter.join();
  // A start overtaken by a stop is no failure.
  EXPECT_TRUE(result);
  EXPECT_FALSE(slot.running());
  EXPECT_FALSE(slot.occupied());
  EXPECT_EQ(pid_of("late"), -1);
}

TEST_F(ProcessSlotTest, StopThenStartLeavesOneRunnerAndTheOldReaderChangesNothing) {
  std::atomic<int> ends{0};
  ASSERT_TRUE(slot.start(prepared(runner("first")), texts, {}, [&] { ++ends; }));
  // Waits for the pid, as a stop before the script's first line would leave nothing to check.
  ASSERT_TRUE(eventually([&] { return pid_of("first") > 0; }));
  const pid_t first = pid_of("first");
  slot.stop();
  // Checked without waiting: when stop returns, the runner must already be gone.
  EXPECT_FALSE(alive(first));
  ASSERT_TRUE(slot.start(prepared(runner("second")), texts, {}, [&] { ++ends; }));
  // One reader left means the first runner's reader has finished. Checking the flag earlier could
  // miss that reader lowering it for the second runner.
  ASSERT_TRUE(eventually([&] { return slot.reader_threads_for_tests() == 1; }));
  ASSERT_TRUE(eventually([&] { return pid_of("second") > 0; }));
  EXPECT_TRUE(slot.running());
  EXPECT_TRUE(slot.occupied());
  EXPECT_TRUE(alive(pid_of("second")));
  EXPECT_EQ(ends, 0);

  slot.stop();
  EXPECT_FALSE(alive(pid_of("second")));
  // A reader still running could report an end later, so the count is checked again after the last
  // one is gone.
  ASSERT_TRUE(eventually([&] { return slot.reader_threads_for_tests() == 0; }));
  EXPECT_EQ(ends, 0);  // a stop reports no disconnect of its own runner
}

TEST_F(ProcessSlotTest, TheOrderlyExitEndsEveryRunner) {
  ASSERT_TRUE(slot.start(prepared(runner("kept")), texts, {}, {}));
  ASSERT_TRUE(eventually([&] { return pid_of("kept") > 0; }));
  const pid_t kept = pid_of("kept");
  EXPECT_TRUE(alive(kept));
  stop_all_connector_runners();
  // As with stop, the runner must be gone when the call returns.
  EXPECT_FALSE(alive(kept));
  EXPECT_FALSE(slot.running());
}

// The slot belongs to a room's connection: its end stops the runner and
// takes its stop off the exit list, which then runs without it.
TEST_F(ProcessSlotTest, ASlotsEndStopsItsRunnerAndLeavesTheExitList) {
  // Declared before the slot that refers to it, so it is destroyed after it.
  mobile::RunningFlag own_flag;
  std::atomic<int> ends{0};
  auto own = std::make_unique<ProcessSlot>(own_flag);
  ASSERT_TRUE(own->start(prepared(runner("owned")), texts, {}, [&] { ++ends; }));
  ASSERT_TRUE(eventually([&] { return pid_of("owned") > 0; }));
  const pid_t owned = pid_of("owned");
  EXPECT_TRUE(alive(owned));
  // Destroying the slot stops its runner without reporting an end.
  own.reset();
  EXPECT_FALSE(alive(owned));
  EXPECT_FALSE(own_flag.running());
  EXPECT_EQ(ends, 0);
  // The shared slot is still on the exit list, so the call below has a runner to stop and must get
  // past the place of the destroyed one.
  ASSERT_TRUE(slot.start(prepared(runner("listed")), texts, {}, {}));
  ASSERT_TRUE(eventually([&] { return pid_of("listed") > 0; }));
  stop_all_connector_runners();
  EXPECT_FALSE(alive(pid_of("listed")));
}

// The stand-in program of the next test, run as a process of its own.
TEST(StandInProgram, LaunchesARunnerAndWaits) {
  // In a normal run the variable is not set and the test skips itself. ARunnerDiesWithTheProgram
  // sets it before running this binary again.
  const char* runner = std::getenv("LH_STAND_IN_RUNNER");
  if (runner == nullptr) GTEST_SKIP() << "only as the stand-in program";
  auto child = launch_connector_runner("node", runner, {});
  // Leaves at once with a code of its own, without the usual clean-up at exit.
  if (!child) std::_Exit(3);
  ::pause();
}

TEST_F(ProcessSlotTest, ARunnerDiesWithTheProgram) {
  // The program is killed without any chance to clean up.
  const fs::path r = runner("orphan");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t program = ::fork();
  if (program == 0) {
    ::setenv("LH_STAND_IN_RUNNER", r.c_str(), 1);
    ::execl(self.c_str(), self.c_str(), "--gtest_filter=StandInProgram.*", nullptr);
    ::_exit(127);
  }
  ASSERT_TRUE(eventually([&] { return pid_of("orphan") > 0; }));
  const pid_t orphan = pid_of("orphan");
  ::kill(program, SIGKILL);
  // The killed program is a child of this process and stays a zombie until it is waited for.
  int status = 0;
  ::waitpid(program, &status, 0);
  // The runner is the program's child, not this one's, so its end can only be polled. SIGKILL
  // cannot be caught, so no destructor or exit list of the program had a part in it.
  EXPECT_TRUE(eventually([&] { return !alive(orphan); }));
}

}  // namespace
}  // namespace lumenhold::channels
