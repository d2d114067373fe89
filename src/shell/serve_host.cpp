#include "shell/serve_host.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <deque>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "foundation/ascii.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "platform/known_folders.h"
#include "platform/random.h"
#include "shell/asset_table.h"
#include "shell/internal/serve_bridge_js.h"
#include "shell/ui_loop.h"

namespace lumenhold::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// A page that stops reading its event stream is dropped past this backlog.
constexpr std::size_t kMaxQueuedEvents = 4096;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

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

Response plain_response(http::status status, const Request& req, std::string body = {}) {
  Response res{status, req.version()};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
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
    if (c < '0' || c > '9' || port > 65535) return bad();
    port = port * 10 + static_cast<unsigned long>(c - '0');
  }
  if (port > 65535) return bad();
  boost::system::error_code ec;
  const auto address = asio::ip::make_address_v4(host, ec);
  if (ec || !address.is_loopback() || address.to_string() != host) return bad();
  return ServeAddress{host, static_cast<std::uint16_t>(port)};
}

std::string serve_token_from_environment() {
  if (auto token = platform::env_var("LUMENHOLD_SERVE_TOKEN"); token && !token->empty()) {
    return *token;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : platform::random_bytes(32)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string serve_bridge_script(std::string_view version) {
  std::string script(internal::kServeBridgeTemplate);
  static constexpr std::string_view kMark = "@LH_APP_VERSION@";
  if (const std::size_t at = script.find(kMark); at != std::string::npos) {
    script.replace(at, kMark.size(), version);
  }
  return script;
}

std::string with_bridge_script(std::string_view html) {
  const std::string tag = "<script src=\"" + std::string(kServeBridgePath) + "\"></script>";
  const std::string low = foundation::ascii_lower(html);
  std::size_t at = std::string::npos;
  for (std::size_t pos = low.find("<script"); pos != std::string::npos;
       pos = low.find("<script", pos + 1)) {
    const std::size_t next = pos + 7;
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

struct ServeHost::Impl {
  class Session;
  class EventClient;

  Impl(ServeAddress a, std::string t, const ApplicationContext& c)
      : address(std::move(a)),
        token(std::move(t)),
        context(c),
        bridge(serve_bridge_script(c.identity.version)) {}

  // Declared first so every socket and handler below dies before it.
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::signal_set> signals;
  std::set<std::shared_ptr<EventClient>> clients;  // io thread only
  std::thread io_thread;

  ServeAddress address;
  const std::string token;
  const ApplicationContext& context;
  const std::string bridge;
  CommandHandler handler;
  UiLoop ui;
  std::uint16_t port = 0;
  std::vector<std::string> allowed_hosts;
  std::vector<std::string> allowed_origins;

  std::string origin() const { return "http://" + address.host + ":" + std::to_string(port); }

  void accept();
  void route(const std::shared_ptr<Session>& session, Request req);
  bool host_allowed(const Request& req) const;
  bool origin_allowed(const Request& req) const;
  bool bearer_ok(const Request& req) const;
  void invoke(const std::shared_ptr<Session>& session, const Request& req, std::string name);
  void serve_asset(const std::shared_ptr<Session>& session, const Request& req,
                   std::string_view path);
  void broadcast(const std::string& frame);
};

class ServeHost::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Impl& host) : socket_(std::move(socket)), host_(host) {}

  void read() {
    parser_.emplace();
    parser_->body_limit(kMaxBodyBytes);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) {
                         self->close();
                         return;
                       }
                       self->host_.route(self, self->parser_->release());
                     });
  }

  // io thread.
  void send(Response res) {
    auto shared = std::make_shared<Response>(std::move(res));
    http::async_write(socket_, *shared,
                      [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
                        if (ec || !shared->keep_alive()) {
                          self->close();
                          return;
                        }
                        self->read();
                      });
  }

  tcp::socket take_socket() { return std::move(socket_); }
  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  void close() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  tcp::socket socket_;
  Impl& host_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// One page's event stream; lives in Impl::clients until its socket fails.
class ServeHost::Impl::EventClient : public std::enable_shared_from_this<EventClient> {
 public:
  EventClient(tcp::socket socket, Impl& host) : socket_(std::move(socket)), host_(host) {}

