/*
 * Installs a connector's npm packages into its own data folder, launches a Node.js runner and
 * feeds the runner's output lines to the channel as JSON. ProcessSlot joins the parts: a start
 * raises the running flag, prepares, launches and leaves the child to a detached reader thread.
 * Each run has a generation number, and late starts and readers check it before they act, so a
 * stop or a newer run wins over an old one. A process-wide table of stop functions lets one call
 * end all registered runners.
 */
#include "channels/connector_runtime.h"

#include <cerrno>
#include <map>
#include <thread>

#include "foundation/data_dir.h"
#include "foundation/digest.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "net/outside_hosts.h"
#include "platform/file_handle.h"

namespace lumenhold::channels {

namespace {

std::mutex& timings_mutex() {
  static std::mutex m;
  return m;
}
ConnectorTimings& timings_value() {
  static ConnectorTimings t;
  return t;
}

// Returns a copy, so the lock is not held while a probe or an install runs with these limits.
ConnectorTimings connector_timings() {
  std::lock_guard lock(timings_mutex());
  return timings_value();
}

// True when `program` (a bare name, looked up on PATH) ran with the single
// argument "--version" and exited 0 within the probe limit. No shell.
bool probe_command_version(std::string_view program) {
  auto ran = platform::run_captured({std::string(program), "--version"}, {},
                                    connector_timings().version_probe, 4096);
  return ran && ran->exit_status == 0;
}

// <data dir>/<folder>; prepare_connector creates it.
std::filesystem::path connector_folder(const ConnectorPackage& package) {
  return foundation::data_dir() / package.folder;
}

// One mutex per connector folder, so two preparations never run npm in
// the same folder at once.
std::mutex& folder_mutex(const std::string& folder) {
  // Guards the map alone and is released on return. The reference stays valid because std::map
  // does not move its entries when others are added, and none is removed here.
  static std::mutex guard;
  static auto* mutexes = new std::map<std::string, std::mutex>;
  std::lock_guard lock(guard);
  return (*mutexes)[folder];
}

// Ties an install to the digest of its lock file: a changed lock file no longer matches the old
// marker, which leads to a new install.
std::string marker_text(const ConnectorPackage& package) {
  return foundation::sha256_hex(package.package_lock) + "\n";
}

// Starts one process per name in the given order and stops at the first that answers. Nothing is
// remembered, so each call probes again.
std::optional<std::string> first_answering(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (probe_command_version(name)) return std::string(name);
  return std::nullopt;
}

std::string trimmed_output(std::string_view bytes) {
  return foundation::trim(foundation::to_valid_utf8(bytes));
}

// The stops run under the mutex, so a hook that ends meanwhile waits and its
// stop never runs on what it guarded once it is gone.
struct ShutdownStops {
  std::mutex mutex;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::function<void()>> stops;
};
ShutdownStops& shutdown_stops() {
  // Never freed, so hooks destroyed during program exit still find a live mutex and map.
  static auto* s = new ShutdownStops;
  return *s;
}

}  // namespace

void set_connector_timings_for_tests(const ConnectorTimings& timings) {
  std::lock_guard lock(timings_mutex());
  timings_value() = timings;
}

std::optional<std::string> find_node() { return first_answering({"node", "node.exe"}); }

std::optional<std::string> find_npm() { return first_answering({"npm.cmd", "npm", "npm.exe"}); }

// Needs both a marker for this very lock file and, for each required package, a manifest that
// parses as JSON. The second test notices packages that were removed or cut off after the marker
// was written.
bool connector_ready(const ConnectorPackage& package) {
  const std::filesystem::path folder = connector_folder(package);
  auto marker = foundation::read_file(folder / kInstallMarker);
  if (!marker || *marker != marker_text(package)) return false;
  for (const std::string& name : package.required) {
    auto manifest = foundation::read_file(folder / "node_modules" / name / "package.json");
    if (!manifest || !foundation::parse_json_quietly(*manifest)) return false;
  }
  return true;
}

Result<std::filesystem::path> prepare_connector(const ConnectorPackage& package,
                                                std::span<const ConnectorFile> files,
                                                const PreparationTexts& texts) {
  // Held through the whole install. A second caller for the same folder waits and then usually
  // finds the connector ready.
  std::lock_guard lock(folder_mutex(package.folder));
  const std::filesystem::path folder = connector_folder(package);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Err(foundation::os_error_text(ec));
  const ConnectorFile pinned[] = {{"package.json", package.package_json},
                                  {"package-lock.json", package.package_lock}};
  // Written on every call, even when the packages are in place, so a changed runner script arrives
  // without a new install. The two package files also have to be there before npm ci, which reads
  // them.
  for (std::span<const ConnectorFile> group : {std::span<const ConnectorFile>(pinned), files}) {
    for (const ConnectorFile& f : group) {
      if (Status written = foundation::write_file_atomic(folder / f.name, f.bytes); !written)
        return Err(written.error());
    }
  }
  if (connector_ready(package)) return folder;

  // No marker while npm works: an install cut short is never taken for done.
  std::filesystem::remove(folder / kInstallMarker, ec);
  const std::optional<std::string> npm = find_npm();
  if (!npm) return Err(texts.npm_missing);
  // `ci` installs exactly what the lock file names, and --ignore-scripts keeps packages from
  // running their own install scripts.
  auto ran = platform::run_captured(
      {*npm, "ci", "--omit=dev", "--ignore-scripts", "--no-audit", "--no-fund",
       "--registry=" + net::outside_host_url(net::OutsideHost::kNpmRegistry)},
      {}, connector_timings().npm_install, 1u << 20, folder);
  if (!ran) {
    // Recognised by its text, so this comparison depends on the wording run_captured uses.
    if (ran.error() == "timed out") return Err(texts.npm_failed + kNpmTimedOut);
    return Err(texts.npm_start_failed + ran.error());
  }
  if (ran->exit_status != 0) {
    std::string output = trimmed_output(ran->err);
    if (output.empty()) output = trimmed_output(ran->out);
    return Err(texts.npm_failed + output);
  }
  // Comes last, after npm has exited with 0. If it cannot be written the call fails although the
  // packages are there, and the next call installs again.
  if (Status marked = foundation::write_file_atomic(folder / kInstallMarker, marker_text(package));
      !marked)
    return Err(marked.error());
  return folder;
}

Result<platform::PipedChild> launch_connector_runner(
    const std::string& node, const std::filesystem::path& runner,
    const std::vector<std::pair<std::string, std::string>>& env, bool stdin_pipe) {
  platform::PipedChild::Options options;
  options.env = env;
  options.stdin_null = !stdin_pipe;
  options.die_with_program = true;
  return platform::PipedChild::start({node, runner.string()}, runner.parent_path(), options);
}

LineReader::LineReader(int fd) : file_(fd) {}

LineReader::~LineReader() = default;

LineReader::Got LineReader::next(std::string& line, std::optional<std::chrono::milliseconds> wait) {
  // Fixed once for the whole call, so skipped lines and partial reads do not extend the wait.
  const auto deadline = wait ? std::chrono::steady_clock::now() + *wait
                             : std::chrono::steady_clock::time_point::max();
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      // Set when the start of this line was already thrown away for its length. The rest up to the
      // line feed goes too, and the next line starts afresh.
      const bool dropped = dropping_;
      dropping_ = false;
      line.assign(pending_, 0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Overlong and non-UTF-8 lines are passed over without notice to the caller; empty lines are
      // delivered.
      if (dropped || end > kMaxLine || !foundation::is_valid_utf8(line)) continue;
      return Got::kLine;
    }
    // Keeps a line that never ends from growing the buffer: at most kMaxLine bytes remain before
    // another read of up to 8192.
    if (pending_.size() > kMaxLine) {
      dropping_ = true;
      pending_.clear();
    }
    if (eof_ || !file_.is_open()) {
      // A last line without its line feed still counts.
      if (pending_.empty() || dropping_) return Got::kEnd;
      // Adding the line feed sends the rest through the same length and UTF-8 checks as any other
      // line. The buffer is then empty, so the following pass reports the end.
      pending_.push_back('\n');
      continue;
    }
    if (wait) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Got::kTimeout;
      if (!platform::wait_readable(file_.native(), left)) return Got::kTimeout;
    }
    char buf[8192];
    const auto n = file_.read_ready(buf, sizeof buf);
    if (n && !*n) continue;  // nothing yet
    // A read error is treated like the end of input, so bytes already buffered are still
    // delivered.
    if (n && **n > 0) {
      pending_.append(buf, **n);
    } else {
      eof_ = true;
    }
  }
}

