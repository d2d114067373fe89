/*
 * Sends one request to an outside host and sorts what happened into a FetchKind. fetch_outside
 * checks the URL, lets a BoundedSink record the head, the body and any refusal while the client
 * runs, and then reads those records together with the client's own result. The repository search
 * builds on this: it makes a client, fetches, turns each kind into an error text and parses the
 * body.
 */
#include "net/outside_fetch.h"

#include <cctype>
#include <string_view>

#include "foundation/text.h"
#include "net/http_status.h"
#include "net/outside_hosts.h"

namespace lumenhold::net {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, so bytes above 127 must go through
  // unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool looks_like_html(std::string_view body) {
  body = foundation::strip_utf8_bom(body);
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front())) != 0)
    body.remove_prefix(1);
  // Nine bytes are the length of "<!doctype", the longer of the two openings, so the rest of a
  // large body is not copied.
  const std::string head = lower(body.substr(0, 9));
  return head.rfind("<!doctype", 0) == 0 || head.rfind("<html", 0) == 0;
}

constexpr const char* kHtmlAnswer = "the answer is an HTML page";
// fetch_outside recognises an oversized answer by comparing this pointer, not its text, so
// on_over_limit must store this very constant.
constexpr const char* kTooLarge = "the answer is too large";

// Keeps a reference to the limits, which must outlive the sink.
class BoundedSink final : public ResponseSink {
 public:
  explicit BoundedSink(const FetchLimits& limits) : limits_(limits) {}

  bool on_head(const HttpResponseHead& head) override {
    // Both are recorded before any return, because fetch_outside needs them afterwards to tell a
    // declined answer from no answer at all.
    got_head = true;
    status = head.status;
    if (status < 200 || status > 299) return false;
    if (limits_.refuse_html) {
      const std::string type = lower(head.header("content-type").value_or(""));
      // A prefix match, so "text/html; charset=utf-8" is refused too.
      if (type.rfind("text/html", 0) == 0) return refuse(kHtmlAnswer);
    }
    return true;
  }

  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  void on_over_limit() override { refused = kTooLarge; }

  bool refuse(const char* why) {
    refused = why;
    return false;
  }

  bool got_head = false;
  const char* refused = nullptr;
  long status = 0;
  std::string body;

 private:
  const FetchLimits& limits_;
};

}  // namespace

Result<HttpClient> outside_client(std::uint64_t timeout_secs) {
  auto client = net::build_http_client(timeout_secs);
  // fetch_outside checks only the first URL; this filter applies the same rule to the addresses an
  // answer redirects to.
  if (client)
    client->set_redirect_filter(
        [](const std::string& url) { return net::is_allowed_outside_url(url); });
  return client;
}

Fetched fetch_outside(HttpClient& client, const std::string& url, const FetchLimits& limits) {
  Fetched out;
  if (!net::is_allowed_outside_url(url)) {
    out.kind = FetchKind::kNotAllowed;
    return out;
  }
  HttpRequest request;
  request.url = url;
  request.body_limit = limits.max_body;
  BoundedSink sink(limits);
  auto head = client.send(request, sink);
  out.status = sink.status;
  // The order matters. The sink's own refusal and a status outside 2xx are tested before the
  // client's failure, so a 404 whose body was declined stays kStatus even if send reports an
  // error. Only a 2xx answer that broke off reaches kReadFailed.
  if (sink.refused) {
    out.kind = FetchKind::kRefused;
    out.error =
        Err(sink.refused == kTooLarge ? ErrorKind::kTooLarge : ErrorKind::kBadReply, sink.refused);
  } else if (!sink.got_head) {
    out.kind = FetchKind::kRequestFailed;
    out.error = head ? Err(ErrorKind::kCutReply, "no response") : head.failure();
  } else if (sink.status < 200 || sink.status > 299) {
    out.kind = FetchKind::kStatus;
  } else if (!head) {
    out.kind = FetchKind::kReadFailed;
    out.error = head.failure();
  } else if (limits.refuse_html && looks_like_html(sink.body)) {
    out.kind = FetchKind::kRefused;
    out.error = Err(ErrorKind::kBadReply, kHtmlAnswer);
  } else {
    out.kind = FetchKind::kOk;
    out.body = std::move(sink.body);
  }
  return out;
}

Result<foundation::Json> search_github_repositories(std::string_view terms) {
  constexpr std::uint64_t kSearchTimeoutSecs = 15;
  constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;
  auto client = outside_client(kSearchTimeoutSecs);
  if (!client) return std::move(client).take_error();
  // `terms` goes into the query unescaped, so the caller must have encoded it: a raw "&" would
  // start a new parameter.
  const std::string url = outside_host_url(OutsideHost::kGithubApi) +
                          "/search/repositories?q=" + std::string(terms) +
                          "&sort=stars&per_page=20";
  const auto got = fetch_outside(*client, url, {kMaxAnswerBytes, false});
  switch (got.kind) {
    case FetchKind::kOk:
      break;
    case FetchKind::kStatus:
      return Err("GitHub API returned " + http_status_text(got.status));
    // With refuse_html false the sink refuses only on size, so this text fits every refusal that
    // can arrive here.
    case FetchKind::kRefused:
      return Err("GitHub API error: response too large");
    case FetchKind::kNotAllowed:
      return Err("GitHub API error: address not allowed");
    // Left are kRequestFailed and kReadFailed, the kinds that carry a failure in `error` worth
    // describing.
    default:
      return got.error.reworded("GitHub API error: " + describe_send_failure(got.error));
  }
  auto doc = foundation::parse_json(got.body);
  if (!doc) return Err("JSON parse error: " + doc.error());
  return doc;
}

}  // namespace lumenhold::net
