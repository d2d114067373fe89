// The stored and the page forms of Claude Desktop profiles.
#include <gtest/gtest.h>

#include "claude_desktop/list_rules.h"
#include "claude_desktop/profile.h"

namespace lumenhold::claude_desktop {
namespace {

using foundation::OrderedJson;

// One stored record as JSON text with `members` replacing the tail.
std::string record(const std::string& members) {
  // The fixed start is 48 characters long and doc() puts 13 before it, so the given members begin
  // at column 62. The columns in the expected messages follow from that.
  return R"({"id":"i","name":"n","apiKey":"k","baseUrl":"u",)" + members + "}";
}
// These ten fields join the four in record() to make the full set of 14. They take 190 characters,
// so a whole document has 13 + 48 + 190 + 3 = 254, and an x after one blank stands at column 256.
const std::string kRest =
    R"("connectionMode":"gateway","apiFormat":"anthropic","modelId":"m","sonnetModel":"",)"
    R"("opusModel":"","haikuModel":"","availableModels":["a"],"proxyFailover":false,)"
    R"("isActive":true,"createdAt":"1")";

std::string doc(const std::string& records) { return R"({"profiles":[)" + records + "]}"; }

// Messages are compared whole, position included, so each text is written to fail at one known
// place. Columns count from 1 and name the character at which the error was noticed, such as a
// closing quote or brace.
TEST(ClaudeDesktopProfileJson, ReaderSentences) {
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  // Both createdAt and availableModels are absent, but just the first is reported, because a
  // missing list is allowed. The closing brace is added by the case, on the third line after two
  // blanks, hence column 3.
  const std::string no_created =
      R"({"id":"i","name":"n","apiKey":"k","baseUrl":"u","connectionMode":"gateway",)"
      R"("apiFormat":"anthropic","modelId":"","sonnetModel":"","opusModel":"",)"
      R"("haikuModel":"","proxyFailover":false,"isActive":false)";
  // A worked column: connectionMode with its quotes and colon takes 62 to 78, the value "Gateway"
  // 79 to 87, and the error sits on the closing quote, 87. In the map form the brace takes 79 and
  // the key "Direct" 80 to 87, which gives the same column. A null in place of the value ends at
  // 82.
  const Case cases[] = {
      {"missing createdAt, at the record's closing brace",
       "{\"profiles\": [\n" + no_created + "\n  }\n]}",
       "missing field `createdAt` at line 3 column 3"},
      {"name and createdAt absent: name is reported", doc(R"({"id":"x"})"),
       "missing field `name` at line 1 column 23"},
      {"a mode in other letter case", doc(record(R"("connectionMode":"Gateway")")),
       "unknown variant `Gateway`, expected one of `gateway`, `direct`, `official` at line 1 "
       "column 87"},
      {"a mode map with an unknown key", doc(record(R"("connectionMode":{"Direct":null})")),
       "unknown variant `Direct`, expected one of `gateway`, `direct`, `official` at line 1 "
       "column 87"},
      {"a mode map whose value is not null", doc(record(R"("connectionMode":{"direct":1})")),
       "invalid type: integer `1`, expected unit at line 1 column 89"},
      {"a mode of another type", doc(record(R"("connectionMode":null)")),
       "invalid type: null, expected enum ClaudeDesktopConnectionMode at line 1 column 82"},
      {"null for availableModels", doc(record(R"("availableModels":null)")),
       "invalid type: null, expected a sequence at line 1 column 83"},
      {"null for modelId", doc(record(R"("modelId":null)")),
       "invalid type: null, expected a string at line 1 column 75"},
      {"text after the document", doc(record(kRest)) + " x",
       "trailing characters at line 1 column 256"},
      {"a repeated key, even with the same value", doc(R"({"id":"i","id":"i"})"),
       "duplicate field `id` at line 1 column 27"},
      {"a repeated profiles key", R"({"profiles":[],"profiles":[]})",
       "duplicate field `profiles` at line 1 column 25"},
      {"an empty object", "{}", "missing field `profiles` at line 1 column 2"},
      {"a record that is a string", doc(R"("r")"),
       "invalid type: string \"r\", expected struct ClaudeDesktopProfile at line 1 column 16"},
      {"a document that is a number", "7",
       "invalid type: integer `7`, expected struct ClaudeDesktopProfilesData at line 1 column 1"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"profiles\":[]}", "expected value at line 1 column 1"},
      {"a record in sequence form that is short", doc(R"(["i","n"])"),
       "invalid length 2, expected struct ClaudeDesktopProfile with 14 elements at line 1 "
       "column 22"},
  };
  for (const auto& c : cases) {
    auto r = parse_claude_desktop_profiles_data(c.text);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(ClaudeDesktopProfileJson, ReadsModesAndDefaults) {
  struct Case {
    // A mode is a plain string or a map with that one key and a null value; both read the same.
    const char* mode;
    ConnectionMode want;
  };
  const Case cases[] = {{R"("gateway")", ConnectionMode::kGateway},
                        {R"("direct")", ConnectionMode::kDirect},
                        {R"({"direct":null})", ConnectionMode::kDirect},
                        {R"({ "official" : null })", ConnectionMode::kOfficial}};
  for (const auto& c : cases) {
    // The text also holds things the reader must pass over: modelMappings in the record, extra
    // beside profiles, and blanks with a line break after the end. Blank space is allowed there,
    // other text is not.
    const std::string text = R"({"profiles":[)" +
                             record(std::string(R"("connectionMode":)") + c.mode +
                                    R"(,"apiFormat":"anthropic","modelId":"",)"
                                    R"("sonnetModel":"","opusModel":"","haikuModel":"",)"
                                    R"("proxyFailover":true,"isActive":false,)"
                                    R"("createdAt":"5","modelMappings":[{"a":1}])") +
                             R"(],"extra":{"x":[1]}} )" + "\n";
    auto r = parse_claude_desktop_profiles_data(text);
    ASSERT_TRUE(r.ok()) << c.mode << ": " << r.error();
    ASSERT_EQ(r->profiles.size(), 1u);
    EXPECT_EQ(r->profiles[0].connection_mode, c.want) << c.mode;
    // availableModels is not in the text, and its absence reads as an empty list.
    EXPECT_TRUE(r->profiles[0].available_models.empty());
    EXPECT_TRUE(r->profiles[0].proxy_failover);
  }
  // An empty list is a valid store, unlike an empty object, which lacks profiles.
  auto empty = parse_claude_desktop_profiles_data(R"({"profiles":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->profiles.empty());
}

TEST(ClaudeDesktopProfileJson, WritesDeclaredOrderPrettyAndCompact) {
  // Fields not set here keep their defaults and are still written, so the record on disk carries
  // all 14.
  ClaudeDesktopProfile p;
  p.id = "i";
  p.name = "工作 \"q\"";
  p.connection_mode = ConnectionMode::kDirect;
  p.api_format = "anthropic";
  p.created_at = "1";
  ClaudeDesktopProfilesData data{{p}};
  auto pretty = serialize_claude_desktop_profiles_pretty(data);
  ASSERT_TRUE(pretty.ok());
  // The order is that in which the fields are declared, not the alphabet, which would put
  // apiFormat first. Chinese text stays as UTF-8, a quote in a name is escaped, and no line break
  // follows the last brace.
  EXPECT_EQ(*pretty,
            "{\n"
            "  \"profiles\": [\n"
            "    {\n"
            "      \"id\": \"i\",\n"
            "      \"name\": \"工作 \\\"q\\\"\",\n"
            "      \"apiKey\": \"\",\n"
            "      \"baseUrl\": \"\",\n"
            "      \"connectionMode\": \"direct\",\n"
            "      \"apiFormat\": \"anthropic\",\n"
            "      \"modelId\": \"\",\n"
            "      \"sonnetModel\": \"\",\n"
            "      \"opusModel\": \"\",\n"
            "      \"haikuModel\": \"\",\n"
            "      \"availableModels\": [],\n"
            "      \"proxyFailover\": false,\n"
            "      \"isActive\": false,\n"
            "      \"createdAt\": \"1\"\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = parse_claude_desktop_profiles_data(*pretty);
  ASSERT_TRUE(back.ok()) << back.error();
  // Reading the text back must give an equal value, or a load followed by a save would change the
  // store.
  EXPECT_EQ(*back, data);

  // The compact form has the same fields in the same order. The argument true ends up in isActive.
  EXPECT_EQ(foundation::to_compact_json(
                to_json(ClaudeDesktopProfilesData{{official_claude_desktop_profile(true)}})),
            R"({"profiles":[{"id":"claude-desktop-official","name":"Claude Official","apiKey":"",)"
            R"("baseUrl":"","connectionMode":"official","apiFormat":"anthropic","modelId":"",)"
            R"("sonnetModel":"","opusModel":"","haikuModel":"","availableModels":[],)"
            R"("proxyFailover":false,"isActive":true,"createdAt":"0"}]})");
}

TEST(ClaudeDesktopProfileJson, RecordWithoutAvailableModelsIsWrittenBackWithEmptyList) {
  const std::string text = doc(record(
      R"("connectionMode":"gateway","apiFormat":"anthropic","modelId":"m","sonnetModel":"",)"
      R"("opusModel":"","haikuModel":"","proxyFailover":false,"isActive":false,"createdAt":"1")"));
  auto r = parse_claude_desktop_profiles_data(text);
  ASSERT_TRUE(r.ok()) << r.error();
  auto pretty = serialize_claude_desktop_profiles_pretty(*r);
  ASSERT_TRUE(pretty.ok());
  // The match takes in the line breaks and the comma, so the empty list must stand on its own line
  // before another field.
  EXPECT_NE(pretty->find("\n      \"availableModels\": [],\n"), std::string::npos) << *pretty;
}

TEST(ClaudeDesktopProfileInputJson, ObjectAndArrayForms) {
  struct Case {
    const char* what;
    const char* json;
    const char* error;  // nullptr: reads
  };
  // An array gives the values in declared order: five are required, and the other six may be left
  // off the end. Eleven is the most, so a twelfth value is refused, and four are too few.
  const Case cases[] = {
      {"object, optional keys absent, extra keys skipped",
       R"({"name":"n","apiKey":"k","baseUrl":"u","connectionMode":"direct","apiFormat":"a",)"
       R"("modelMappings":[{"from":"x","to":"y"}],"id":"z"})",
       nullptr},
      {"array of the five required values", R"(["n","k","u","direct","a"])", nullptr},
      {"array of all eleven", R"(["n","k","u","direct","a","","","","",[],false])", nullptr},
      {"array too long", R"(["n","k","u","direct","a","","","","",[],false,1])",
       "trailing characters"},
      {"array too short", R"(["n","k","u","direct"])",
       "invalid length 4, expected struct ClaudeDesktopProfileInput with 11 elements"},
      {"no apiKey", R"({"name":"n","baseUrl":"u","connectionMode":"direct","apiFormat":"a"})",
       "missing field `apiKey`"},
      {"mode outside the three",
       R"({"name":"n","apiKey":"k","baseUrl":"u","connectionMode":"Gateway","apiFormat":"a"})",
       "unknown variant `Gateway`, expected one of `gateway`, `direct`, `official`"},
      {"null name",
       R"({"name":null,"apiKey":"k","baseUrl":"u","connectionMode":"direct","apiFormat":"a"})",
       "invalid type: null, expected a string"},
      {"a text", R"("x")", "invalid type: string \"x\", expected struct ClaudeDesktopProfileInput"},
  };
  for (const auto& c : cases) {
    // The reader gets an already parsed value, not text, so its messages carry no line or column.
    auto in = claude_desktop_input_from_json(OrderedJson::parse(c.json));
    if (c.error == nullptr) {
      ASSERT_TRUE(in.ok()) << c.what << ": " << in.error();
      // One set of checks fits the three inputs that read, since the optional values written out
      // in full equal the defaults.
      EXPECT_EQ(in->name, "n");
      EXPECT_EQ(in->connection_mode, ConnectionMode::kDirect);
      EXPECT_EQ(in->model_id, "");
      EXPECT_FALSE(in->proxy_failover);
    } else {
      ASSERT_FALSE(in.ok()) << c.what;
      EXPECT_EQ(in.error(), c.error) << c.what;
    }
  }
}

}  // namespace
}  // namespace lumenhold::claude_desktop
