/*
 * Finds the running desktop app by reading /proc, works out which debugging port belongs to it
 * and, where that is allowed, restarts it with a port of its own. ensure_codex_app_debug_port
 * drives it all: it picks a process, tries the ports that process or its descendants listen on,
 * and only then stops and relaunches the executable. The process list passes as tab-separated pid
 * and path lines from the scan to the chooser. Nothing is cached, so each lookup is a snapshot of
 * processes that may end at any moment; the one shared object is the restart mutex.
 */
#include "smart_control/codex_app.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "foundation/ascii.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "smart_control/cdp.h"
#include "smart_control/delivery_timings.h"

namespace lumenhold::smart_control {

namespace {

constexpr const char* kNoApp =
    "未找到正在运行的 Codex/ChatGPT 桌面应用，请先打开 ChatGPT 桌面应用（原 Codex App，2026-07 "
    "起已改名）";

// Files in /proc report a size of 0, so this reads to the end, or to about 1 MiB, instead of
// asking the length. A failed open gives an empty text, a failed read what came before it.
std::string read_small_file(const std::string& path) {
  auto file = platform::open_regular_file(path);
  std::string text;
  if (!file) return text;
  char buf[4096];
  while (text.size() < (1u << 20)) {
    auto n = file->read_some(buf, sizeof buf);
    if (!n || *n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

std::string read_link(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
  return ec ? std::string() : target.native();
}

// The names in a folder of /proc; nothing when it cannot be listed.
std::vector<std::string> proc_names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().native());
  return names;
}

std::vector<std::uint32_t> all_pids() {
  std::vector<std::uint32_t> pids;
  for (const std::string& name : proc_names("/proc")) {
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc() && end == name.data() + name.size()) pids.push_back(pid);
  }
  return pids;
}

struct ProcStat {
  std::uint32_t ppid = 0;
  std::uint64_t start = 0;
  char state = '?';
};

// /proc/<pid>/stat after the parenthesised name, which may hold spaces.
std::optional<ProcStat> proc_stat(std::uint32_t pid) {
  const std::string text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  // The last parenthesis is sought because the name can hold one too: in `42 (a) b) S 1` the words
  // then begin with state `S` and parent 1.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::vector<std::string> f;
  for (std::string w; fields >> w && f.size() < 20;) f.push_back(w);
  if (f.size() < 20) return std::nullopt;
  ProcStat s;
  s.state = f[0].empty() ? '?' : f[0][0];
  s.ppid = static_cast<std::uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
  // Word 19, counted from 0, is the start time in clock ticks since boot; it serves to order
  // processes by age.
  s.start = std::strtoull(f[19].c_str(), nullptr, 10);
  return s;
}

std::string command_line(std::uint32_t pid) {
  std::string text = read_small_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

bool is_app_name(std::string name) {
  name = foundation::ascii_lower(name);
  return name == "chatgpt" || name == "codex" || name == "chatgpt.exe" || name == "codex.exe";
}

// One pass over /proc maps parents to children, then the list is walked while it grows: if 10
// started 11 and 12, and 11 started 13, it becomes 10, 11, 12, 13. The root comes first, as
// stop_process_tree relies on.
std::vector<std::uint32_t> process_tree(std::uint32_t root) {
  std::multimap<std::uint32_t, std::uint32_t> children;
  for (std::uint32_t pid : all_pids())
    if (auto s = proc_stat(pid)) children.emplace(s->ppid, pid);
  std::vector<std::uint32_t> tree{root};
  // Indexed because push_back may move the elements; the search for repeats ends the walk even if
  // parent links read at different moments form a loop.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [begin, end] = children.equal_range(tree[i]);
    for (auto it = begin; it != end; ++it)
      if (std::find(tree.begin(), tree.end(), it->second) == tree.end()) tree.push_back(it->second);
  }
  return tree;
}

std::set<std::string> listening_inodes(std::uint16_t port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(read_small_file(table));
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
            inode))
        continue;
      // The kernel prints the port in hex, so `0100007F:240D` is port 9229; state `0A` is a
      // listening socket. The string built below matches what a descriptor's link reads.
      const std::size_t colon = local.rfind(':');
      if (colon == std::string::npos || state != "0A") continue;
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port && inode != "0")
        inodes.insert("socket:[" + inode + "]");
    }
  }
  return inodes;
}

bool process_alive(std::uint32_t pid) {
  auto s = proc_stat(pid);
  // A zombie keeps its /proc entry until its parent collects it, and waiting for that could use up
  // the grace.
  return s && s->state != 'Z' && s->state != 'X';
}