std::optional<foundation::Json> parse_runner_line(std::string_view text) {
  return foundation::parse_json_quietly(text);
}

std::string runner_line_type(const foundation::Json& line) {
  if (!line.is_object()) return "";
  auto it = line.find("type");
  if (it == line.end() || !it->is_string()) return "";
  return foundation::trim(it->get<std::string>());
}

std::string mask_secrets(std::string text, std::span<const std::string> secrets) {
  for (const std::string& secret : secrets) {
    // An empty secret would match at every position, and the loop below would insert stars for
    // ever.
    if (secret.empty()) continue;
    // The search resumes behind the three stars: in "key=abcd!" the secret "abcd" is found at 4,
    // the text becomes "key=***!" and the search goes on at 7. A secret made of stars therefore
    // cannot match its own mask.
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

void start_stderr_logger(int fd, std::string prefix,
                         std::function<std::vector<std::string>()> secrets) {
  std::thread([fd, prefix = std::move(prefix), secrets = std::move(secrets)] {
    LineReader reader(fd);
    std::string line;
    while (reader.next(line) == LineReader::Got::kLine) {
      // Asked for again on each line, so a secret that becomes known while the runner is up is
      // masked from then on.
      const std::vector<std::string> hidden = secrets ? secrets() : std::vector<std::string>{};
      foundation::log_info(prefix + mask_secrets(line, hidden));
    }
  }).detach();
}

// Hands back the child it displaces instead of ending it, so the caller can do the slow
// termination outside the lock.
std::unique_ptr<platform::PipedChild> ChildSlot::put(std::uint64_t generation,
                                                     std::unique_ptr<platform::PipedChild> child) {
  std::lock_guard lock(mutex_);
  generation_ = generation;
  return std::exchange(child_, std::move(child));
}

std::unique_ptr<platform::PipedChild> ChildSlot::take() {
  std::lock_guard lock(mutex_);
  return std::move(child_);
}

std::unique_ptr<platform::PipedChild> ChildSlot::take_if(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // Keeps the reader of an old run from taking the child of a newer one.
  if (generation_ != generation) return nullptr;
  return std::move(child_);
}

bool ChildSlot::occupied() const {
  std::lock_guard lock(mutex_);
  return child_ != nullptr;
}

void terminate_child(std::unique_ptr<platform::PipedChild> child) {
  if (child) child->kill_group(connector_timings().terminate_grace);
}

ProcessSlot::ProcessSlot(mobile::RunningFlag& flag) : flag_(flag), shutdown_([this] { stop(); }) {}

ProcessSlot::~ProcessSlot() {
  stop();
  std::unique_lock lock(readers_mutex_);
  // The detached readers use this object until reader_ended. Waiting for them also means that the
  // slot must not be destroyed from inside on_line or on_end, which run on such a thread.
  readers_done_.wait(lock, [&] { return readers_ == 0; });
}

std::size_t ProcessSlot::reader_threads_for_tests() const {
  std::lock_guard lock(readers_mutex_);
  return readers_;
}

void ProcessSlot::reader_ended() {
  // Notified under the lock: the slot's end cannot return in between.
  std::lock_guard lock(readers_mutex_);
  --readers_;
  readers_done_.notify_all();
}

Status ProcessSlot::start(const Prepare& prepare, const RunnerTexts& texts, OnLine on_line,
                          OnEnd on_end, Secrets extra_secrets) {
  const std::optional<std::uint64_t> generation = flag_.raise();
  if (!generation) return Ok();
  // Lowers the flag for this run's generation before reporting the error, so a failed start does
  // not leave the channel marked as running.
  auto fail = [&](std::string text) -> Status {
    flag_.lower(*generation);
    return Err(std::move(text));
  };
  Result<RunnerLaunch> launch = prepare();
  if (!launch) return fail(launch.error());
  // A stop during the preparation (npm can take minutes) wins.
  if (!flag_.is_current(*generation)) return Ok();
  const std::optional<std::string> node = find_node();
  if (!node) return fail(texts.node_missing);
  if (launch->runner.parent_path().empty()) return fail(texts.no_folder);
  auto started = launch_connector_runner(*node, launch->runner, launch->env, launch->stdin_pipe);
  if (!started) return fail(texts.start_failed + started.error());
  auto child = std::make_unique<platform::PipedChild>(std::move(*started));
  // Both descriptors are taken out before the child enters the slot, since from then on a stop on
  // another thread may take and destroy it.
  const int out_fd = child->take_stdout();
  const int err_fd = child->take_stderr();
  // A stop lowers the flag and then takes the slot under adopt_: it either
  // finds this child or this start sees the stop.
  std::unique_ptr<platform::PipedChild> displaced;
  bool current = false;
  {
    std::lock_guard lock(adopt_);
    current = flag_.is_current(*generation);
    if (current) displaced = children_.put(*generation, std::move(child));
  }
  if (!current) {
    // No reader has received the descriptors yet, so they are closed here.
    platform::close_descriptor(out_fd);
    platform::close_descriptor(err_fd);
    terminate_child(std::move(child));
    return Ok();
  }
  // Ending a child can last as long as the grace period, so it happens after adopt_ is released
  // and does not hold up a stop.
  terminate_child(std::move(displaced));

  std::vector<std::string> secrets = launch->secrets;
  start_stderr_logger(err_fd, texts.stderr_prefix,
                      [secrets, extra_secrets = std::move(extra_secrets)] {
                        std::vector<std::string> all = secrets;
                        if (extra_secrets)
                          for (std::string& s : extra_secrets()) all.push_back(std::move(s));
                        return all;
                      });
  {
    // Counted before the thread exists; otherwise the destructor could see zero readers and return
    // while one is just starting.
    std::lock_guard lock(readers_mutex_);
    ++readers_;
  }
  std::thread([this, out_fd, generation = *generation, on_line = std::move(on_line),
               on_end = std::move(on_end)] {
    {
      LineReader reader(out_fd);
      std::string text;
      while (reader.next(text) == LineReader::Got::kLine) {
        // Checked for each line, so output still buffered when a stop arrives is not passed on.
        if (!flag_.is_current(generation)) break;
        std::optional<foundation::Json> line = parse_runner_line(text);
        if (!line) continue;
        const std::string type = runner_line_type(*line);
        if (type.empty()) continue;
        if (on_line) on_line(*line, type);
      }
    }
    // on_end is called only if this thread is the one that lowered the flag, that is when the
    // runner ended by itself. After a stop the flag is already down and the channel hears nothing.
    if (flag_.lower(generation) && on_end) on_end();
    terminate_child(children_.take_if(generation));
    // Has to stay the last use of the slot: once the count reaches zero the destructor may finish.
    reader_ended();
  }).detach();
  return Ok();
}

void ProcessSlot::stop() {
  // The flag goes down before the slot is emptied. In the other order a start could still see
  // itself as current and put in a child that nobody ends.
  flag_.lower();
  std::unique_ptr<platform::PipedChild> child;
  {
    std::lock_guard lock(adopt_);
    child = children_.take();
  }
  terminate_child(std::move(child));
}

RunnerShutdownHook::RunnerShutdownHook(std::function<void()> stop) {
  ShutdownStops& s = shutdown_stops();
  std::lock_guard lock(s.mutex);
  id_ = ++s.next_id;
  s.stops.emplace(id_, std::move(stop));
}

RunnerShutdownHook::~RunnerShutdownHook() {
  ShutdownStops& s = shutdown_stops();
  std::lock_guard lock(s.mutex);
  s.stops.erase(id_);
}

// Gives no id back, so the entry is never removed and whatever the function touches has to live as
// long as the program.
void on_runner_shutdown(std::function<void()> stop) {
  ShutdownStops& s = shutdown_stops();
  std::lock_guard lock(s.mutex);
  s.stops.emplace(++s.next_id, std::move(stop));
}

void stop_all_connector_runners() {
  ShutdownStops& s = shutdown_stops();
  std::lock_guard lock(s.mutex);
  std::vector<std::thread> running;
  // One thread per stop, so the total is about the slowest one and not the sum: three stops of 2 s
  // take about 2 s. The mutex stays locked until all are joined, so a stop function must not
  // create or destroy a hook, or it would wait for ever.
  for (auto& [id, stop] : s.stops) running.emplace_back(stop);
  for (auto& t : running) t.join();
}

}  // namespace lumenhold::channels
