// The program (build/lumenhold) started as a child on a loopback port of its
// own, as the tests of serve_program_tests drive it; LH_PROGRAM_PATH names it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "unit/support/waits.h"

extern char** environ;

namespace lumenhold::testing {

// The first line a child writes to `fd`, or "" at the deadline.
inline std::string first_line_of(int fd, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return "";
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

class ServedProgram {
 public:
  // `open_files`: when not 0, the program's soft and hard open-file limit.
  // `args`: the program's arguments after its path. `wrapper`: a command
  // that is handed the program's path and arguments and execs it.
  explicit ServedProgram(unsigned open_files = 0, const std::vector<std::string>& args = {},
                         const std::vector<std::string>& wrapper = {}) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string limit = "--nofile=" + std::to_string(open_files);
    std::vector<char*> argv;
    if (open_files != 0) {
      argv = {const_cast<char*>("/usr/bin/prlimit"), const_cast<char*>(limit.c_str())};
    }
    for (const std::string& word : wrapper) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(LH_PROGRAM_PATH));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::setenv("LUMENHOLD_SERVE", "127.0.0.1:0", 1);
    ::unsetenv("LUMENHOLD_SERVE_TOKEN");
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::unsetenv("LUMENHOLD_SERVE");
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
  }

  ~ServedProgram() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  // The first line of stdout, or "" at the deadline.
  std::string first_line(std::chrono::seconds deadline = kEventDeadline) {
    return first_line_of(stdout_, deadline);
  }

  // Sends `sig` (0: none) and waits for the exit; -1 when it did not end in time.
  int stop_with(int sig, std::chrono::seconds deadline = kEventDeadline) {
    if (sig != 0) ::kill(pid_, sig);
    auto status = std::async(std::launch::async, [pid = pid_] {
      int s = 0;
      ::waitpid(pid, &s, 0);
      return s;
    });
    if (status.wait_for(deadline) != std::future_status::ready) {
      ::kill(pid_, SIGKILL);
      status.wait();
      reaped_ = true;
      return -1;
    }
    reaped_ = true;
    const int s = status.get();
    return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  }

  // Waits for an exit the program comes to by itself, as stop_with.
  int wait_for_exit(std::chrono::seconds deadline = kEventDeadline) {
    return stop_with(0, deadline);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
};

// A child with its stdout on a pipe, killed when dropped.
class LineChild {
 public:
  explicit LineChild(std::vector<std::string> argv) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> args;
    for (std::string& word : argv) args.push_back(word.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~LineChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The first line of stdout, or "" at the deadline.
  std::string first_line(std::chrono::seconds deadline = kEventDeadline) {
    return first_line_of(out_, deadline);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A session bus of the test's own (dbus-daemon, its socket in `folder`)
// with the silent Secret Service of silent_keyring.cpp on it, `keyring_args`
// its mode: the programs started while it lives use it, as
// DBUS_SESSION_BUS_ADDRESS says until it is dropped.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::filesystem::path& folder,
                             const std::vector<std::string>& keyring_args = {})
      : bus_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
              "--address=unix:path=" + (folder / "bus").string()}) {
    if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) before_ = before;
    const std::string address = bus_.first_line();
    if (address.empty()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    std::vector<std::string> argv = {LH_SILENT_KEYRING_PATH};
    argv.insert(argv.end(), keyring_args.begin(), keyring_args.end());
    keyring_.emplace(argv);
    ready_ = keyring_->first_line() == "ready";
  }
  ~PrivateSessionBus() {
    if (before_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", before_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The bus runs and the keyring owns its name on it.
  bool serves_keyring() const { return ready_; }

 private:
  std::optional<std::string> before_;
  LineChild bus_;
  std::optional<LineChild> keyring_;
  bool ready_ = false;
};

// The port and token of the ready line; port 0 when the line is not one.
struct ReadyLine {
  std::uint16_t port = 0;
  std::string token;
};
inline ReadyLine parse_ready_line(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(
          line, m, std::regex(R"(Lumenhold UI: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
    return {};
  return {static_cast<std::uint16_t>(std::stoi(m[1])), m[2]};
}

// The first "id" of a command's answer, or "".
inline std::string id_in(const std::string& answer) {
  std::smatch id;
  if (!std::regex_search(answer, id, std::regex(R"re("id":"([^"]+)")re"))) return "";
  return id[1];
}

}  // namespace lumenhold::testing
