// Child processes, always started from an argument vector, never a shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace lumenhold::platform {

// Starts argv[0] (looked up on PATH) in a new process group with stdin, stdout
// and stderr on /dev/null, and does not wait for it; the child is reaped in the
// background. Error: the system's text of the failed start.
Status spawn_detached(const std::vector<std::string>& argv);
// The same, started in the folder `cwd` (an empty path: this process's folder).
Status spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// Like spawn_detached, and waits up to `limit` for the child to end: its exit
// status (as run_bounded gives it) when it did, nullopt when it still runs
// (it is then left running and reaped in the background). For handlers that
// either fail at once or hand over and go on running.
Result<std::optional<int>> spawn_watched(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds limit);

// The first executable file named `program` in a folder of PATH (an empty
// entry, which would mean the working folder, is not searched).
std::optional<std::filesystem::path> find_on_path(std::string_view program);

// Like spawn_detached, with `env` added to (or replacing entries of) this
// process's environment for the child only, and waits at most `limit` for it.
// Values passed this way stay out of the command line, which other users of
// the machine can read. Result: the exit status (128 + N for a signal). Past
// the limit the process group gets SIGTERM, then SIGKILL, and the result is
// an error "timed out".
Result<int> run_bounded(const std::vector<std::string>& argv,
                        const std::vector<std::pair<std::string, std::string>>& env,
                        std::chrono::milliseconds limit);

struct CapturedRun {
  int exit_status = 0;  // as run_bounded gives it
  std::string out;      // standard output, at most the cap
  std::string err;      // standard error, at most the cap
};

// Like run_bounded, with standard output and error captured (each kept up to
// `cap` bytes; the rest is read and dropped so the child never blocks).
// Errors: the failed start's system text, "timed out".
Result<CapturedRun> run_captured(const std::vector<std::string>& argv,
                                 const std::vector<std::pair<std::string, std::string>>& env,
                                 std::chrono::milliseconds limit, std::size_t cap = 4u << 20,
                                 const std::filesystem::path& cwd = {});

// A child with all three standard streams on pipes, in a process group of
// its own, for runs that are fed on standard input and polled for their end.
// Dropping it closes the pipes and kills and reaps a child still running.
class PipedChild {
 public:
  // Errors: the failed start's system text.
  static Result<PipedChild> start(const std::vector<std::string>& argv,
                                  const std::filesystem::path& cwd);

  struct Options {
    // Added to (or replacing entries of) this process's environment.
    std::vector<std::pair<std::string, std::string>> env;
    bool stdin_null = false;  // standard input on /dev/null instead of a pipe
    // The child gets SIGKILL when this program ends, however it ends. The
    // start then runs on a thread that lives as long as the program, since
    // the kernel ties the signal to the starting thread.
    bool die_with_program = false;
  };
  static Result<PipedChild> start(const std::vector<std::string>& argv,
                                  const std::filesystem::path& cwd, const Options& options);
  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&&) = delete;
  ~PipedChild();

  // Writes all of `bytes` to standard input, then closes it. Error: the
  // system's text (a child that closed its input gives "Broken pipe").
  Status write_stdin_and_close(std::string_view bytes);
  // The read ends of standard output and error, handed over once (-1 after).
  int take_stdout();
  int take_stderr();
  // Without blocking: the exit status (128 + N for a signal) once the child
  // ended, nothing while it runs. Error: the system's text.
  Result<std::optional<int>> try_wait();
  // SIGTERM to the whole group, SIGKILL if it has not ended within `grace`,
  // and reaped.
  void kill_group(std::chrono::milliseconds grace);
  int pid() const { return pid_; }

 private:
  PipedChild() = default;
  int pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool reaped_ = false;
};

// Runs `body` on a new thread named `name` with a stack of `stack_bytes`
// and waits for it to end. False when no such thread could be started.
bool run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                              const std::function<void()>& body);

// This process's id.
std::uint32_t process_id();

// The machine's hardware name as uname(2) gives it ("x86_64", "aarch64").
std::string machine_name();

// Sends SIGTERM (or SIGKILL with `kill`) to one process. Error: the system's
// text.
Status signal_process(std::uint32_t pid, bool kill);

// Replaces this process with `program`, given `argv` (argv[0] included) and
// this environment; returns the system's error text only when that failed.
std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& argv);

// Every byte of `fd` until its end; the descriptor is closed.
std::string read_fd_to_end(int fd);

// Raises this process's soft open-file limit to its hard limit (once; later
// calls do nothing), so a flood of connections cannot starve file access.
void raise_open_file_limit();

// The soft open-file limit now.
std::uint64_t open_file_limit();

// For a process that serves bursts of many connections: the allocator keeps
// freed memory at the top of its heaps (up to 64 MiB, grown 16 MiB at a time)
// instead of handing it back and asking again per request, which at a
// thousand connections costs more than the requests themselves.
void keep_heap_between_requests();
// Gives the allocator's free memory back to the system (after a burst).
void release_free_memory();

}  // namespace lumenhold::platform