  void start() {
    host_.clients.insert(shared_from_this());
    push(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nX-Accel-Buffering: no\r\n\r\n: connected\n\n");
    watch();
  }

  void push(std::string bytes) {
    if (closed_) return;
    if (queue_.size() >= kMaxQueuedEvents) {
      close();
      return;
    }
    queue_.push_back(std::move(bytes));
    if (!writing_) write_next();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    host_.clients.erase(shared_from_this());
  }

 private:
  void write_next() {
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(queue_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                          self->close();
                          return;
                        }
                        self->queue_.pop_front();
                        self->write_next();
                      });
  }

  // The page sends nothing more; a read ends only when it goes away.
  void watch() {
    socket_.async_read_some(asio::buffer(probe_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                self->close();
                                return;
                              }
                              self->watch();
                            });
  }

  tcp::socket socket_;
  Impl& host_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closed_ = false;
  char probe_[256];
};

void ServeHost::Impl::accept() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (!ec) std::make_shared<Session>(std::move(socket), *this)->read();
    accept();
  });
}

bool ServeHost::Impl::host_allowed(const Request& req) const {
  const auto it = req.find(http::field::host);
  if (it == req.end()) return false;
  const std::string host =
      foundation::ascii_lower(std::string_view(it->value().data(), it->value().size()));
  for (const auto& allowed : allowed_hosts) {
    if (host == allowed) return true;
  }
  return false;
}

bool ServeHost::Impl::origin_allowed(const Request& req) const {
  const auto it = req.find(http::field::origin);
  if (it == req.end()) return true;
  const std::string origin =
      foundation::ascii_lower(std::string_view(it->value().data(), it->value().size()));
  for (const auto& allowed : allowed_origins) {
    if (origin == allowed) return true;
  }
  return false;
}

bool ServeHost::Impl::bearer_ok(const Request& req) const {
  const auto it = req.find(http::field::authorization);
  if (it == req.end()) return false;
  const std::string_view value(it->value().data(), it->value().size());
  if (value.size() < 7 || foundation::ascii_lower(value.substr(0, 7)) != "bearer ") return false;
  return constant_time_equal(value.substr(7), token);
}

void ServeHost::Impl::route(const std::shared_ptr<Session>& session, Request req) {
  if (!host_allowed(req) || !origin_allowed(req)) {
    session->send(plain_response(http::status::forbidden, req, "Forbidden"));
    return;
  }
  const std::string_view target(req.target().data(), req.target().size());
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

  static constexpr std::string_view kInvoke = "/api/invoke/";
  if (starts_with(path, kInvoke)) {
    if (req.method() != http::verb::post) {
      session->send(plain_response(http::status::method_not_allowed, req));
    } else if (!bearer_ok(req)) {
      session->send(plain_response(http::status::unauthorized, req, "Unauthorized"));
    } else {
      invoke(session, req, percent_decode(path.substr(kInvoke.size())));
    }
    return;
  }
  if (path == "/api/events") {
    const auto given = query_value(query, "token");
    const bool authorised = given ? constant_time_equal(*given, token) : bearer_ok(req);
    if (req.method() != http::verb::get) {
      session->send(plain_response(http::status::method_not_allowed, req));
    } else if (!authorised) {
      session->send(plain_response(http::status::unauthorized, req, "Unauthorized"));
    } else {
      std::make_shared<EventClient>(session->take_socket(), *this)->start();
    }
    return;
  }
  if (starts_with(path, "/api/") || path == "/api") {
    session->send(plain_response(http::status::not_found, req));
    return;
  }
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    session->send(plain_response(http::status::method_not_allowed, req));
    return;
  }
  serve_asset(session, req, path);
}

