/*
 * Starts child processes, waits for them within limits and stops them, beside a few calls on this
 * process's own limits, heap and threads. Children start through posix_spawn, or through fork on
 * one lasting thread when they must die with the program. Each leads its own process group, so a
 * signal to the negative pid reaches its descendants there too. A started child has to be reaped
 * once: by wait_until, by a PipedChild, or by a background thread when the caller does not stay
 * for its end.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/file_handle.h"
#include "platform/os_error.h"

extern char** environ;

namespace lumenhold::platform {

namespace {

// A detached thread blocks until the child ends, so that it does not stay a zombie and the caller
// need not wait.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// out_fd / err_fd: where the child's stdout / stderr go (-1: /dev/null); cwd:
// the child's folder (empty: this process's).
Result<pid_t> spawn(const std::vector<std::string>& argv, char* const* envp, int out_fd = -1,
                    int err_fd = -1, const std::filesystem::path& cwd = {}, int in_fd = -1) {
  if (argv.empty()) return Err("empty command");
  // The pointers lead into argv's own strings, so argv must stay unchanged until the spawn
  // returns; the null pointer marks the end of the list.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copy made by dup2 lacks the close-on-exec flag, so a pipe opened with O_CLOEXEC reaches
  // the child as descriptor 0, 1 or 2 and under no other number.
  if (in_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  for (const auto& [fd, to] : {std::pair{1, out_fd}, std::pair{2, err_fd}}) {
    if (to >= 0)
      posix_spawn_file_actions_adddup2(&fa, to, fd);
    else
      posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
  }
  // This takes effect before the program is executed, so a relative program path with a slash is
  // resolved from cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means a new group whose number is the child's pid, which stop_group and kill_group
  // rely on when they signal -pid.
  posix_spawnattr_setpgroup(&attr, 0);
  // Ignored signals stay ignored across exec, so these three are put back to their defaults;
  // otherwise a child could inherit deafness to SIGTERM.
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGTERM);
  sigaddset(&def, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &def);
  // The signal mask is inherited too: with SIGTERM blocked in the calling thread, the child could
  // not be stopped gently.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  // The error comes back as the return value and not in errno.
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Err(os_error_text(rc));
  return pid;
}

// Follows the shell's convention for signals: a child that exits with 3 gives 3, one killed by
// SIGKILL (9) gives 128 + 9 = 137.
int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for `pid` until `deadline`; true with its status once it ended.
bool wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  // With a pidfd, poll sleeps until the child ends or the time is up. Where the kernel gives none,
  // the loop looks every 5 ms instead.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  while (true) {
    // Looked at before the clock, so a child that has already ended is reported even when the
    // deadline has passed.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {
      status = 0;
      break;
    }
    // The cast drops fractions: with 0.9 ms left the count is 0 and the wait is over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) ::close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return true;
}

// This process's environment with `env` added or replacing entries.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // An entry without '=' is taken whole as the name, because find then gives npos.
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : env) replaced = replaced || n == name;
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [n, v] : env) entries.push_back(n + "=" + v);
  return entries;
}

// The result points into the buffers of `entries`, which must outlive it and stay unchanged until
// the child has started.
std::vector<char*> pointers_of(std::vector<std::string>& entries) {
  std::vector<char*> envp;
  envp.reserve(entries.size() + 1);
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  return envp;
}

// Past its limit: the process group gets SIGTERM, then SIGKILL.
void stop_group(pid_t pid) {
  int status = 0;
  ::kill(-pid, SIGTERM);
  // The group has 200 ms to end by itself. After SIGKILL the reaping goes to the background, so
  // the caller is not held by a child slow to die.
  if (!wait_until(pid, std::chrono::steady_clock::now() + std::chrono::milliseconds(200), status)) {
    ::kill(-pid, SIGKILL);
    reap_in_background(pid);
  }
}

}  // namespace

// Only a failure to start is reported; how the child ends is not seen by the caller.
Status spawn_detached(const std::vector<std::string>& argv) {
  auto pid = spawn(argv, environ);
  if (!pid) return std::move(pid).take_error();
  reap_in_background(*pid);
  return Ok();
}

Status spawn_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  auto pid = spawn(argv, environ, -1, -1, cwd);
  if (!pid) return std::move(pid).take_error();
  reap_in_background(*pid);
  return Ok();
}

Result<std::optional<int>> spawn_watched(const std::vector<std::string>& argv,
                                         std::chrono::milliseconds limit) {
  auto pid = spawn(argv, environ);
  if (!pid) return std::move(pid).take_error();
  int status = 0;
  if (wait_until(*pid, std::chrono::steady_clock::now() + limit, status))
    return std::optional<int>(exit_code(status));
  // Still running at the limit: the child is left alone, and the empty optional says that it has
  // no exit code yet.
  reap_in_background(*pid);
  return std::optional<int>();
}

// Takes plain names only: an empty one, or one with a slash, gives nullopt. Folders are tried in
// PATH order and the first executable match wins.
std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || program.empty() || program.find('/') != std::string_view::npos)
    return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty parts are skipped and do not stand for the current folder: "/usr/bin::/bin" tries
    // /usr/bin and /bin only.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(dir) / program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Result<int> run_bounded(const std::vector<std::string>& argv,
                        const std::vector<std::pair<std::string, std::string>>& env,
                        std::chrono::milliseconds limit) {
  std::vector<std::string> entries = environment_with(env);
  auto envp = pointers_of(entries);
  auto pid = spawn(argv, envp.data());
  if (!pid) return std::move(pid).take_error();
  int status = 0;
  // The limit counts from after the spawn. Past it the whole group is stopped and no exit code is
  // given, even if the child ends during the grace time.
  if (wait_until(*pid, std::chrono::steady_clock::now() + limit, status)) return exit_code(status);
  stop_group(*pid);
  return Err("timed out");
}

Result<CapturedRun> run_captured(const std::vector<std::string>& argv,
                                 const std::vector<std::pair<std::string, std::string>>& env,
                                 std::chrono::milliseconds limit, std::size_t cap,
                                 const std::filesystem::path& cwd) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the pipe ends out of children that other threads start meanwhile; a write
  // end held there would put off the end of the stream.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Err(os_error_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Kept before the closes, which may overwrite errno.
    const int e = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return Err(os_error_text(e));
  }
  std::vector<std::string> entries = environment_with(env);
  auto envp = pointers_of(entries);
  // The write ends are closed here right after the start, whether it worked or not. If this
  // process kept them, the reads below would never see the end of the output.
  auto pid = spawn(argv, envp.data(), out_pipe[1], err_pipe[1], cwd);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (!pid) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return std::move(pid).take_error();
  }

  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  bool timed_out = false;
  char buf[16384];
  // Both pipes are drained together, since a child blocked on a full stderr would never finish its
  // stdout. The loop runs until both are closed, which can be after the child's exit if a
  // descendant still holds them.
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has fd -1, which poll passes over.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        // Each stream keeps its first `cap` bytes: with cap 10 and 8 held, a read of 5 adds 2.
        // Reading goes on past the cap so that the child does not block on a full pipe.
        const std::size_t room = cap - std::min(cap, sinks[i]->size());
        sinks[i]->append(buf, std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  // The wait for the exit shares the deadline of the reading, so both together stay within
  // `limit`.
  if (!timed_out && wait_until(*pid, deadline, status)) {
    run.exit_status = exit_code(status);
    return run;
  }
  stop_group(*pid);
  return Err("timed out");
}

Result<PipedChild> PipedChild::start(const std::vector<std::string>& argv,
                                     const std::filesystem::path& cwd) {
  return start(argv, cwd, Options{});
}

namespace {

// fork and exec for a child that must die with this program: only
// async-signal-safe calls between the two, everything else prepared before.
Result<pid_t> fork_with_death_signal(const std::vector<std::string>& argv, char* const* envp,
                                     int in_fd, int out_fd, int err_fd,
                                     const std::filesystem::path& cwd) {
  if (argv.empty()) return Err("empty command");
  // The search is done before the fork because it allocates memory, and because execve does not
  // search PATH itself.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    auto found = find_on_path(program);
    if (!found) return Err(os_error_text(ENOENT));
    program = found->string();
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return Err(os_error_text(errno));
  // Tells whether exec worked: a successful exec closes the write end, so the parent reads 0
  // bytes; a failed chdir or exec sends its errno through it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(null_fd);
    return Err(os_error_text(e));
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the death signal was set, that signal would not come; the changed
    // parent pid shows this, and the child leaves.
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(in_fd >= 0 ? in_fd : null_fd, 0);
    ::dup2(out_fd >= 0 ? out_fd : null_fd, 1);
    ::dup2(err_fd >= 0 ? err_fd : null_fd, 2);
    int e = 0;
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) e = errno;
    if (e == 0) {
      ::execve(program.c_str(), args.data(), envp);
      e = errno;
    }
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  // Saved at once, as the closes below may change errno.
  const int fork_errno = errno;
  ::close(report[1]);
  ::close(null_fd);
  if (pid < 0) {
    ::close(report[0]);
    return Err(os_error_text(fork_errno));
  }
  ::setpgid(pid, pid);  // also from here, so a group kill right away finds it
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A whole int means that the program did not start. The child exits by itself, and is reaped
  // here because the caller gets no pid.
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Err(os_error_text(child_errno));
  }
  return pid;
}

// The one thread that starts children bound to the program's life.
class ProgramLifeStarter {
 public:
  // Linux sends the death signal when the thread that forked ends, not only the process, so these
  // forks need a thread that lasts. The object is never destroyed, because its detached thread
  // goes on using it.
  static ProgramLifeStarter& instance() {
    static ProgramLifeStarter* starter = new ProgramLifeStarter;
    return *starter;
  }
  // Blocks until the starter thread has run the job, so a job may refer to the caller's locals.
  Result<pid_t> run(std::function<Result<pid_t>()> job) {
    std::packaged_task<Result<pid_t>()> task(std::move(job));
    auto answer = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    wake_.notify_one();
    return answer.get();
  }

 private:
  ProgramLifeStarter() {
    std::thread([this] {
      for (;;) {
        std::packaged_task<Result<pid_t>()> task;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return !jobs_.empty(); });
          // The job is taken out under the lock and run after it is released, so others can queue
          // theirs during a slow start.
          task = std::move(jobs_.front());
          jobs_.pop_front();
        }
        task();
      }
    }).detach();
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Result<pid_t>()>> jobs_;
};

}  // namespace

Result<PipedChild> PipedChild::start(const std::vector<std::string>& argv,
                                     const std::filesystem::path& cwd, const Options& options) {
  // In order stdin, stdout, stderr; within each pair, [0] is the reading end and [1] the writing
  // end.
  int pipes[3][2];
  int made = 0;
  for (; made < 3; ++made)
    if (::pipe2(pipes[made], O_CLOEXEC) != 0) break;
  if (made < 3) {
    const int e = errno;
    // Only the pairs already made are closed: if the third fails, made is 2 and pairs 0 and 1 go.
    for (int i = 0; i < made; ++i) {
      ::close(pipes[i][0]);
      ::close(pipes[i][1]);
    }
    return Err(os_error_text(e));
  }
  std::vector<std::string> entries = environment_with(options.env);
  std::vector<char*> envp = pointers_of(entries);
  // With -1 both ways of starting connect the child's stdin to /dev/null; the unused pipe is still
  // made, and both its ends are closed below.
  const int in_fd = options.stdin_null ? -1 : pipes[0][0];
  Result<pid_t> pid =
      options.die_with_program ? ProgramLifeStarter::instance().run([&]() {
        return fork_with_death_signal(argv, envp.data(), in_fd, pipes[1][1], pipes[2][1], cwd);
      })
                               : spawn(argv, envp.data(), pipes[1][1], pipes[2][1], cwd, in_fd);
  ::close(pipes[0][0]);
  ::close(pipes[1][1]);
  ::close(pipes[2][1]);
  if (!pid) {
    ::close(pipes[0][1]);
    ::close(pipes[1][0]);
    ::close(pipes[2][0]);
    return std::move(pid).take_error();
  }
  PipedChild child;
  // From here the PipedChild owns the pid and the parent's pipe ends, and its destructor releases
  // them.
  child.pid_ = *pid;
  child.in_ = pipes[0][1];
  if (options.stdin_null) {
    ::close(child.in_);
    child.in_ = -1;
  }
  child.out_ = pipes[1][0];
  child.err_ = pipes[2][0];
  return child;
}

PipedChild::PipedChild(PipedChild&& other) noexcept
    : pid_(other.pid_), in_(other.in_), out_(other.out_), err_(other.err_), reaped_(other.reaped_) {
  // The emptied source owns no descriptor and counts as reaped, so its destructor neither closes
  // nor kills anything.
  other.pid_ = other.in_ = other.out_ = other.err_ = -1;
  other.reaped_ = true;
}

// A child not yet reaped does not outlive its object: the pipes are closed first, then its group
// is stopped, with 200 ms of grace.
PipedChild::~PipedChild() {
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
  if (pid_ > 0 && !reaped_) kill_group(std::chrono::milliseconds(200));
}

Status PipedChild::write_stdin_and_close(std::string_view bytes) {
  if (in_ < 0) return Err(os_error_text(EBADF));
  // A child that stops reading must give EPIPE here, not end this process.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  // The mask belongs to the calling thread, so SIGPIPE handling elsewhere in the process stays as
  // it was.
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // A pipe may take only part of the bytes; the rest goes in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error == EPIPE) {
    const timespec zero{0, 0};
    // The blocked SIGPIPE is still pending for this thread. It is taken here without waiting,
    // since restoring the mask would otherwise deliver it.
    sigtimedwait(&pipe_only, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(in_);
  // Closed after an error as well; for the child this is the end of its input, and a second call
  // gives EBADF.
  in_ = -1;
  if (error != 0) return Err(os_error_text(error));
  return Ok();
}

// The caller now owns the descriptor and must close it, as read_fd_to_end does; a second take
// gives -1.
int PipedChild::take_stdout() { return std::exchange(out_, -1); }
int PipedChild::take_stderr() { return std::exchange(err_, -1); }

// Does not block: an empty optional means still running. The exit code is handed out once, and
// later calls give ECHILD.
Result<std::optional<int>> PipedChild::try_wait() {
  if (reaped_) return Err(os_error_text(ECHILD));
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Err(os_error_text(errno));
  if (r == 0) return std::optional<int>{};
  reaped_ = true;
  return std::optional<int>{exit_code(status)};
}

void PipedChild::kill_group(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  ::kill(-pid_, SIGTERM);
  const bool ended = wait_until(pid_, std::chrono::steady_clock::now() + grace, status);
  // Whatever of the group outlived the leader or ignored SIGTERM goes too.
  ::kill(-pid_, SIGKILL);
  // wait_until has already reaped a leader that ended in time; one that did not has just been sent
  // SIGKILL and is awaited here.
  if (!ended)
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  // Keeps the destructor and later calls from signalling or waiting for this pid again.
  reaped_ = true;
}

// Runs `body` to its end on a new thread before returning; false means that the thread could not
// be created and `body` did not run.
bool run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                              const std::function<void()>& body) {
  struct Job {
    const char* name;
    const std::function<void()>* body;
  } job{name, &body};
  // The job lives on the caller's stack, which holds because the caller joins the thread before
  // leaving.
  auto start = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    // Linux refuses names longer than 15 characters; the thread then keeps its inherited name and
    // the body still runs.
    pthread_setname_np(pthread_self(), j->name);
    (*j->body)();
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, start, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::string machine_name() {
  struct utsname u {};
  if (::uname(&u) != 0) return "";
  return u.machine;
}

Status signal_process(std::uint32_t pid, bool kill) {
  if (::kill(static_cast<pid_t>(pid), kill ? SIGKILL : SIGTERM) != 0)
    return Err(os_error_text(errno));
  return Ok();
}

// On success this does not return, as the new program takes this process's place; a returned text
// is therefore the reason it failed.
std::string exec_program(const std::filesystem::path& program,
                         const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(program.c_str(), args.data());
  return os_error_text(errno);
}

// Takes over `fd` and closes it at the end; a negative one gives "". A read error ends the text
// like the end of the stream, keeping what came before.
std::string read_fd_to_end(int fd) {
  std::string out;
  if (fd < 0) return out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return out;
}

void raise_open_file_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    // Raises the soft limit as far as an unprivileged process may: soft 1024 under hard 4096
    // becomes 4096.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  });
}

// The heap grows with 16 MiB to spare and gives its free top back only above 64 MiB, so repeated
// bursts need fewer system calls and page faults.
void keep_heap_between_requests() {
  ::mallopt(M_TOP_PAD, 16 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// Hands free heap pages back to the system at once, whatever the trim threshold set above.
void release_free_memory() { ::malloc_trim(0); }

std::uint64_t open_file_limit() {
  rlimit limit{};
  // An unlimited or unreadable limit becomes 1,048,576, so callers get a finite number to reckon
  // with.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1u << 20;
  return limit.rlim_cur;
}

}  // namespace lumenhold::platform
