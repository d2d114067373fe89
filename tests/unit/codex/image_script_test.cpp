// The image skill's sh script against a one-shot images endpoint on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "codex/image_skill.h"
#include "foundation/json.h"
#include "platform/process.h"
#include "platform/user_env.h"
#include "unit/codex/codex_test_support.h"
#include "unit/support/waits.h"

namespace lumenhold::codex {
namespace {

namespace fs = std::filesystem;
using testing_support::CodexTest;

// Accepts one request on 127.0.0.1 (port 0), hands back what it read, and
// answers with `reply_body` as JSON.
class OneShotServer {
 public:
  // Listens before the worker starts, so a client may connect as soon as the constructor returns;
  // the system queues the connection until accept takes it.
  explicit OneShotServer(std::string reply_body) : reply_(std::move(reply_body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname reads back below, so parallel
    // tests do not collide.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    worker_ = std::thread([this] { serve(); });
  }
  // On Linux, shutting down the listening socket wakes an accept that is still waiting, so the
  // worker can end even when no client came. The join is needed because destroying a joinable
  // std::thread ends the process.
  ~OneShotServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (worker_.joinable()) worker_.join();
  }
  int port() const { return port_; }
  // What the server read; "" when no request came within the deadline.
  std::string request() {
    // Call this once per server: get() uses up the future, which must not be waited on again.
    if (request_future_.wait_for(testing::kEventDeadline) != std::future_status::ready) return "";
    return request_future_.get();
  }

 private:
  void serve() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) {
      // Fulfils the promise on this path too, so a waiting request() returns "" at once and not
      // after the full deadline.
      request_.set_value("");
      return;
    }
    std::string in;
    char buf[4096];
    while (true) {
      // A request may arrive in pieces, so completeness is tested before each read. With the blank
      // line at offset 100 and a Content-Length of 80, reading stops at 100 + 4 + 80 = 184 bytes.
      const auto head_end = in.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto cl = in.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". The search heeds case, and without that header
        // the body counts as empty.
        const std::size_t body = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
        if (in.size() >= head_end + 4 + body) break;
      }
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    const std::string out =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(reply_.size()) + "\r\nConnection: close\r\n\r\n" + reply_;
    (void)::send(c, out.data(), out.size(), 0);
    ::close(c);
    request_.set_value(in);
  }

  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::promise<std::string> request_;
  // Must stay below request_, since members are initialised in the order of their declaration and
  // this one is taken from the promise.
  std::future<std::string> request_future_ = request_.get_future();
  std::thread worker_;
};

class ImageScript : public CodexTest {
 protected:
  void SetUp() override {
    CodexTest::SetUp();
    lumenhold::testing::write_file(script_, image_skill_script());
  }
  // Gives the script's exit status, or -1 when run_bounded returns none. The proxy variables are
  // blanked so that settings of the machine cannot divert the request from the loopback server.
  int run(const std::vector<std::pair<std::string, std::string>>& env, const fs::path& out) const {
    std::vector<std::pair<std::string, std::string>> all = env;
    for (const char* proxy :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      all.emplace_back(proxy, "");
    }
    all.emplace_back("NO_PROXY", "127.0.0.1");
    // The quotes, line feed and tab in the prompt all need escaping in JSON, which makes the
    // script's own encoding part of the test.
    auto rc = platform::run_bounded({"sh", script_.string(), "--prompt", "a \"cat\"\nin\ta hat",
                                     "--output-path", out.string(), "--size", "1536x1024"},
                                    all, testing::kEventDeadline);
    return rc ? *rc : -1;
  }
  fs::path script_ = home_.root() / "generate-image.sh";
};

TEST_F(ImageScript, PostsThePromptAndSavesTheImage) {
  OneShotServer server(R"({"created":1,"data":[{"b64_json":"aGVsbG8gaW1hZ2U="}]})");
  // Nothing in the test creates work/out, so the script has to make the folders itself.
  const fs::path out = home_.root() / "work/out/cat.png";
  // The surplus slashes must be dropped, as the request line is expected to name
  // /v1/images/generations.
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/v1//";
  ASSERT_EQ(
      run({{kImageApiKeyVar, "img-secret"}, {kImageBaseUrlVar, base}, {kImageModelVar, ""}}, out),
      0);
  const std::string request = server.request();
  EXPECT_EQ(request.rfind("POST /v1/images/generations HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nAuthorization: Bearer img-secret\r\n"), std::string::npos);
  const auto body = foundation::Json::parse(request.substr(request.find("\r\n\r\n") + 4));
  // Comparing parsed values leaves key order and spacing open. The model variable was passed
  // empty, so gpt-image-2 is the script's default.
  EXPECT_EQ(body,
            foundation::Json::parse(
                R"({"model":"gpt-image-2","prompt":"a \"cat\"\nin\ta hat","size":"1536x1024"})"));
  EXPECT_EQ(lumenhold::testing::read_file(out), "hello image");
}

TEST_F(ImageScript, FallsBackToTheUserEnvironmentAndRefusesWithoutSettings) {
  const fs::path out = home_.root() / "x.png";
  EXPECT_NE(run({{kImageApiKeyVar, ""}, {kImageBaseUrlVar, ""}}, out), 0) << "nothing configured";
  OneShotServer server(R"({"data":[]})");
  ASSERT_TRUE(platform::set_user_env_var(kImageApiKeyVar, "from-store").ok());
  ASSERT_TRUE(platform::set_user_env_var(kImageBaseUrlVar,
                                         "http://127.0.0.1:" + std::to_string(server.port()))
                  .ok());
  platform::broadcast_environment_change();
  // A base URL of one space counts as unset, just like the empty key, so both values come from the
  // stored user environment.
  EXPECT_NE(run({{kImageApiKeyVar, ""}, {kImageBaseUrlVar, " "}}, out), 0)
      << "an empty data list is an error";
  // Shows that the request did reach the server with the stored key, so the failure above comes
  // from the reply and not from missing settings.
  EXPECT_NE(server.request().find("Authorization: Bearer from-store"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace lumenhold::codex