// SIGTERM to the process and its descendants, SIGKILL to what is left after
// the grace. Error: the system's text when the root cannot be signalled.
Status stop_process_tree(std::uint32_t pid, milliseconds grace, const DeliveryTimings& t) {
  // Taken before the first signal: once a parent exits, its children get another parent and could
  // not be found from here.
  const std::vector<std::uint32_t> tree = process_tree(pid);
  if (Status sent = platform::signal_process(pid, false); !sent) return sent;
  for (std::size_t i = 1; i < tree.size(); ++i) (void)platform::signal_process(tree[i], false);
  const milliseconds deadline = t.now() + grace;
  auto any_alive = [&] {
    return std::any_of(tree.begin(), tree.end(), [](std::uint32_t p) { return process_alive(p); });
  };
  while (any_alive() && t.now() < deadline) t.sleep(milliseconds(50));
  for (std::uint32_t p : tree)
    if (process_alive(p)) (void)platform::signal_process(p, true);
  return Ok();
}

std::optional<AppProcessCandidate> running_app() {
  // The executable's file name is tried first; the match on the process's own name serves only
  // when that finds nothing usable.
  if (auto app = choose_codex_app_process(codex_app_process_list(false))) return app;
  return choose_codex_app_process(codex_app_process_list(true));
}

// A port of the app's own that answers: a candidate port, else one named on
// the command line of the app or one of its children.
std::optional<std::uint16_t> owned_ready_port(const AppProcessCandidate& app,
                                              const DeliveryTimings& t) {
  // Ownership is tested before the probe, so a port held by another program gets no request.
  for (std::uint16_t port : t.candidate_ports)
    if (port_owned_by_process_tree(port, app.pid) && cdp_port_ready(port, t)) return port;
  constexpr std::string_view flag = "--remote-debugging-port=";
  for (std::uint32_t pid : process_tree(app.pid)) {
    const std::string line = command_line(pid);
    const std::size_t at = line.find(flag);
    if (at == std::string::npos) continue;
    const std::string digits =
        foundation::take_ascii_digits(std::string_view(line).substr(at + flag.size()));
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0)
      continue;
    if (port_owned_by_process_tree(port, app.pid) && cdp_port_ready(port, t)) return port;
  }
  return std::nullopt;
}

bool restart_allowed() {
  const char* v = std::getenv("LUMENHOLD_CODEX_APP_RESTART");
  return v != nullptr && std::string_view(v) == "1";
}

std::mutex& restart_lock() {
  static std::mutex m;
  return m;
}

// One "pid<TAB>path" line, or nothing (malformed, missing file, excluded path).
std::optional<AppProcessCandidate> parse_app_process_line(std::string_view raw) {
  const std::string line = foundation::trim(raw);
  const std::size_t tab = line.find('\t');
  if (tab == std::string::npos) return std::nullopt;
  std::string digits = foundation::trim(std::string_view(line).substr(0, tab));
  if (!digits.empty() && digits.front() == '+') digits.erase(0, 1);
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  const std::string path = foundation::trim(std::string_view(line).substr(tab + 1));
  if (path.empty()) return std::nullopt;
  // The file must still be there as named. The kernel's link to an executable that was removed
  // reads with ` (deleted)` at its end, so such a process is normally dropped here.
  if (auto st = platform::file_status(path); !st || !st->regular()) return std::nullopt;
  const std::string lower = foundation::ascii_lower(path);
  // Matched anywhere in the lower-cased path, so `/usr/bin/codex` is dropped for its `/bin/`.
  for (const char* excluded : {"node_modules", "/vendor/", "/resources/", "/.cursor/", "/.vscode/",
                               "/extensions/", "/bin/"})
    if (lower.find(excluded) != std::string::npos) return std::nullopt;
  return AppProcessCandidate{pid, path};
}

std::vector<AppProcessCandidate> parse_app_process_list(std::string_view text) {
  std::vector<AppProcessCandidate> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (auto c = parse_app_process_line(text.substr(0, nl))) out.push_back(*c);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

// Lower is preferred: `/opt/OpenAI.Codex/app` ranks 0, `/opt/ChatGPT/chatgpt` 1,
// `/opt/codex/codex` 2. The 10 added for `classic` puts such a path behind all others, since they
// reach 2 at most.
int codex_app_path_rank(std::string_view path) {
  const std::string lower = foundation::ascii_lower(path);
  auto ends_with = [&](std::string_view tail) {
    return lower.size() >= tail.size() &&
           lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
  };
  int rank = 2;
  if (lower.find("openai.codex") != std::string::npos)
    rank = 0;
  else if (ends_with("/chatgpt.exe") || ends_with("/chatgpt"))
    rank = 1;
  if (lower.find("classic") != std::string::npos) rank += 10;
  return rank;
}

std::optional<AppProcessCandidate> choose_codex_app_process(std::string_view list) {
  std::vector<AppProcessCandidate> candidates = parse_app_process_list(list);
  if (candidates.empty()) return std::nullopt;
  // Equal ranks keep the list's order, which codex_app_process_list makes oldest first, so the
  // process started earliest wins.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return codex_app_path_rank(a.path) < codex_app_path_rank(b.path);
  });
  return candidates.front();
}