void ServeHost::Impl::invoke(const std::shared_ptr<Session>& session, const Request& req,
                             std::string name) {
  commands::Payload args = foundation::OrderedJson::object();
  if (!req.body().empty()) {
    auto parsed = foundation::parse_ordered_json(req.body());
    if (parsed) {
      args = std::move(*parsed);
    } else {
      args = commands::RawBytes{req.body()};
    }
  }
  const unsigned version = req.version();
  const bool keep_alive = req.keep_alive();
  // Completed on whichever thread the command ends; the answer is written on
  // the io thread.
  commands::ReplyChannel reply([session, version, keep_alive](commands::Reply r) {
    asio::post(session->executor(), [session, version, keep_alive, r = std::move(r)] {
      Response res{http::status::ok, version};
      res.set(http::field::content_type, "application/json");
      res.set(http::field::cache_control, "no-store");
      res.keep_alive(keep_alive);
      res.body() = commands::reply_answer_json(r);
      res.prepare_payload();
      session->send(std::move(res));
    });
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

void ServeHost::Impl::serve_asset(const std::shared_ptr<Session>& session, const Request& req,
                                  std::string_view path) {
  Response res{http::status::ok, req.version()};
  res.keep_alive(req.keep_alive());
  if (path == kServeBridgePath) {
    res.set(http::field::content_type, "text/javascript");
    res.body() = bridge;
  } else {
    const std::string self = origin();
    auto asset = context.assets.answer(path, PolicyOrigins{self, self});
    if (!asset) {
      session->send(plain_response(http::status::not_found, req));
      return;
    }
    res.set(http::field::content_type, asset->content_type);
    if (asset->content_security_policy) {
      res.set("Content-Security-Policy", *asset->content_security_policy);
      res.body() = with_bridge_script(asset->body);
    } else {
      res.body() = std::move(asset->body);
    }
  }
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();
  session->send(std::move(res));
}

void ServeHost::Impl::broadcast(const std::string& frame) {
  // push may close a client, which leaves the set.
  const std::vector<std::shared_ptr<EventClient>> targets(clients.begin(), clients.end());
  for (const auto& client : targets) client->push(frame);
}

ServeHost::ServeHost(ServeAddress address, std::string token, const ApplicationContext& context)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(token), context)) {}

ServeHost::~ServeHost() { shutdown(); }

void ServeHost::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

Status ServeHost::load_page() {
  Impl& m = *impl_;
  try {
    const tcp::endpoint endpoint(asio::ip::make_address_v4(m.address.host), m.address.port);
    m.acceptor.emplace(m.io);
    m.acceptor->open(endpoint.protocol());
    m.acceptor->set_option(tcp::acceptor::reuse_address(true));
    m.acceptor->bind(endpoint);
    m.acceptor->listen();
    m.port = m.acceptor->local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    m.acceptor.reset();
    return Err("cannot listen on " + m.address.host + ":" + std::to_string(m.address.port) + ": " +
               e.code().message());
  }
  const std::string port = std::to_string(m.port);
  m.allowed_hosts = {m.address.host + ":" + port, "localhost:" + port};
  m.allowed_origins = {"http://" + m.address.host + ":" + port, "http://localhost:" + port};

  m.signals.emplace(m.io, SIGINT, SIGTERM);
  m.signals->async_wait([&m](const boost::system::error_code& ec, int) {
    if (!ec) m.ui.quit(0);
  });
  m.work.emplace(m.io.get_executor());
  m.accept();
  m.io_thread = std::thread([&m] {
    for (;;) {
      try {
        m.io.run();
        return;
      } catch (const std::exception& e) {
        // A handler that throws must not take the server down.
        foundation::log_error(std::string("[serve] 请求处理异常：") + e.what());
      }
    }
  });
  return Ok();
}

void ServeHost::page_ready() {
  const std::string line = "Lumenhold UI: " + page_url();
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  foundation::log_info("[startup] " + line);
}

void ServeHost::emit_event(std::string_view event, std::string payload_json) {
  Impl& m = *impl_;
  asio::post(m.io, [&m, frame = event_frame(event, payload_json)] { m.broadcast(frame); });
}

void ServeHost::run_on_ui_thread(std::function<void()> task) { impl_->ui.post(std::move(task)); }

int ServeHost::run_event_loop() { return impl_->ui.run(); }

void ServeHost::quit(int exit_code) { impl_->ui.quit(exit_code); }

void ServeHost::shutdown() {
  Impl& m = *impl_;
  m.ui.quit(0);
  if (m.io_thread.joinable()) {
    m.work.reset();
    m.io.stop();
    m.io_thread.join();
  }
  // The io thread is gone: nothing else touches these now.
  m.clients.clear();
  if (m.signals) {
    boost::system::error_code ignored;
    m.signals->cancel(ignored);
    m.signals.reset();
  }
  if (m.acceptor) {
    boost::system::error_code ignored;
    m.acceptor->close(ignored);
    m.acceptor.reset();
  }
}

std::string ServeHost::describe() const {
  return "无界面模式（serve host），页面地址 " + impl_->origin() + "/";
}

std::uint16_t ServeHost::port() const { return impl_->port; }

std::string ServeHost::origin() const { return impl_->origin(); }

std::string ServeHost::page_url() const { return impl_->origin() + "/#token=" + impl_->token; }

}  // namespace lumenhold::shell
