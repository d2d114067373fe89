/*
 * Brings a prompt to Codex and returns its reply, trying the protocol channel when it is
 * connected, then the desktop app through its debugging port, then the command line. Each route
 * ends as Replied, NotDelivered or Failed, and NotDelivered is what lets the next route run. Once
 * a prompt may have reached Codex the channel and app routes end as Failed instead, so it is not
 * sent twice. Replies that do not come back directly are looked for in the session file, and for
 * the app also on the page, against a state recorded before the submission.
 */
#include "smart_control/delivery.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "codex_toolbox/codex_cli.h"
#include "codex_toolbox/shared_ops.h"
#include "codex_toolbox/thread_files.h"
#include "foundation/files.h"
#include "foundation/ids.h"
#include "foundation/log.h"
#include "foundation/program_version.h"
#include "foundation/text.h"
#include "platform/process.h"
#include "smart_control/cdp.h"
#include "smart_control/channel_parts.h"
#include "smart_control/codex_app.h"
#include "smart_control/control_state.h"
#include "smart_control/delivery_timings.h"
#include "smart_control/protocol.h"

namespace lumenhold::smart_control {

using foundation::Json;
using foundation::trim;

namespace {

constexpr const char* kEmptyPrompt = "消息内容为空";
constexpr const char* kTurnTimeout = "高级控制通道等待 Codex 回复超时";

Json initialize_message(std::uint64_t id) {
  Json m = Json::object();
  m["id"] = id;
  m["method"] = "initialize";
  m["params"] = {{"capabilities",
                  {{"approvals", true}, {"streaming", true}, {"threads", true}, {"turns", true}}},
                 {"clientInfo",
                  {{"name", "Lumenhold"}, {"version", std::string(foundation::kProgramVersion)}}}};
  return m;
}

Json turn_start_message(std::uint64_t id, std::string_view thread_id, std::string_view prompt) {
  Json item = Json::object();
  item["text"] = trim(prompt);
  item["type"] = "text";
  Json m = Json::object();
  m["id"] = id;
  m["method"] = "turn/start";
  m["params"] = {{"input", Json::array({item})}, {"threadId", trim(thread_id)}};
  return m;
}

void log_info(const std::string& m) { foundation::log_info(m); }
void log_warn(const std::string& m) { foundation::log_warn(m); }

// awaitPromise holds the answer back until the script's promise settles, and returnByValue puts
// plain JSON under result.value, where read_page and desktop_app_route look for it.
Json evaluate_params(const std::string& script) {
  return {{"allowUnsafeEvalBlockedByCSP", true},
          {"awaitPromise", true},
          {"expression", script},
          {"returnByValue", true},
          {"userGesture", true}};
}

std::string text_field(const Json& v, const char* key) {
  if (!v.is_object()) return {};
  return first_usable_text(v, {key});
}

// The poll script's reading of the page.
struct PageReading {
  bool busy = false;
  std::string last;
  std::uint64_t count = 0;
};

Result<PageReading> read_page(CdpConnection& c) {
  if (auto enabled = cdp_send_command(c, "Runtime.enable", Json::object()); !enabled)
    return std::move(enabled).take_error();
  auto evaluated = cdp_send_command(c, "Runtime.evaluate", evaluate_params(kCodexReplyPollScript));
  if (!evaluated) return std::move(evaluated).take_error();
  // A script that throws still gives a successful command reply, so the exception has to be looked
  // for separately from a connection error.
  if (evaluated->is_object() && evaluated->contains("exceptionDetails"))
    return Err("Codex 页面脚本异常: " + compact_json((*evaluated)["exceptionDetails"]));
  Json v;
  if (evaluated->is_object() && (*evaluated)["result"].is_object())
    v = (*evaluated)["result"].value("value", Json());
  PageReading r;
  if (v.is_object()) {
    // A missing key reads as null and fails its type check, so absent or mistyped fields keep the
    // defaults: not busy, no text, count 0.
    if (v["busy"].is_boolean()) r.busy = v["busy"].get<bool>();
    if (v["last"].is_string()) r.last = trim(v["last"].get_ref<const std::string&>());
    // Unsigned numbers are tested first because they also pass the integer test. A negative count
    // stays 0 instead of wrapping to a huge value that would look like a new block.
    if (v["count"].is_number_unsigned())
      r.count = v["count"].get<std::uint64_t>();
    else if (v["count"].is_number_integer() && v["count"].get<std::int64_t>() > 0)
      r.count = static_cast<std::uint64_t>(v["count"].get<std::int64_t>());
  }
  return r;
}

// A text that stayed the same for the stable wait.
class StableText {
 public:
  // True when `text` equals the held one and was first read long enough ago.
  bool offer(const std::string& text, milliseconds now, milliseconds stable) {
    // The time of the first reading is kept while the text stays equal. With a stable wait of 1000
    // ms, "A" read at 0 and 500 is refused and at 1000 accepted; a change to "AB" at 600 moves the
    // earliest acceptance to 1600.
    if (held_ && held_->first == text) return now - held_->second >= stable;
    held_ = std::pair{text, now};
    return false;
  }
  void clear() { held_.reset(); }

