// The Node.js connector runtime the QQ and Lark channels share: finding node
// and npm, the connector folders with their pinned packages, starting a
// runner, reading its lines, and the process slot that holds a long-running
// runner.
//
// Nothing is installed that the program did not pin: each connector folder
// gets the embedded package.json and package-lock.json, and npm runs as
// `npm ci --ignore-scripts`, so no package code runs at install time. A
// folder counts as ready only when its marker holds the SHA-256 of the
// embedded lock and each required package's package.json parses; a half-done
// install is repaired by the next preparation.
//
// Runners die with the program (a death signal from the kernel) and with
// their stop (SIGTERM to the runner's process group, SIGKILL after 2 s).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json.h"
#include "mobile/registry.h"
#include "platform/file_handle.h"
#include "platform/process.h"
#include "platform/result.h"

namespace lumenhold::channels {

// The waits of the runtime; tests shorten them.
struct ConnectorTimings {
  std::chrono::milliseconds version_probe{10'000};
  std::chrono::milliseconds npm_install{600'000};
  std::chrono::milliseconds terminate_grace{2'000};
};
void set_connector_timings_for_tests(const ConnectorTimings& timings);

// Appended to an install-failure prefix when npm passed its limit.
inline constexpr const char* kNpmTimedOut = "npm 运行超过 10 分钟，已终止";

// The first of "node", "node.exe" that runs `--version` and exits 0 within
// the probe limit (looked up on PATH, no shell).
std::optional<std::string> find_node();
// The first of "npm.cmd", "npm", "npm.exe" that does the same.
std::optional<std::string> find_npm();

// One connector folder's pinned packages.
struct ConnectorPackage {
  std::string folder;                 // in the data directory: "qqbot-connector"
  std::string_view package_json;      // written byte for byte
  std::string_view package_lock;      // package-lock.json, the same
  std::vector<std::string> required;  // package names under node_modules
};
// Each channel room holds its own: qq_connector_package (qq/qq_gateway.h),
// lark_connector_package (lark/lark_bridge.h).

// The marker file in a connector folder, written after `npm ci` exits 0.
inline constexpr const char* kInstallMarker = ".lumenhold-install";

// A file a preparation writes into the folder (a runner).
struct ConnectorFile {
  std::string name;
  std::string_view bytes;
};

// The channel's own failure texts of a preparation.
struct PreparationTexts {
  std::string npm_missing;       // whole text
  std::string npm_start_failed;  // prefix of the system's text
  std::string npm_failed;        // prefix of npm's output (or kNpmTimedOut)
};

// Whether the folder's marker matches the lock and each required package's
// package.json parses.
bool connector_ready(const ConnectorPackage& package);

// Creates the folder, writes package.json, package-lock.json and `files`
// (every time), and runs `npm ci --omit=dev --ignore-scripts --no-audit
// --no-fund --registry=<npm registry>` in it unless it is ready. Preparations
// of one folder run one at a time. Result: the folder. Errors: the system's
// text of a failed write; the texts of `texts`, npm's output being its
// standard error, else its standard output, trimmed.
Result<std::filesystem::path> prepare_connector(const ConnectorPackage& package,
                                                std::span<const ConnectorFile> files,
                                                const PreparationTexts& texts);

// Starts `node` on the runner file, in the runner's folder, with `env` added
// to the program's environment; standard output and error on pipes, standard
// input on /dev/null unless `stdin_pipe` (a pipe never written to). The
// child is in a process group of its own and dies with the program. Error:
// the system's text (the runner's channel puts its prefix before it).
Result<platform::PipedChild> launch_connector_runner(
    const std::string& node, const std::filesystem::path& runner,
    const std::vector<std::pair<std::string, std::string>>& env, bool stdin_pipe = false);

// Reads a pipe line by line through an 8 KiB buffer: a line ends at a line
// feed, a carriage return before it is dropped, a line that is not UTF-8 is
// skipped, and a line longer than kMaxLine is dropped whole. Owns the
// descriptor.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 1u << 20;
  enum class Got { kLine, kTimeout, kEnd };
  explicit LineReader(int fd);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line; kTimeout only when `wait` passed without one.
  Got next(std::string& line, std::optional<std::chrono::milliseconds> wait = std::nullopt);

 private:
  platform::FileHandle file_;
  bool eof_ = false;
  bool dropping_ = false;  // inside a line past kMaxLine
  std::string pending_;
};

// The trimmed text of the line's `type` when it is a JSON object with a
// string `type`; "" otherwise (the line is then ignored).
std::string runner_line_type(const foundation::Json& line);
// The line parsed (depth-limited), nothing when it is not JSON.
std::optional<foundation::Json> parse_runner_line(std::string_view text);

// `text` with every occurrence of each non-empty secret replaced by "***".
std::string mask_secrets(std::string text, std::span<const std::string> secrets);

// A detached thread that logs each line of `fd` as INFO `prefix` + line,
// with the secrets `secrets` names at that moment masked.
void start_stderr_logger(int fd, std::string prefix,
                         std::function<std::vector<std::string>()> secrets);

// A child slot: the running child of one runner (without its output pipes)
// and the generation that started it, behind its own mutex.
class ChildSlot {
 public:
  // Puts the child in; a child still there is handed back to be ended.
  std::unique_ptr<platform::PipedChild> put(std::uint64_t generation,
                                            std::unique_ptr<platform::PipedChild> child);
  std::unique_ptr<platform::PipedChild> take();
  // Only the child of `generation`.
  std::unique_ptr<platform::PipedChild> take_if(std::uint64_t generation);
  bool occupied() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<platform::PipedChild> child_;
  std::uint64_t generation_ = 0;
};

// SIGTERM to the child's group, SIGKILL after the grace; reaped.
void terminate_child(std::unique_ptr<platform::PipedChild> child);

// What the runner's channel gives a start after its preparation.
struct RunnerLaunch {
  std::filesystem::path runner;  // full path of the runner file
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> secrets;  // masked in its standard error log
  bool stdin_pipe = false;
};

struct RunnerTexts {
  std::string node_missing;   // whole text
  std::string no_folder;      // whole text: the runner path has no parent
  std::string start_failed;   // prefix of the system's text
  std::string stderr_prefix;  // "[mobile-control][qq][stderr] "
};

// Registers a stop to run at the program's orderly exit, for as long as the
// object lives; its end waits for a run of the stops that is under way.
class RunnerShutdownHook {
 public:
  explicit RunnerShutdownHook(std::function<void()> stop);
  ~RunnerShutdownHook();
  RunnerShutdownHook(const RunnerShutdownHook&) = delete;
  RunnerShutdownHook& operator=(const RunnerShutdownHook&) = delete;

 private:
  std::uint64_t id_;
};

// A long-running runner: a connection's RunningFlag (with its generation)
// and a child slot. Every start takes a new generation and checks it after
// the preparation and after the launch, killing its own child when a stop
// came meanwhile; a reader changes flag, slot and status only for its own
// generation. A slot belongs to its room's connection, which holds the flag
// too: its end stops the runner and waits for the reader threads, so the
// callbacks a start was given may point into the connection.
class ProcessSlot {
 public:
  using Prepare = std::function<Result<RunnerLaunch>()>;
  // On the reader thread, for each line with a non-empty type.
  using OnLine = std::function<void(const foundation::Json& line, const std::string& type)>;
  // After the output ended (or a stop was seen), only when the flag was
  // still this generation's (it is lowered first).
  using OnEnd = std::function<void()>;
  // Extra secrets for the stderr log (cached tokens), asked per line. The
  // stderr logger is not waited for: what it calls must keep itself alive.
  using Secrets = std::function<std::vector<std::string>()>;

  // Registers the slot with stop_all_connector_runners while it lives.
  explicit ProcessSlot(mobile::RunningFlag& flag);
  ~ProcessSlot();
  ProcessSlot(const ProcessSlot&) = delete;
  ProcessSlot& operator=(const ProcessSlot&) = delete;

  // Success also when a runner runs or starts already (nothing is done), and
  // when a stop came during the start (nothing is left running).
  Status start(const Prepare& prepare, const RunnerTexts& texts, OnLine on_line, OnEnd on_end,
               Secrets extra_secrets = {});
  // Lowers the flag, then terminates the child in the slot. Never fails.
  void stop();
  bool running() const { return flag_.running(); }
  bool occupied() const { return children_.occupied(); }
  // Reader threads alive now, stale ones included.
  std::size_t reader_threads_for_tests() const;

 private:
  void reader_ended();

  mutable std::mutex readers_mutex_;
  std::condition_variable readers_done_;
  std::size_t readers_ = 0;
  mobile::RunningFlag& flag_;
  std::mutex adopt_;
  ChildSlot children_;
  RunnerShutdownHook shutdown_;
};

// Registers a stop to run at every later orderly exit (for what lives as
// long as the program).
void on_runner_shutdown(std::function<void()> stop);
// Runs every registered stop (the shell's orderly shutdown): no runner the
// program started stays alive.
void stop_all_connector_runners();

}  // namespace lumenhold::channels
