/*
 * Calls fetch_available_models through the command table against a loopback server that sends the
 * same Gemini-style body to every request, so a difference between rows comes from the protocol
 * value alone. A row is judged from both ends: by the list the command returns, and by the path
 * and headers the server recorded.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "unit/commands/call_helper.h"
#include "unit/support/loopback_http_server.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;
using testing::LoopbackHttpServer;
using testing::SeenRequest;

using ModelListTable = testing::CommandTableTest;

// The page's "protocol" value picks the request shape and whether Google's
// "models/" prefix is dropped; the value is matched exactly.
TEST_F(ModelListTable, ProtocolPicksTheRequestShape) {
  LoopbackHttpServer server([](const SeenRequest&, LoopbackHttpServer::Connection& c) {
    c.write(LoopbackHttpServer::response(200, R"({"models":[{"name":"models/m"}]})"));
  });
  struct Case {
    const char* protocol_field;  // JSON member text, empty for none
    const char* target;
    const char* id;
    bool google_key;
    bool anthropic_headers;
  } cases[] = {
      {R"(,"protocol":"gemini")", "/v1beta/models", "m", true, false},
      {R"(,"protocol":"Gemini")", "/v1/models", "models/m", false, false},
      {R"(,"protocol":"claude")", "/v1/models", "models/m", false, true},
      {R"(,"protocol":"anthropic")", "/v1/models", "models/m", false, true},
      {R"(,"protocol":"codex")", "/v1/models", "models/m", false, false},
      {R"(,"protocol":null)", "/v1/models", "models/m", false, false},
      {"", "/v1/models", "models/m", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol_field);
    const OrderedJson list =
        ok_json("fetch_available_models",
                R"({"baseUrl":")" + server.url() + R"(","apiKey":"k")" + c.protocol_field + "}");
    EXPECT_EQ(list, OrderedJson::parse(std::string(R"([{"id":")") + c.id + R"("}])"));
    // The server keeps the requests of earlier rows as well, so the last one belongs to this row.
    const SeenRequest seen = server.requests().back();
    EXPECT_EQ(seen.target, c.target);
    // The key travels in one of two headers: "gemini" sends x-goog-api-key without authorization,
    // "codex" the reverse.
    EXPECT_EQ(seen.header("x-goog-api-key").has_value(), c.google_key);
    EXPECT_EQ(seen.header("authorization").has_value(), !c.google_key);
    EXPECT_EQ(seen.header("anthropic-version").has_value(), c.anthropic_headers);
  }
  // A key of one space counts as empty, and that error comes first although "x" is no usable
  // address.
  EXPECT_EQ(
      error_of("fetch_available_models", R"({"baseUrl":"x","apiKey":" ","protocol":"gemini"})"),
      "API Key 不能为空");
}

}  // namespace
}  // namespace lumenhold::commands