 private:
  // The last text offered and the time it was first seen; empty until the first offer and after
  // clear().
  std::optional<std::pair<std::string, milliseconds>> held_;
};

// Stage 2: the page, accepting only a block beyond what it showed before the
// submission, so an idle page's earlier answer is never taken as the reply.
Result<std::string> page_reply(std::uint16_t port, const PageReading& before,
                               const DeliveryTimings& t) {
  auto url = find_cdp_target(port, t);
  if (!url) return std::move(url).take_error();
  // Connects anew, since the connection that submitted the prompt may be the thing that broke.
  auto c = cdp_connect(*url, t);
  if (!c) return std::move(c).take_error();
  const milliseconds deadline = t.now() + t.page_capture;
  StableText candidate;
  for (;;) {
    auto r = read_page(*c);
    if (!r) return std::move(r).take_error();
    // Either sign is enough. If the page showed 3 blocks ending in "Done", the same reading is
    // old, 4 blocks ending in "Done" is new by count, and 3 blocks with another last text is new
    // by content.
    const bool fresh = r->count > before.count || r->last != before.last;
    if (!r->busy && !r->last.empty() && fresh) {
      if (candidate.offer(r->last, t.now(), t.stable)) return r->last;
    } else {
      // A busy, empty or old reading restarts the stable wait, so a pause in a streaming answer
      // does not count towards it while the page reports busy.
      candidate.clear();
    }
    // Checked after the reading, so the page is read at least once even with no time allowed.
    if (t.now() > deadline) return Err("回捞超时：Codex 长时间未完成回复");
    t.sleep(t.page_poll);
  }
}

// Runs when the prompt may already be in the app, so it ends as Replied or Failed and never as
// NotDelivered, which would let the CLI send it again. The session file gets its whole time limit
// before the page is tried.
RouteEnd capture_codex_app_reply(const std::string& thread_id, std::uint16_t port,
                                 std::uint64_t baseline, const std::string& reason,
                                 const PageReading& page_before, const DeliveryTimings& t) {
  auto from_file = session_file_reply(thread_id, baseline, t.session_capture, t);
  if (from_file) {
    log_info("[mobile-control][codex-app] reply captured from session file: thread_id=" +
             thread_id);
    return {RouteEnd::Replied, *from_file};
  }
  log_warn("[mobile-control][codex-app] 会话文件捕获失败，改为只读抓取 DOM: thread_id=" +
           thread_id + ", error=" + from_file.error());
  auto from_page = page_reply(port, page_before, t);
  if (from_page) {
    log_info("[mobile-control][codex-app] reply captured via readonly poll: thread_id=" +
             thread_id);
    return {RouteEnd::Replied, *from_page};
  }
  return {RouteEnd::Failed, "消息已发送到 Codex App，但未能带回回复（" + reason +
                                "；会话文件与页面抓取均失败：" + from_page.error() +
                                "）；请在电脑上查看 Codex 的回答"};
}

std::filesystem::path temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

// The first usable of the trimmed cwd, this process's own folder and HOME; an empty path when none
// is available.
std::filesystem::path child_folder(const std::string& cwd) {
  const std::string given = trim(cwd);
  if (!given.empty()) return given;
  std::error_code ec;
  auto here = std::filesystem::current_path(ec);
  if (!ec && !here.empty()) return here;
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  return {};
}

// The protocol channel's turn (the channel must be up).
RouteEnd protocol_route(ControlChannel& channel, const std::string& thread_id,
                        const std::string& prompt) {
  const DeliveryTimings t = channel.delivery_timings();
  // The handshake is skipped once the client is initialized. No prompt has gone out during it, so
  // each failure here is NotDelivered and leaves the other routes open.
  if (!channel.client().snapshot().initialized) {
    const std::uint64_t i = channel.next_request_id();
    channel.client().set_last_initialize_id(i);
    // Registered before the send, so a quick answer cannot come in ahead of its registration. The
    // turn below keeps the same order.
    channel.outcomes().register_pending(i);
    if (auto sent = channel.send(channel.client().wrap(initialize_message(i))); !sent)
      return {RouteEnd::NotDelivered, sent.error()};
    auto answer = channel.outcomes().wait(i, t.initialize);
    if (!answer) return {RouteEnd::NotDelivered, "高级控制 initialize 超时"};
    if (!trim(answer->error).empty()) return {RouteEnd::NotDelivered, answer->error};
    // Reached only after an answer without an error; after a timeout or a refusal the next prompt
    // tries the handshake again.
    channel.client().mark_initialized();
  }
  const std::uint64_t turn = channel.next_request_id();
  channel.outcomes().register_pending(turn);
  // Taken before the turn goes out: a late answer is looked for above it.
  const std::uint64_t baseline = session_reply_baseline(thread_id);
  if (auto sent = channel.send(channel.client().wrap(turn_start_message(turn, thread_id, prompt)));
      !sent)
    return {RouteEnd::NotDelivered, sent.error()};
  log_info("[smart-control][dispatch] sent turn/start over protocol channel preview=" +
           prompt_preview(prompt));
  auto answer = channel.outcomes().wait(turn, t.turn);
  // From here Codex may have the message: no other route may send it again.
  if (!answer) {
    // The wait for the answer ran out, but the turn may still have finished: a session file reply
    // above the baseline is taken as its result.
    auto late = session_file_reply(thread_id, baseline, t.session_capture, t);
    if (!late) return {RouteEnd::Failed, kTurnTimeout};
    log_info("[mobile-control][smart-control] reply produced over protocol channel: thread_id=" +
             thread_id);
    return {RouteEnd::Replied, *late};
  }
  // An error answer to the turn is Failed, not NotDelivered, because Codex received the request.
  if (!trim(answer->error).empty()) return {RouteEnd::Failed, answer->error};
  std::string reply = answer->text;
  // A finished turn without text still counts as Replied, with this notice as the reply.
  if (trim(reply).empty()) reply = "高级控制通道已完成，但没有返回可显示文本。";
  log_info("[mobile-control][smart-control] reply produced over protocol channel: thread_id=" +
           thread_id);
  return {RouteEnd::Replied, reply};
}

// The argument vector after the program: exec, resume of the trimmed id or
// --ephemeral, and "-" so the prompt is read from standard input.
std::vector<std::string> cli_arguments(std::string_view thread_id, const std::string& reply_file) {
  // For the id "abc" the list ends in "resume", "abc", "-"; for a blank id it ends in
  // "--ephemeral", "-".
  std::vector<std::string> args{"--ask-for-approval",
                                "never",
                                "exec",
                                "--sandbox",
                                "workspace-write",
                                "--color",
                                "never",
                                "--output-last-message",
                                reply_file};
  const std::string id = trim(thread_id);
  if (id.empty()) {
    args.push_back("--ephemeral");
  } else {
    args.push_back("resume");
    args.push_back(id);
  }
  // Whatever the id holds, the prompt only ever arrives on standard input.
  args.push_back("-");
  return args;
}

}  // namespace

// A prompt of 300 characters gives its first 240 and "…"; one of exactly 240 comes back unchanged.
std::string prompt_preview(std::string_view prompt) {
  std::string cut = foundation::truncate_chars(prompt, 240);
  if (cut.size() < prompt.size()) cut += "…";
  return cut;
}

// Must be read before the prompt is submitted: session_file_reply accepts only a count above this
// one. Without a session file it is 0, so the first reply counted there is already new.
std::uint64_t session_reply_baseline(std::string_view thread_id) {
  auto file = codex_toolbox::find_codex_session_file(thread_id);
  if (!file) return 0;
  return codex_toolbox::parse_codex_session_line(codex_toolbox::to_windows_separators(*file)).first;
}

Result<std::string> session_file_reply(std::string_view thread_id, std::uint64_t baseline,
                                       milliseconds limit, const DeliveryTimings& given) {
  auto file = codex_toolbox::find_codex_session_file(thread_id);
  if (!file) return Err("未能定位该会话的存档文件");
  const auto path = codex_toolbox::to_windows_separators(*file);
  const DeliveryTimings t = with_real_clock(given);
  const milliseconds deadline = t.now() + limit;
  StableText candidate;
  codex_toolbox::RolloutReplyReader reader(path);
  for (;;) {
    const auto [count, text] = reader.read();
    // The count and the empty text are tested first, so an old answer never starts the stable
    // wait. With baseline 2, a count of 2 is ignored, and a count of 3 is returned once its text
    // has stayed the same long enough.
    if (count > baseline && !text.empty() && candidate.offer(text, t.now(), t.stable)) return text;
    // The deadline comes after the read, so a file that already holds a new text is looked at even
    // when the limit is very short.
    if (t.now() > deadline) return Err("等待会话文件出现新回复超时");
    t.sleep(t.session_poll);
  }
}

std::string inject_script_for(std::string_view prompt) {
  // The dump includes the quotes and escapes: say "hi" becomes "say \"hi\"", so quotes and line
  // breaks in the prompt stay inside the script's string. Invalid UTF-8 is replaced, where the
  // default handler would throw.
  const std::string literal =
      Json(trim(prompt)).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string script = kCodexInjectScript;
  constexpr std::string_view placeholder = "__PROMPT_JSON__";
  // The search goes on behind the inserted text. A prompt that itself contains the placeholder
  // would otherwise be replaced into itself without end.
  for (std::size_t at = script.find(placeholder); at != std::string::npos;
       at = script.find(placeholder, at + literal.size()))
    script.replace(at, placeholder.size(), literal);
  return script;
}

// Up to the inject script each failure is NotDelivered, because nothing has been typed. From the
// script on, only a missing input box is; other doubtful ends go to capture_codex_app_reply. The
// caller takes the baseline before this starts.
RouteEnd desktop_app_route(ControlChannel& channel, const std::string& thread_id,
                           const std::string& prompt, std::uint64_t baseline) {
  if (trim(prompt).empty()) return {RouteEnd::NotDelivered, kEmptyPrompt};
  const DeliveryTimings t = channel.delivery_timings();
  auto port = ensure_codex_app_debug_port(t);
  if (!port) return {RouteEnd::NotDelivered, port.error()};

  const std::string id = trim(thread_id);
  if (!id.empty()) {
    // Typing into whatever thread the app shows could reach another
    // project; the CLI resumes exactly the bound one instead.
    if (auto opened = codex_toolbox::open_codex_thread(id); !opened)
      return {RouteEnd::NotDelivered, "切换对话失败: " + opened.error()};
    // The app gets its pause before its page is looked for and read, and the opening is recorded
    // after that pause with a new clock reading.
    t.sleep(channel.open_thread_pause(id, t.now(), t));
    channel.thread_opened(id, t.now());
  }

  auto url = find_cdp_target(*port, t);
  if (!url) return {RouteEnd::NotDelivered, url.error()};
  auto c = cdp_connect(*url, t);
  if (!c) return {RouteEnd::NotDelivered, c.error()};
  // The page as it stands just before the submission; page_reply later measures new blocks against
  // it, so this must stay ahead of the inject script.
  auto before = read_page(*c);
  if (!before) return {RouteEnd::NotDelivered, before.error()};

  std::string reason;
  auto evaluated =
      cdp_send_command(*c, "Runtime.evaluate", evaluate_params(inject_script_for(prompt)));
  if (!evaluated) {
    // A lost connection does not tell whether the script had already submitted the prompt, so the
    // reply is looked for instead of trying another route.
    reason = "CDP 连接中断（消息可能已发送）: " + evaluated.error();
  } else if (evaluated->is_object() && evaluated->contains("exceptionDetails")) {
    reason = "Codex 页面脚本异常: " + compact_json((*evaluated)["exceptionDetails"]);
  } else {
    Json v;
    if (evaluated->is_object() && (*evaluated)["result"].is_object())
      v = (*evaluated)["result"].value("value", Json());
    // Only a real boolean true counts; a missing or mistyped "ok" is handled as an error.
    const bool ok = v.is_object() && v["ok"].is_boolean() && v["ok"].get<bool>();
    if (ok) {
      const std::string text = text_field(v, "text");
      if (!text.empty()) {
        log_info(
            "[mobile-control][codex-app] message sent to selected Codex App thread: thread_id=" +
            thread_id);
        return {RouteEnd::Replied, text};
      }
      // Submitted, but the script brought no text back: this becomes the reason that goes into the
      // log and into the final message if both captures fail.
      reason = "消息已发送到 Codex，正在从会话文件读取回复";
    } else {
      std::string error = text_field(v, "error");
      if (error.empty()) error = "Codex App 注入失败";
      // The script error taken to mean that nothing was typed, so the CLI may send the prompt. Any
      // other error leaves that open.
      if (error.find("未找到 Codex 输入框") != std::string::npos)
        return {RouteEnd::NotDelivered, error};
      reason = error;
    }
  }
  log_warn(
      "[mobile-control][codex-app] 消息可能已送达但回复未捕获，改从会话文件捕获（不重发）: "
      "thread_id=" +
      thread_id + ", error=" + reason);
  return capture_codex_app_reply(thread_id, *port, baseline, reason, *before, t);
}

RouteEnd cli_route(const std::string& thread_id, const std::string& prompt, const std::string& cwd,
                   const DeliveryTimings& given) {
  const std::string text = trim(prompt);
  if (text.empty()) return {RouteEnd::Failed, kEmptyPrompt};
  auto cli = codex_toolbox::find_codex_cli();
  if (!cli) return {RouteEnd::Failed, cli.error()};
  // Process id and a new UUID keep runs at the same time from sharing a reply file.
  const std::filesystem::path reply_file =
      temp_folder() / ("lumenhold-codex-reply-" + std::to_string(platform::process_id()) + "-" +
                       foundation::new_uuid_v4() + ".txt");
  // To be called on each way out once the child has started. The error_code form keeps a file the
  // CLI never wrote from raising an exception.
  auto drop_reply_file = [&] {
    std::error_code ec;
    std::filesystem::remove(reply_file, ec);
  };
  std::vector<std::string> argv = codex_toolbox::command_for_program(*cli).argv;
  for (auto& a : cli_arguments(thread_id, reply_file.string())) argv.push_back(std::move(a));

  auto child = platform::PipedChild::start(argv, child_folder(cwd));
  if (!child)
    return {RouteEnd::Failed,
            "启动 Codex CLI 失败(" + foundation::path_text(*cli) + "): " + child.error()};
  const DeliveryTimings t = with_real_clock(given);
  std::string out, err;
  // Both pipes are drained while the child runs, starting before the prompt is written. A child
  // blocked on a full pipe would neither read its input nor exit.
  std::thread out_reader([fd = child->take_stdout(), &out] { out = platform::read_fd_to_end(fd); });
  std::thread err_reader([fd = child->take_stderr(), &err] { err = platform::read_fd_to_end(fd); });
  // A run left going on a partial prompt must not go on alone.
  auto abandon = [&](std::string message) {
    // Killing comes first, because the readers return only when the pipes reach their end. They
    // must be joined before this function returns, since they write into its locals and destroying
    // a joinable thread ends the program.
    child->kill_group(t.kill_grace);
    out_reader.join();
    err_reader.join();
    drop_reply_file();
    return RouteEnd{RouteEnd::Failed, std::move(message)};
  };
  // Closing the input marks the end of the prompt for the CLI, which was told by "-" to read it
  // from there.
  if (auto written = child->write_stdin_and_close(text); !written)
    return abandon("写入 Codex CLI prompt 失败: " + written.error());

  const milliseconds deadline = t.now() + t.cli;
  int status = 0;
  for (;;) {
    // Three results: an error, an empty value while the child still runs, and the status once it
    // has ended.
    auto state = child->try_wait();
    if (!state) return abandon("等待 Codex CLI 失败: " + state.error());
    if (state->has_value()) {
      status = **state;
      break;
    }
    if (t.now() > deadline) return abandon("Codex CLI 执行超时（5分钟），已强制终止");
    t.sleep(t.cli_poll);
  }
  // The child's exit does not mean its output has been read; out and err may be used only after
  // these joins.
  out_reader.join();
  err_reader.join();

  std::string reply;
  // The reply file is preferred. Standard output stands in when the file cannot be read or is not
  // valid UTF-8, and again further down when the file was blank.
  if (auto file = foundation::read_text_file(reply_file); file && foundation::is_valid_utf8(*file))
    reply = trim(*file);
  else
    reply = trim(foundation::to_valid_utf8(out));
  drop_reply_file();
  const std::string out_text = trim(foundation::to_valid_utf8(out));
  // A non-zero status outweighs any reply text. The cause is taken from standard error, or from
  // standard output when that is blank.
  if (status != 0) {
    std::string cause = trim(foundation::to_valid_utf8(err));
    if (cause.empty()) cause = out_text;
    return {RouteEnd::Failed, "Codex CLI 执行失败: " + cause};
  }
  if (reply.empty()) reply = out_text;
  if (reply.empty()) return {RouteEnd::Failed, "Codex CLI 没有返回回复"};
  log_info("[mobile-control][codex-cli] reply produced via CLI resume: thread_id=" + thread_id);
  return {RouteEnd::Replied, reply};
}

// Example: the channel is connected but its send fails, so the app is tried; its input box is
// missing, so the CLI runs, and its reply is returned. Had the channel timed out after sending,
// the error would have been returned with no further route tried.
Result<std::string> deliver_prompt(ControlChannel& control, const std::string& thread_id,
                                   const std::string& prompt, const std::string& cwd) {
  if (control.connected().load()) {
    RouteEnd channel = protocol_route(control, thread_id, prompt);
    if (channel.kind == RouteEnd::Replied) return channel.text;
    if (channel.kind == RouteEnd::Failed) return Err(channel.text);
    log_warn("[mobile-control][smart-control] 协议通道转发失败，改用兼容路径: thread_id=" +
             thread_id + ", error=" + channel.text);
  }
  // The baseline is read here, after the channel route and before the app is touched, so what the
  // app writes from now on counts as new.
  RouteEnd app = desktop_app_route(control, thread_id, prompt, session_reply_baseline(thread_id));
  if (app.kind == RouteEnd::Replied) return app.text;
  if (app.kind == RouteEnd::Failed) return Err(app.text);
  log_warn("[mobile-control][codex-app] 消息未能送入 App，改用后台 CLI 续接同一会话: thread_id=" +
           thread_id + ", error=" + app.text);
  RouteEnd cli = cli_route(thread_id, prompt, cwd, control.delivery_timings());
  if (cli.kind == RouteEnd::Replied) return cli.text;
  // Both texts are joined, since the app's reason for not taking the prompt would otherwise be
  // found only in the log.
  return Err("Codex App 注入失败（" + app.text + "）；后台 CLI 续接同一会话也失败（" + cli.text +
             "）");
}

}  // namespace lumenhold::smart_control
