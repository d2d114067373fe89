/*
 * Serves the page over loopback HTTP and carries its command calls, events and path prompts. Each
 * request is first judged on its head alone, by caller, method and token, and then routed by path.
 * Command bodies are parsed on a server thread, or on the parser thread when large, and the call
 * is posted to the UI loop; the reply is sent from whatever thread completes it. Open event
 * streams and pending prompts share one mutex, which lets a new page catch up on prompts and lets
 * a thread waiting for a path be released. Shutdown follows a fixed order, because these threads
 * all use the same state.
 */
#include "shell/serve_host.h"

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/signal_set.hpp>

#include "foundation/ascii.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "net/http_server.h"
#include "net/loopback_guard.h"
#include "platform/known_folders.h"
#include "platform/random.h"
#include "shell/asset_table.h"
#include "shell/internal/path_answer.h"
#include "shell/internal/serve_bridge_js.h"
#include "shell/ui_loop.h"

namespace lumenhold::shell {
namespace {

namespace asio = boost::asio;
using net::ExchangePtr;
using net::HttpAnswer;
using net::HttpRequestHead;

constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// One page needs a handful; idle ones make room for new ones past this.
constexpr std::size_t kMaxConnections = 128;
// A page that stops reading its event stream is dropped past this backlog.
constexpr std::size_t kMaxQueuedEventBytes = 4 * 1024 * 1024;
constexpr std::string_view kInvoke = "/api/invoke/";
constexpr std::string_view kEvents = "/api/events";
constexpr std::string_view kPathPrompt = "/api/path-prompt/";
constexpr std::string_view kListen = "/api/listen";
// A page listens to a handful of events.
constexpr std::size_t kMaxListenBytes = 16 * 1024;
constexpr std::size_t kMaxListenedEvents = 64;
constexpr std::size_t kMaxEventNameBytes = 128;
// A typed path is short; anything longer is no answer.
constexpr std::size_t kMaxPathAnswerBytes = 64 * 1024;
// Command bodies past this are parsed on a thread of their own, so a large
// one never holds a server thread (nor the signals handled there).
constexpr std::size_t kInlineParseBytes = 64 * 1024;

// The first part with a matching name wins. In "a=1&token=x%20y" the value for "token" is "x y"; a
// bare "token" gives an empty string, which differs from nullopt for an absent name. Only the
// value is decoded, so an escaped name doesn't match.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const std::size_t eq = part.find('=');
    if (part.substr(0, eq) == name) {
      return percent_decode(eq == std::string_view::npos ? "" : part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

HttpAnswer plain_answer(unsigned status, std::string body = {}) {
  return HttpAnswer{status,
                    {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}},
                    std::move(body)};
}

std::string event_frame(std::string_view event, std::string_view payload_json) {
  // Event names are the program's own; payloads are compact JSON (no raw line
  // breaks), so each fits on one line.
  std::string frame = "event: ";
  frame += event;
  frame += "\ndata: ";
  frame += payload_json;
  frame += "\n\n";
  return frame;
}

std::string path_prompt_frame(std::uint64_t id, const commands::PathRequest& request) {
  foundation::OrderedJson payload = foundation::OrderedJson::object();
  // Sent as text because the same string is the key in the prompts map and the end of the path the
  // page posts its answer to.
  payload["id"] = std::to_string(id);
  payload["kind"] = request.kind == commands::PathRequest::Kind::kFolder ? "folder" : "file";
  foundation::OrderedJson filters = foundation::OrderedJson::array();
  if (!request.filter_name.empty()) {
    filters.push_back({{"name", request.filter_name}, {"extensions", request.extensions}});
  }
  payload["filters"] = std::move(filters);
  return event_frame(kPathPromptEvent, foundation::to_compact_json(payload));
}

// The bridge script of the serve host, for `version`.
std::string serve_bridge_script(std::string_view version) {
  std::string script(internal::kServeBridgeTemplate);
  static constexpr std::string_view kMark = "@LH_APP_VERSION@";
  if (const std::size_t at = script.find(kMark); at != std::string::npos) {
    script.replace(at, kMark.size(), version);
  }
  return script;
}

}  // namespace

Result<ServeAddress> parse_serve_address(std::string_view text) {
  const auto bad = [&] {
    return Err("LUMENHOLD_SERVE must be a loopback address and port, such as 127.0.0.1:0: " +
               std::string(text));
  };
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return bad();
  const std::string host(text.substr(0, colon));
  const std::string_view port_text = text.substr(colon + 1);
  unsigned long port = 0;
  for (char c : port_text) {
    // The range test before each step stops a long run of digits from overflowing: "999999" has
    // reached 99999 when the sixth digit is looked at, and is refused there. A five-digit value
    // such as 70000 gets through the loop and is caught by the test after it. Port 0 is allowed
    // and leaves the choice to the system.
    if (c < '0' || c > '9' || port > 65535) return bad();
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port > 65535) return bad();
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  // The host must be spelled just as the address prints, because this text goes unchanged into the
  // origin and the caller guard.
  if (ec || !address.is_loopback() || address.to_string() != host) return bad();
  return ServeAddress{host, static_cast<std::uint16_t>(port)};
}

std::optional<std::string> take_serve_token_from_environment() {
  auto token = platform::take_env_var(kServeTokenVariable);
  // A variable that is set but empty counts as none, so serve_token_or_new makes a token instead
  // of using an empty one.
  if (token && token->empty()) return std::nullopt;
  return token;
}

std::string serve_token_or_new(const std::optional<std::string>& fixed) {
  if (fixed) return *fixed;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two hex digits, high half first: 0xa7 gives "a7". The 32 random bytes make a
  // token of 64 characters, which needs no escaping in a URL.
  for (std::uint8_t b : platform::random_bytes(32)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string with_bridge_script(std::string_view html) {
  const std::string tag = "<script src=\"" + std::string(kServeBridgePath) + "\"></script>";
  // The search runs on a lower-cased copy, and the position found is used in the original; this
  // works because lowering ASCII letters keeps the length.
  const std::string low = foundation::ascii_lower(html);
  std::size_t at = std::string::npos;
  for (std::size_t pos = low.find("<script"); pos != std::string::npos;
       pos = low.find("<script", pos + 1)) {
    const std::size_t next = pos + 7;
    // The character after the name must end it, so a tag such as "<scripted>" is passed over.
    // Going before the first real script makes the bridge run ahead of the page's own inline and
    // classic scripts; without one it goes before "</head>", or else at the very start.
    if (next < low.size() && (low[next] == '>' || foundation::is_ascii_space(low[next]))) {
      at = pos;
      break;
    }
  }
  if (at == std::string::npos) at = low.find("</head>");
  if (at == std::string::npos) at = 0;
  std::string out(html);
  out.insert(at, tag);
  return out;
}

// One program-side dialog waiting for the page's answer. Outside the unnamed
// namespace: the host's state, which has external linkage, holds it.
struct ServePathPrompt : internal::PathAnswer {
  std::string frame;  // the event that asks for it, sent again to new pages
};

// State shared by the server's threads, the parser thread, the UI loop and callers of ask_path.
// The streams, the prompts, next_prompt and stopping are guarded by clients_mutex; guard is
// written once and published through guard_ready. Server callbacks hold a plain reference to this
// object, so the server must have stopped before it goes.
struct ServeHost::Impl {
  Impl(ServeHost& o, ServeAddress a, std::string t, const ApplicationContext& c)
      : owner(o),
        address(std::move(a)),
        token(std::move(t)),
        context(c),
        bridge(serve_bridge_script(c.identity.version)) {}

  ServeHost& owner;
  ServeAddress address;
  const std::string token;
  const ApplicationContext& context;
  const std::string bridge;
  CommandHandler handler;
  UiLoop ui;
  // Parses large command bodies, one at a time, while it runs.
  UiLoop parser;
  std::thread parser_thread;
  std::uint16_t port = 0;
  std::optional<std::chrono::milliseconds> head_timeout;  // the server's default when unset
  // Set once the port is known, before anyone can know it.
  std::optional<net::LoopbackGuard> guard;
  std::atomic<bool> guard_ready{false};

  std::mutex clients_mutex;
  std::set<net::ExchangePtr> clients;  // open event streams

  // Program-side dialogs the page is asked to answer, by id; under
  // clients_mutex, so a page that connects gets every open one.
  std::map<std::string, std::shared_ptr<ServePathPrompt>> prompts;
  std::uint64_t next_prompt = 1;
  bool stopping = false;

  // Last: its threads stop first.
  std::unique_ptr<net::HttpServer> server;
  // Lives on the server's io_context, so it is declared after the server and therefore destroyed
  // before it.
  std::optional<asio::signal_set> signals;

  std::string origin() const { return "http://" + address.host + ":" + std::to_string(port); }

  std::optional<HttpAnswer> check_head(const HttpRequestHead& head) const;
  void handle(const ExchangePtr& ex);
  bool bearer_ok(const HttpRequestHead& head) const;
  bool events_token_ok(const HttpRequestHead& head) const;
  void invoke(const ExchangePtr& ex, std::string name);
  void parse_and_run(const ExchangePtr& ex, std::string name);
  void open_events(const ExchangePtr& ex);
  void answer_prompt(const ExchangePtr& ex, const std::string& id);
  void take_listen(const ExchangePtr& ex);
  Result<std::optional<std::string>> ask_path(const commands::PathRequest& request);
  void cancel_prompts_locked();
  void serve_asset(const ExchangePtr& ex, std::string_view path);
  void broadcast(const std::string& frame);
};

bool ServeHost::Impl::bearer_ok(const HttpRequestHead& head) const {
  const auto given = net::bearer_credentials(head.header("authorization"));
  return given && net::secret_matches(*given, token);
}

bool ServeHost::Impl::events_token_ok(const HttpRequestHead& head) const {
  const std::string_view target = head.target;
  const std::size_t question = target.find('?');
  // A browser's EventSource can't set an Authorization header, so the stream also takes the token
  // from the query. When the query has a token, that one alone decides; the header is tried only
  // when there is none.
  if (question == std::string_view::npos) return bearer_ok(head);
  const auto given = query_value(target.substr(question + 1), "token");
  return given ? net::secret_matches(*given, token) : bearer_ok(head);
}

// Everything that can refuse a request is decided here, on its head, before
// any of its body is read.
std::optional<HttpAnswer> ServeHost::Impl::check_head(const HttpRequestHead& head) const {
  // The server accepts connections before load_page has learned the port and built the guard, so
  // requests in that gap get 403. The acquire load pairs with the release store there: whoever
  // sees true also sees the finished guard.
  if (!guard_ready.load(std::memory_order_acquire) ||
      !guard->caller_allowed(head.header("host"), head.header("origin")))
    return plain_answer(403, "Forbidden");
  const std::string_view path = head.path();
  if (path.starts_with(kInvoke)) {
    if (head.method != "POST") return plain_answer(405);
    if (!bearer_ok(head)) return plain_answer(401, "Unauthorized");
    return std::nullopt;
  }
  if (path == kEvents) {
    if (head.method != "GET") return plain_answer(405);
    if (!events_token_ok(head)) return plain_answer(401, "Unauthorized");
    return std::nullopt;
  }
  if (path.starts_with(kPathPrompt)) {
    if (head.method != "POST") return plain_answer(405);
    if (!bearer_ok(head)) return plain_answer(401, "Unauthorized");
    return std::nullopt;
  }
  if (path == kListen) {
    if (head.method != "POST") return plain_answer(405);
    if (!bearer_ok(head)) return plain_answer(401, "Unauthorized");
    // The size limit is judged on the head, so a body that doesn't declare its length is refused
    // with 411.
    if (!head.content_length) return plain_answer(411);
    if (*head.content_length > kMaxListenBytes) return plain_answer(413);
    return std::nullopt;
  }
  // Unknown paths under /api end here, so they can't fall through to the assets, which are served
  // without a token.
  if (path.starts_with("/api/") || path == "/api") return plain_answer(404);
  if (head.method != "GET" && head.method != "HEAD") return plain_answer(405);
  return std::nullopt;
}

void ServeHost::Impl::handle(const ExchangePtr& ex) {
  const std::string_view path = ex->head().path();
  // The prefix is matched on the raw path and only the rest is decoded, so an escaped slash in a
  // command name can't change the route.
  if (path.starts_with(kInvoke)) return invoke(ex, percent_decode(path.substr(kInvoke.size())));
  if (path == kEvents) return open_events(ex);
  if (path == kListen) return take_listen(ex);
  if (path.starts_with(kPathPrompt)) {
    return answer_prompt(ex, percent_decode(path.substr(kPathPrompt.size())));
  }
  serve_asset(ex, path);
}

void ServeHost::Impl::invoke(const ExchangePtr& ex, std::string name) {
  // A body of exactly 65536 bytes is still parsed here; one byte more goes to the parser thread.
  // If that thread couldn't be started it isn't joinable, and large bodies are parsed here as
  // well.
  if (ex->body().size() > kInlineParseBytes && parser_thread.joinable()) {
    parser.post(
        [this, ex, name = std::move(name)]() mutable { parse_and_run(ex, std::move(name)); });
    return;
  }
  parse_and_run(ex, std::move(name));
}

void ServeHost::Impl::parse_and_run(const ExchangePtr& ex, std::string name) {
  commands::Payload args = foundation::OrderedJson::object();
  if (!ex->body().empty()) {
    auto parsed = foundation::parse_ordered_json(ex->body());
    if (parsed) {
      args = std::move(*parsed);
    } else {
      // Text that isn't JSON is not refused here: the command gets the raw bytes together with the
      // parse error. An empty body leaves the empty object set above.
      args = commands::RawBytes{ex->body(), parsed.error()};
    }
  }
  // Completed on whichever thread the command ends.
  commands::ReplyChannel reply([ex](commands::Reply r) {
    ex->respond(HttpAnswer{200,
                           {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                           commands::reply_answer_json(r)});
  });
  auto call = std::make_shared<commands::CommandCall>(
      commands::CommandCall{std::move(name), std::move(args), std::move(reply)});
  ui.post([this, call] {
    if (handler) {
      handler(*call);
    } else {
      call->reply.reject(commands::command_not_found(call->name));
    }
  });
}

void ServeHost::Impl::open_events(const ExchangePtr& ex) {
  {
    // The page may learn the stream is open from its head alone; by then the
    // stream must already be one that events go to.
    std::lock_guard lock(clients_mutex);
    ex->begin_stream(200,
                     {{"Content-Type", "text/event-stream"},
                      {"Cache-Control", "no-store"},
                      {"X-Accel-Buffering", "no"}},
                     net::StreamFraming::kUntilClose);
    // Lines that begin with a colon are comments in an event stream, so the page sees no event
    // from this.
    ex->write(": connected\n\n");
    clients.insert(ex);
    // Prompts opened before this page connected are sent again. One added just before this lock
    // was taken may also arrive by its own broadcast, so the page can get the same id twice.
    for (const auto& [id, prompt] : prompts) ex->write(prompt->frame);
  }
  // The callback takes clients_mutex, so it is registered after the block above has released it.
  // It holds the exchange weakly, since a strong pointer kept inside the exchange would keep it
  // alive for good.
  ex->on_gone([this, weak = std::weak_ptr<net::HttpExchange>(ex)] {
    if (auto gone = weak.lock()) {
      std::lock_guard lock(clients_mutex);
      clients.erase(gone);
      // Nobody is left to answer.
      if (clients.empty()) cancel_prompts_locked();
    }
  });
  // A page that went away is told from one that only stopped sending by
  // the reset a comment line provokes.
  ex->on_sending_done([weak = std::weak_ptr<net::HttpExchange>(ex)] {
    if (auto stream = weak.lock()) stream->write(":\n\n");
  });
}

// The caller holds clients_mutex. Entries stay in the map, because each waiting ask_path erases
// its own; a prompt that already has an answer keeps it, as finish takes only the first.
void ServeHost::Impl::cancel_prompts_locked() {
  for (const auto& [id, prompt] : prompts) prompt->finish(std::nullopt);
}

// Blocks the calling thread until a page answers, the last stream goes or the host shuts down. It
// must not run on the UI thread, which would stop the event loop meanwhile.
Result<std::optional<std::string>> ServeHost::Impl::ask_path(const commands::PathRequest& request) {
  auto prompt = std::make_shared<ServePathPrompt>();
  std::string id;
  {
    std::lock_guard lock(clients_mutex);
    // Shutdown counts as a cancel, not as an error. Testing this under the lock that adds the
    // prompt leaves no gap: either stopping is seen here, or shutdown finds the prompt in the map
    // and ends it.
    if (stopping) return std::optional<std::string>();
    if (clients.empty()) return Err("没有打开的页面，无法选择路径");
    id = std::to_string(next_prompt);
    prompt->frame = path_prompt_frame(next_prompt++, request);
    prompts.emplace(id, prompt);
  }
  broadcast(prompt->frame);
  // Waits without clients_mutex, which answer_prompt and the callback for a lost stream both need
  // before they can end the wait.
  std::optional<std::string> path = prompt->wait();
  {
    std::lock_guard lock(clients_mutex);
    prompts.erase(id);
  }
  // Other pages showing the same prompt close it.
  broadcast(event_frame(kPathPromptDoneEvent, foundation::to_compact_json({{"id", id}})));
  return path;
}

// Body {"path": text} or {"path": null} (cancelled).
void ServeHost::Impl::answer_prompt(const ExchangePtr& ex, const std::string& id) {
  if (ex->body().size() > kMaxPathAnswerBytes) return ex->respond(plain_answer(413));
  auto parsed = foundation::parse_ordered_json(ex->body());
  if (!parsed || !parsed->is_object() || !parsed->contains("path") ||
      !((*parsed)["path"].is_string() || (*parsed)["path"].is_null())) {
    return ex->respond(plain_answer(400, "expected {\"path\": text or null}"));
  }
  std::shared_ptr<ServePathPrompt> prompt;
  {
    std::lock_guard lock(clients_mutex);
    // Copies the shared pointer out, so the prompt stays valid after the lock is released even if
    // ask_path erases it meanwhile.
    if (auto it = prompts.find(id); it != prompts.end()) prompt = it->second;
  }
  if (!prompt) return ex->respond(plain_answer(404, "no such prompt"));
  const auto& value = (*parsed)["path"];
  // When two pages answer the same prompt, the first answer is used; the second is dropped by
  // finish, yet its sender still gets ok while the prompt is in the map.
  prompt->finish(value.is_string() ? std::optional<std::string>(value.get<std::string>())
                                   : std::nullopt);
  ex->respond(HttpAnswer{200,
                         {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                         R"({"ok":true})"});
}

// Body {"events": [name, ...]}: the events a page now listens to, sent by its
// bridge once its event stream is open.
void ServeHost::Impl::take_listen(const ExchangePtr& ex) {
  auto parsed = foundation::parse_ordered_json(ex->body());
  const auto bad = [&] { ex->respond(plain_answer(400, "expected {\"events\": [names]}")); };
  if (!parsed || !parsed->is_object() || !parsed->contains("events")) return bad();
  const auto& events = (*parsed)["events"];
  if (!events.is_array() || events.size() > kMaxListenedEvents) return bad();
  // The whole list is checked before any name is announced, so one bad entry at the end means that
  // none of them takes effect.
  std::vector<std::string> names;
  for (const auto& event : events) {
    if (!event.is_string() || event.get_ref<const std::string&>().size() > kMaxEventNameBytes)
      return bad();
    names.push_back(event.get<std::string>());
  }
  // On the UI thread, as the window host does it: what this releases (a link's
  // preview reads the stores) must not hold a server thread. Whatever it
  // releases has gone out to the streams before the answer.
  ui.post([this, ex, names = std::move(names)] {
    for (const std::string& name : names) owner.page_listens(name);
    ex->respond(HttpAnswer{200,
                           {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                           R"({"ok":true})"});
  });
}

void ServeHost::Impl::serve_asset(const ExchangePtr& ex, std::string_view path) {
  HttpAnswer res;
  if (path == kServeBridgePath) {
    res.headers.emplace_back("Content-Type", "text/javascript");
    res.body = bridge;
  } else {
    const std::string self = origin();
    auto asset = context.assets.answer(path, PolicyOrigins{self, self});
    if (!asset) return ex->respond(plain_answer(404));
    res.headers.emplace_back("Content-Type", asset->content_type);
    // Only an asset that comes with a content security policy gets the bridge's script tag; the
    // others go out unchanged.
    if (asset->content_security_policy) {
      res.headers.emplace_back("Content-Security-Policy", *asset->content_security_policy);
      res.body = with_bridge_script(asset->body);
    } else {
      res.body = std::move(asset->body);
    }
  }
  res.headers.emplace_back("Cache-Control", "no-store");
  res.headers.emplace_back("X-Content-Type-Options", "nosniff");
  ex->respond(std::move(res));
}

void ServeHost::Impl::broadcast(const std::string& frame) {
  std::vector<ExchangePtr> dropped;
  {
    std::lock_guard lock(clients_mutex);
    for (auto it = clients.begin(); it != clients.end();) {
      // The backlog is measured before the write, so a stream at exactly 4 MiB still gets this
      // frame and is dropped at the next one if it hasn't caught up.
      if ((*it)->gone() || (*it)->queued_bytes() > kMaxQueuedEventBytes) {
        dropped.push_back(*it);
        it = clients.erase(it);
        continue;
      }
      (*it)->write(frame);
      ++it;
    }
  }
  // Aborted after the lock is released, because the callback for a lost stream locks clients_mutex
  // and a std::mutex can't be locked twice by one thread.
  for (auto& ex : dropped) ex->abort();
}

ServeHost::ServeHost(ServeAddress address, std::string token, const ApplicationContext& context)
    : impl_(std::make_unique<Impl>(*this, std::move(address), std::move(token), context)) {}

// shutdown may have run already; then the signal set and server are empty and the parser thread
// isn't joinable, so those steps are passed over.
ServeHost::~ServeHost() { shutdown(); }

void ServeHost::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

void ServeHost::set_head_timeout_for_tests(std::chrono::milliseconds timeout) {
  impl_->head_timeout = timeout;
}

Status ServeHost::load_page() {
  Impl& m = *impl_;
  net::HttpServerOptions options;
  options.name = "serve";
  options.host = m.address.host;
  options.port = m.address.port;
  options.threads = 2;
  options.max_connections = kMaxConnections;
  if (m.head_timeout) options.head_timeout = *m.head_timeout;
  options.body_limit = kMaxBodyBytes;
  options.check_head = [&m](const HttpRequestHead& head) { return m.check_head(head); };
  options.handle = [&m](ExchangePtr ex) { m.handle(ex); };
  options.refusal = [](unsigned status, std::string_view reason) {
    return plain_answer(status, std::string(reason));
  };
  auto server = net::HttpServer::start(std::move(options));
  if (!server)
    return Err("cannot listen on " + m.address.host + ":" + std::to_string(m.address.port) + ": " +
               server.error());
  m.server = std::move(*server);
  // Read back from the server, since a configured port of 0 is replaced by the one the system
  // chose. The guard and the page's address both need the real number.
  m.port = m.server->port();
  m.guard.emplace(m.address.host, m.port, net::OriginRule::kOwnOrigin);
  m.guard_ready.store(true, std::memory_order_release);

  try {
    m.parser_thread = std::thread([&m] { m.parser.run(); });
  } catch (const std::system_error& e) {
    foundation::log_warn(std::string("[serve] 大请求体改在服务线程上解析：") + e.what());
  }

  // The wait completes on a server thread, not inside a signal handler, so it may call quit.
  // Cancelling it in shutdown completes it with an error, which is told apart from a real signal
  // by ec.
  m.signals.emplace(m.server->io_context(), SIGINT, SIGTERM);
  m.signals->async_wait([&m](const boost::system::error_code& ec, int) {
    if (!ec) m.ui.quit(0);
  });
  return Ok();
}

void ServeHost::page_ready() {
  const std::string line = "Lumenhold UI: " + page_url();
  std::fputs((line + "\n").c_str(), stdout);
  // Output to a pipe is buffered, so without the flush a program that started this one could wait
  // for the address indefinitely.
  std::fflush(stdout);
  foundation::log_info("[startup] " + line);
}

void ServeHost::emit_event(std::string_view event, std::string payload_json) {
  impl_->broadcast(event_frame(event, payload_json));
}

void ServeHost::run_on_ui_thread(std::function<void()> task) { impl_->ui.post(std::move(task)); }

int ServeHost::run_event_loop() { return impl_->ui.run(); }

void ServeHost::quit(int exit_code) { impl_->ui.quit(exit_code); }

void ServeHost::shutdown() {
  Impl& m = *impl_;
  m.ui.quit(0);
  if (m.signals) {
    boost::system::error_code ignored;
    m.signals->cancel(ignored);
  }
  // The signal set goes before the io context it lives on; then the server
  // stops and joins its threads.
  m.signals.reset();
  m.server.reset();
  // After the server: no body comes in any more; one being parsed ends first.
  m.parser.quit(0);
  if (m.parser_thread.joinable()) m.parser_thread.join();
  // By now the server and parser threads are joined, so no new stream can open. Threads still
  // waiting in ask_path are released here, and later calls return at once because stopping is set
  // under the same lock.
  std::lock_guard lock(m.clients_mutex);
  m.clients.clear();
  m.stopping = true;
  m.cancel_prompts_locked();
}

Result<std::optional<std::string>> ServeHost::pick_path(const commands::PathRequest& request) {
  return impl_->ask_path(request);
}

std::string ServeHost::describe() const {
  return "无界面模式（serve host），页面地址 " + impl_->origin() + "/";
}

std::uint16_t ServeHost::port() const { return impl_->port; }

std::string ServeHost::origin() const { return impl_->origin(); }

// The token sits in the fragment, which browsers don't send to the server with the request.
std::string ServeHost::page_url() const { return impl_->origin() + "/#token=" + impl_->token; }

}  // namespace lumenhold::shell