// With by_name the match is on the kernel's name for the process, else on the executable's file
// name, where helpers started with `--type=` are left out so that the main process is found.
std::string codex_app_process_list(bool by_name) {
  struct Found {
    std::uint64_t start;
    std::uint32_t pid;
    std::string path;
  };
  std::vector<Found> found;
  for (std::uint32_t pid : all_pids()) {
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string exe = read_link(base + "/exe");
    // The link is commonly unreadable for other users' processes and for kernel threads; they are
    // skipped.
    if (exe.empty() || exe.find("node_modules") != std::string::npos) continue;
    if (by_name) {
      if (!is_app_name(foundation::trim(read_small_file(base + "/comm")))) continue;
    } else {
      if (!is_app_name(std::filesystem::path(exe).filename().string())) continue;
      if (command_line(pid).find("--type=") != std::string::npos) continue;
    }
    auto s = proc_stat(pid);
    if (!s || s->state == 'Z') continue;
    found.push_back({s->start, pid, exe});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.start < b.start; });
  std::string list;
  for (const Found& f : found) list += std::to_string(f.pid) + "\t" + f.path + "\n";
  return list;
}

// Joins two views of a socket by inode: the port's listeners from the kernel's tables and the open
// descriptors of each process in the tree. A process whose descriptors cannot be listed adds
// nothing, so the answer is then no unless another one matches.
bool port_owned_by_process_tree(std::uint16_t port, std::uint32_t pid) {
  const std::set<std::string> inodes = listening_inodes(port);
  if (inodes.empty()) return false;
  for (std::uint32_t member : process_tree(pid)) {
    const std::string fd_dir = "/proc/" + std::to_string(member) + "/fd";
    for (const std::string& name : proc_names(fd_dir))
      if (inodes.count(read_link(fd_dir + "/" + name)) > 0) return true;
  }
  return false;
}

Result<std::uint16_t> ensure_codex_app_debug_port(const DeliveryTimings& given) {
  const DeliveryTimings t = with_real_clock(given);
  auto app = running_app();
  if (!app) return Err(kNoApp);
  if (auto port = owned_ready_port(*app, t)) return *port;
  if (!restart_allowed()) return Err("Codex 桌面应用未开启本地调试端口（未允许自动重启）");

  // One restart at a time; whoever waited finds the port the first one opened.
  std::lock_guard lock(restart_lock());
  // Looked up again, since the app found before the wait may have been stopped by the caller that
  // held the lock.
  app = running_app();
  if (!app) return Err(kNoApp);
  if (auto port = owned_ready_port(*app, t)) return *port;

  const std::string port = std::to_string(t.restart_port);
  foundation::log_info(
      "[mobile-control][codex-app] restarting selected desktop App with CDP: pid=" +
      std::to_string(app->pid) + ", executable=" + app->path + ", port=" + port);
  if (auto stopped = stop_process_tree(app->pid, t.kill_grace, t); !stopped)
    return Err("终止 Codex App 失败(PID " + std::to_string(app->pid) + "): " + stopped.error());
  t.sleep(t.restart_pause);
  // The path was read before the stop, as an ended process has no executable link left to ask. The
  // second flag names the web origin Chromium lets open the debugging socket.
  if (auto started = platform::spawn_detached({app->path, "--remote-debugging-port=" + port,
                                               "--remote-allow-origins=http://127.0.0.1:" + port});
      !started)
    return Err("重启 Codex App 失败(" + app->path + "): " + started.error());
  foundation::log_info("[mobile-control][codex-app] desktop App restart command started: port=" +
                       port);
  // The relaunched app has a new pid, so it is looked up in every round, and success needs all
  // three: app running, port held by its tree, probe answered.
  for (unsigned i = 0; i < t.restart_polls; ++i) {
    if (auto fresh = running_app(); fresh &&
                                    port_owned_by_process_tree(t.restart_port, fresh->pid) &&
                                    cdp_port_ready(t.restart_port, t))
      return t.restart_port;
    t.sleep(t.restart_poll);
  }
  return Err("Codex App 已尝试开启本地调试端口 " + port +
             "，但端口仍未就绪；请手动关闭并重新打开 Codex 桌面应用后重试");
}

}  // namespace lumenhold::smart_control
