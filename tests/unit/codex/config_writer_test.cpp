/*
 * Pins the exact text that switching to a Codex profile puts on disk. The block renderer, the
 * merge into an existing config, the DeepSeek endpoint rule and the catalog entry are checked
 * first as plain functions on strings and JSON. The CodexWriter tests then run
 * apply_codex_profile_config in a temporary ~/.codex, where those parts meet, and look at which
 * files appear, their modes and line ends, and what a refusal leaves behind. Expected text is
 * mostly compared byte for byte, so a change to the block's form has to be made here as well.
 */
#include "codex/config_writer.h"

#include <gtest/gtest.h>

#include "foundation/json.h"
#include "unit/codex/codex_test_support.h"

namespace lumenhold::codex {
namespace {

namespace fs = std::filesystem;
using testing_support::CodexTest;
using testing_support::toml_error;

// Serves both as the expected rendering for provider custom, model M and base URL B, and as the
// new block handed to the merge. The root keys stand before the table header because TOML would
// otherwise read them as keys of that table; the merge puts the user's kept root lines between
// these two parts.
const std::string kCustomBlock =
    "model_provider = \"custom\"\n"
    "model = \"M\"\n"
    "chatgpt_base_url = \"http://127.0.0.1:3847/backend-api\"\n"
    "\n"
    "[model_providers.custom]\n"
    "name = \"custom\"\n"
    "base_url = \"B\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n";

// The key is fixed to sk-new and base_url to B. The writer takes the effective URL as a separate
// argument, so a test that passes another URL and finds it in config.toml shows that the argument
// is used and not this field.
CodexProfile profile(std::string provider = "", std::string model = "",
                     std::string mode = kAuthModeAuthJson) {
  CodexProfile p;
  p.id = "id-1";
  p.name = "n";
  p.api_key = "sk-new";
  p.base_url = "B";
  p.provider_name = std::move(provider);
  p.model = std::move(model);
  p.auth_mode = std::move(mode);
  return p;
}

TEST(CodexConfigBlock, NormalOfficialAndDeepSeekForms) {
  EXPECT_EQ(render_codex_config_block("custom", "M", "B", "k", "responses", false), kCustomBlock);
  // An empty provider becomes custom and an empty model becomes default. The wire name is trimmed,
  // so " chat " is written as "chat".
  EXPECT_EQ(
      render_codex_config_block("", "", "B", "k", " chat ", false),
      "model_provider = \"custom\"\nmodel = \"default\"\n"
      "chatgpt_base_url = \"http://127.0.0.1:3847/backend-api\"\n\n[model_providers.custom]\n"
      "name = \"custom\"\nbase_url = \"B\"\nwire_api = \"chat\"\nrequires_openai_auth = true\n");
  // For the DeepSeek endpoint the wire that was asked for is overridden: chat goes in and
  // responses comes out. The block also gains a reasoning effort and a model_catalog_json line,
  // which names the models.json the writer puts beside config.toml.
  EXPECT_EQ(
      render_codex_config_block("deepseek", "deepseek-v4-pro", "https://api.deepseek.com", "k",
                                "chat", false),
      "model_provider = \"deepseek\"\nmodel = \"deepseek-v4-pro\"\nmodel_reasoning_effort = "
      "\"high\"\n"
      "model_catalog_json = \"models.json\"\nchatgpt_base_url = "
      "\"http://127.0.0.1:3847/backend-api\"\n\n"
      "[model_providers.deepseek]\nname = \"deepseek\"\nbase_url = \"https://api.deepseek.com\"\n"
      "wire_api = \"responses\"\nrequires_openai_auth = true\n");
  // With the last argument true, the provider, model and wire passed in give way to fixed values,
  // and the key goes into the config itself as the bearer token. Its quotes must be escaped, or
  // the TOML string would end after sk- and the file would no longer parse.
  EXPECT_EQ(
      render_codex_config_block("ignored", "ignored", "https://q", "sk-\"x\"", "chat", true),
      "model_provider = \"customer\"\nmodel = \"gpt-5.5\"\nreview_model = \"gpt-5.5\"\n"
      "model_reasoning_effort = \"xhigh\"\ndisable_response_storage = true\npreferred_auth_method "
      "= \"apikey\"\n"
      "chatgpt_base_url = \"http://127.0.0.1:3847/backend-api\"\n\n[model_providers.customer]\n"
      "name = \"customer\"\nwire_api = \"responses\"\nrequires_openai_auth = true\nbase_url = "
      "\"https://q\"\n"
      "experimental_bearer_token = \"sk-\\\"x\\\"\"\n");
  // A name with spaces is not a bare TOML key, so the header has to quote it, and its leading
  // space is kept. The line feed in the model is written as a backslash and an n, since a raw one
  // would break the single-line string.
  const std::string odd = render_codex_config_block(" my prov", "m\nx", "B", "k", "", false);
  EXPECT_NE(odd.find("[model_providers.\" my prov\"]\n"), std::string::npos);
  EXPECT_NE(odd.find("model = \"m\\nx\"\n"), std::string::npos);
  EXPECT_EQ(toml_error(odd), "");
}

// Kept root lines must land ahead of the block's provider table. In the worked example model and
// [model_providers.old] go, approval_policy moves in front of [model_providers.custom], and
// [mcp_servers.x] follows the block after one blank line. Written after the provider table
// instead, approval_policy would become one of its keys.
TEST(CodexConfigMerge, KeepsTheUsersLinesAndTables) {
  struct Case {
    const char* what;
    std::string old_text;
    std::string tail;  // what follows the block's chatgpt_base_url line (or the block's end)
  } cases[] = {
      {"no file", "",
       "\n\n[model_providers.custom]\nname = \"custom\"\nbase_url = \"B\"\nwire_api = "
       "\"responses\"\nrequires_openai_auth = true\n"},
      {"worked example",
       "model = \"old\"\napproval_policy = \"never\"\n\n[model_providers.old]\nname = "
       "\"old\"\n\n[mcp_servers.x]\ncommand = \"npx\"\n",
       "\n\napproval_policy = \"never\"\n[model_providers.custom]\nname = \"custom\"\nbase_url = "
       "\"B\"\n"
       "wire_api = \"responses\"\nrequires_openai_auth = true\n\n[mcp_servers.x]\ncommand = "
       "\"npx\"\n"},
      {"root comments stay, empty lines go, quoted managed key goes, longer names and '=' lines "
       "stay",
       "# mine\n\n\"model\" = \"x\"\nmodel_x = 1\n= odd\nreview_model = \"r\"\n",
       "\n\n# mine\nmodel_x = 1\n= odd\n[model_providers.custom]\nname = \"custom\"\nbase_url = "
       "\"B\"\n"
       "wire_api = \"responses\"\nrequires_openai_auth = true\n"},
      {"a bracket line without its closing bracket stays a root line", "[abc\nkey = 1\n",
       "\n\n[abc\nkey = 1\n[model_providers.custom]\nname = \"custom\"\nbase_url = \"B\"\nwire_api "
       "= \"responses\"\n"
       "requires_openai_auth = true\n"},
  };
  for (const auto& c : cases) {
    const std::string out = merge_codex_config(kCustomBlock, c.old_text);
    // Stops before the line feed because each tail begins with the line feeds that follow, which
    // makes the spacing part of the comparison.
    const std::string head =
        "model_provider = \"custom\"\nmodel = \"M\"\nchatgpt_base_url = "
        "\"http://127.0.0.1:3847/backend-api\"";
    EXPECT_EQ(out, head + c.tail) << c.what;
  }
}

// The switch rewrites the managed keys' lines: a comment after the value
// moves to the new line of its key; a line the block has no key for goes
// with its comment; other lines keep theirs as they are.
TEST(CodexConfigMerge, CommentsAfterManagedValuesStayOnTheirLines) {
  // The spacing before each # differs on purpose: two spaces before "# note" and one before
  // "#mine" must both come back unchanged. The keys also swap places, since the result follows the
  // block's order and not that of the old file.
  const std::string old_text =
      "model = \"o3\"  # note\nmodel_provider = 'x' #mine\nreview_model = \"r\" # its line goes\n"
      "approval_policy = \"never\" # kept as it is\n[model_providers.x] # dropped\nname = \"x\"\n";
  const std::string out = merge_codex_config(kCustomBlock, old_text);
  EXPECT_EQ(
      out,
      "model_provider = \"custom\" #mine\nmodel = \"M\"  # note\n"
      "chatgpt_base_url = \"http://127.0.0.1:3847/backend-api\"\n\n"
      "approval_policy = \"never\" # kept as it is\n"
      "[model_providers.custom]\nname = \"custom\"\nbase_url = \"B\"\nwire_api = \"responses\"\n"
      "requires_openai_auth = true\n");
  // Merging the same block into its own result must change nothing; otherwise repeated switches
  // would pile up comments, blank lines or tables in the user's file.
  EXPECT_EQ(merge_codex_config(kCustomBlock, out), out) << "a second switch writes the same";
  EXPECT_EQ(toml_error(out), "") << out;
}

// Tables are dropped by their header. [model_providers.old] goes together with its http_headers
// subtable, and [gpt_image_2] goes alone, while the bare [model_providers], [gpt_image_2.extra]
// and the array table [[model_providers.arr]] stay. Kept headers lose their indentation and are
// set apart by one blank line, but comments and blank lines between a table's own lines survive.
// The model key in [profiles.fast] stays because only root keys are managed.
TEST(CodexConfigMerge, TablesDroppedKeptAndSpaced) {
  const std::string old_text =
      "  [model_providers.old]\nname = \"old\"\n[model_providers.old.http_headers]\nX = \"1\"\n"
      "[model_providers]\n\n\n"
      "   [gpt_image_2]\napi_key = \"k\"\n[gpt_image_2.extra]\nv = 1\n\n\n\n"
      "  [profiles.fast]\n# inside\n\nmodel = \"keep me\"\n\n\n"
      "[[model_providers.arr]]\nx = 1\n";
  const std::string out = merge_codex_config(kCustomBlock, old_text);
  EXPECT_EQ(out, kCustomBlock +
                     "\n[model_providers]\n\n[gpt_image_2.extra]\nv = 1\n\n[profiles.fast]\n# "
                     "inside\n\nmodel = "
                     "\"keep me\"\n\n[[model_providers.arr]]\nx = 1\n");
}

TEST(CodexConfigMerge, OnlyManagedContentGivesTheBlockAlone) {
  // With nothing of the user's left over, the result equals the block exactly, without a trailing
  // blank line.
  EXPECT_EQ(
      merge_codex_config(
          kCustomBlock,
          "model = \"a\"\r\nmodel_provider = \"b\"\r\n\r\n[model_providers.b]\r\nname = \"b\"\r\n"),
      kCustomBlock);
  // The merge itself gives LF lines even for CR LF input. Bringing back the file's own line ends
  // is left to the writer, which NormalModeWritesAuthAndConfig checks.
  const std::string crlf = merge_codex_config(kCustomBlock, "x = 1\r\n[t]\r\ny = 2\r\n");
  EXPECT_EQ(crlf.find('\r'), std::string::npos);
  EXPECT_NE(crlf.find("\n[t]\ny = 2\n"), std::string::npos);
}

TEST(CodexConfigMerge, MultilineStringsAndCommentedHeadersAreNotMistaken) {
  // A managed key whose value spans lines goes whole; lines inside a kept
  // multi-line string are never keys or headers; a header with a comment
  // after a dropped table still starts a table of its own.
  const std::string old_text =
      "chatgpt_base_url = \"\"\"\nhttp://x\n\"\"\"\n"
      "notes = '''\nmodel = \"inside a string\"\n[not.a.header]\n'''\n"
      "[model_providers.old]\nname = \"old\"\n"
      "[mcp_servers.kept] # my server\ncommand = \"node\"\n";
  const std::string out = merge_codex_config(kCustomBlock, old_text);
  // The match runs through the closing quotes straight into the new provider table, so it proves
  // both that the string is whole and that it still sits among the root lines.
  EXPECT_NE(out.find("notes = '''\nmodel = \"inside a "
                     "string\"\n[not.a.header]\n'''\n[model_providers.custom]"),
            std::string::npos)
      << out;
  // The URL is on the second line of the old value; finding it would mean that only the key's
  // first line had been removed.
  EXPECT_EQ(out.find("http://x"), std::string::npos) << out;
  EXPECT_NE(out.find("\n\n[mcp_servers.kept] # my server\ncommand = \"node\"\n"), std::string::npos)
      << out;
  EXPECT_EQ(toml_error(out), "") << out;
}

// Provider and host must both match. The provider is trimmed but compared with case, while the
// host ignores case. User info and path play no part, and a URL without a scheme still yields its
// host, though "/v1" has none. Port 443 passes and 8443 does not. The DeepSeek name in the path of
// proxy.example.com does not count, because only the host decides.
TEST(CodexDeepSeek, EndpointRule) {
  struct Case {
    const char* provider;
    const char* url;
    bool want;
  } cases[] = {
      {"deepseek", "https://api.deepseek.com", true},
      {" deepseek ", "HTTPS://USER:PW@API.DEEPSEEK.COM:443/v1/x", true},
      {"deepseek", "api.deepseek.com/v1", true},
      {"deepseek", "http://api.deepseek.com", true},
      {"deepseek", "https://api.deepseek.com:8443", false},
      {"DeepSeek", "https://api.deepseek.com", false},
      {"deepseek", "https://proxy.example.com/api.deepseek.com", false},
      {"deepseek", "/v1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_deepseek_codex_config(c.provider, c.url), c.want) << c.provider << " " << c.url;
}

// Comparing the whole dump makes a dropped, renamed or retyped field fail. The instruction text
// has to appear twice, as base_instructions and as the template under model_messages.
TEST(CodexDeepSeek, CatalogEntryBytes) {
  const foundation::Json e = deepseek_model_catalog_entry(kDeepSeekBaseInstructions,
                                                          "deepseek-v4-flash", "DeepSeek-V4-Flash");
  const std::string i = kDeepSeekBaseInstructions;
  // The expected dump is built from this same constant, so a shortened or extended text would pass
  // there unnoticed; the size catches it.
  EXPECT_EQ(i.size(), 118u);
  // The text is pasted in without escaping, which matches the dump only as long as it holds no
  // quote, backslash or control character.
  EXPECT_EQ(
      e.dump(),
      "{\"apply_patch_tool_type\":\"freeform\",\"auto_compact_token_limit\":null,\"auto_review_"
      "model_override\":null,"
      "\"availability_nux\":null,\"base_instructions\":\"" +
          i +
          "\",\"comp_hash\":\"3000\",\"context_window\":1048576,"
          "\"default_reasoning_level\":\"high\",\"default_reasoning_summary\":\"none\",\"default_"
          "service_tier\":null,"
          "\"default_verbosity\":\"low\",\"description\":\"DeepSeek agentic coding "
          "model.\",\"display_name\":\"DeepSeek-V4-Flash\","
          "\"effective_context_window_percent\":95,\"experimental_supported_tools\":[],\"include_"
          "skills_usage_instructions\":false,"
          "\"input_modalities\":[\"text\"],\"max_context_window\":1048576,\"minimal_client_"
          "version\":\"0.144.0\","
          "\"model_messages\":{\"approvals\":null,\"instructions_template\":\"" +
          i +
          "\",\"instructions_variables\":{}},"
          "\"multi_agent_version\":\"v2\",\"prefer_websockets\":false,\"priority\":1,\"reasoning_"
          "summary_format\":\"experimental\","
          "\"shell_type\":\"shell_command\",\"slug\":\"deepseek-v4-flash\",\"support_verbosity\":"
          "true,\"supported_in_api\":true,"
          "\"supported_reasoning_levels\":[{\"description\":\"Fast responses with lighter "
          "reasoning\",\"effort\":\"low\"},"
          "{\"description\":\"Extra reasoning depth for complex problems\",\"effort\":\"high\"},"
          "{\"description\":\"Maximum reasoning depth for the hardest "
          "problems\",\"effort\":\"max\"}],"
          "\"supports_image_detail_original\":false,\"supports_parallel_tool_calls\":true,"
          "\"supports_reasoning_summaries\":true,"
          "\"supports_search_tool\":true,\"tool_mode\":null,\"truncation_policy\":{\"limit\":10000,"
          "\"mode\":\"tokens\"},"
          "\"upgrade\":null,\"use_responses_lite\":false,\"visibility\":\"list\",\"web_search_tool_"
          "type\":\"text\"}");
  // Counts the top-level fields only; model_messages is one of them, whatever it holds inside.
  EXPECT_EQ(e.size(), 39u);
  foundation::Json pro =
      deepseek_model_catalog_entry(kDeepSeekBaseInstructions, "deepseek-v4-pro", "DeepSeek-V4-Pro");
  // Giving the pro entry the flash names leaves nothing that may differ, so a limit or flag set
  // for just one of the models makes the comparison fail.
  pro["slug"] = "deepseek-v4-flash";
  pro["display_name"] = "DeepSeek-V4-Flash";
  EXPECT_EQ(pro, e) << "the two entries differ only in slug and display name";
  // Empty instructions must stay empty strings in both places, neither null nor replaced by the
  // default text.
  const foundation::Json empty = deepseek_model_catalog_entry("", "s", "d");
  EXPECT_EQ(empty["base_instructions"], "");
  EXPECT_EQ(empty["model_messages"]["instructions_template"], "");
}

class CodexWriter : public CodexTest {};

TEST_F(CodexWriter, NormalModeWritesAuthAndConfig) {
  // Only OPENAI_API_KEY may change; the login tokens and the unrelated field have to survive. The
  // keys are deliberately out of order, as the rewritten file sorts them and indents by two
  // spaces.
  put("auth.json", R"({"tokens":{"id":"t"},"OPENAI_API_KEY":"old","a":1})");
  put("config.toml", "model = \"x\"\r\n[mcp_servers.m]\r\ncommand = \"c\"\r\n");
  ASSERT_TRUE(apply_codex_profile_config(profile("", "gpt-5"), "https://relay.example/v1").ok());
  EXPECT_EQ(get("auth.json"),
            "{\n  \"OPENAI_API_KEY\": \"sk-new\",\n  \"a\": 1,\n  \"tokens\": {\n    \"id\": "
            "\"t\"\n  }\n}");
  // The file holds the API key, so only its owner may read or write it.
  EXPECT_EQ(lumenhold::testing::file_mode(codex() / "auth.json"), 0600u);
  const std::string config = get("config.toml");
  const std::string lf =
      "model_provider = \"custom\"\nmodel = \"gpt-5\"\nchatgpt_base_url = "
      "\"http://127.0.0.1:3847/backend-api\"\n\n"
      "[model_providers.custom]\nname = \"custom\"\nbase_url = "
      "\"https://relay.example/v1\"\nwire_api = \"responses\"\n"
      "requires_openai_auth = true\n\n[mcp_servers.m]\ncommand = \"c\"\n";
  std::string crlf;
  // Derives the CR LF form by putting a carriage return before each line feed, so both runs share
  // one expected text.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(config, crlf) << "a file of CR LF lines keeps them";
  EXPECT_EQ(toml_error(config), "");
  EXPECT_FALSE(has("models.json"));
  // One of LF lines keeps those.
  put("config.toml", "model = \"x\"\n[mcp_servers.m]\ncommand = \"c\"\n");
  ASSERT_TRUE(apply_codex_profile_config(profile("", "gpt-5"), "https://relay.example/v1").ok());
  EXPECT_EQ(get("config.toml"), lf);
}

// The control service's URL is the one the caller hands, asked once per
// write, in both modes, and a config holding it is private; handed none, the
// writer puts the default URL in.
TEST_F(CodexWriter, ControlUrlComesFromTheCaller) {
  // The extra path part keeps the default URL from being a substring of this one, so the search
  // for kCodexControlUrl below finds only a real leftover.
  const std::string url = "http://127.0.0.1:3847/c0ffee/backend-api";
  const std::string line = "chatgpt_base_url = \"" + url + "\"\n";
  struct Case {
    const char* what;
    CodexProfile profile;
  };
  for (const Case& c : {Case{"normal", profile("", "gpt-5")},
                        Case{"official", profile("", "", kAuthModeOfficialQuota)}}) {
    // Starts each mode without a config, so the text and the file mode come from this write and
    // not from the case before.
    fs::remove(codex() / "config.toml");
    int asked = 0;
    ASSERT_TRUE(apply_codex_profile_config(c.profile, "B",
                                           [&] {
                                             ++asked;
                                             return url;
                                           })
                    .ok())
        << c.what;
    const std::string config = get("config.toml");
    EXPECT_NE(config.find(line), std::string::npos) << c.what << "\n" << config;
    EXPECT_EQ(config.find(kCodexControlUrl), std::string::npos) << c.what;
    EXPECT_EQ(asked, 1) << c.what;
    EXPECT_EQ(lumenhold::testing::file_mode(codex() / "config.toml"), 0600u) << c.what;
    EXPECT_EQ(toml_error(config), "") << c.what;
  }
  // The config left by the official case still holds the c0ffee URL, so this call also shows that
  // an old managed line is replaced and not kept.
  ASSERT_TRUE(apply_codex_profile_config(profile("", "gpt-5"), "B").ok());
  const std::string config = get("config.toml");
  EXPECT_NE(config.find("chatgpt_base_url = \"http://127.0.0.1:3847/backend-api\"\n"),
            std::string::npos);
  EXPECT_EQ(config.find("c0ffee"), std::string::npos) << "no URL of an earlier caller";
}

// A damaged auth.json may hold the user's login: it is left alone. An empty
// one holds nothing and starts as an empty object.
TEST_F(CodexWriter, DamagedAuthJsonIsRefusedAndAnEmptyOneStartsEmpty) {
  // One valid JSON value that is not an object and two texts that do not parse, the last only
  // because of its trailing comma. All are refused, with the bytes on disk unchanged.
  for (const char* old_auth : {"[1,2]", "not json", "{\"tokens\":{},}"}) {
    put("auth.json", old_auth);
    EXPECT_FALSE(apply_codex_profile_config(profile(), "B").ok()) << old_auth;
    EXPECT_EQ(get("auth.json"), old_auth);
  }
  // White space alone counts as empty, just like a file of zero bytes.
  for (const char* old_auth : {"", " \n"}) {
    put("auth.json", old_auth);
    ASSERT_TRUE(apply_codex_profile_config(profile(), "B").ok());
    EXPECT_EQ(get("auth.json"), "{\n  \"OPENAI_API_KEY\": \"sk-new\"\n}") << old_auth;
  }
}

TEST_F(CodexWriter, AuthJsonThatCannotBeReadStopsBeforeAnyWrite) {
  fs::create_directories(codex() / "auth.json");  // reading it fails with an I/O error
  put("config.toml", "model = \"keep\"\n");
  // A DeepSeek profile in this mode would normally write all three files, so the untouched
  // config.toml and the absent models.json show that auth.json is read before the first write.
  auto s = apply_codex_profile_config(profile("deepseek", "", kAuthModeAuthJson),
                                      "https://api.deepseek.com");
  ASSERT_FALSE(s.ok());
  // Searching backwards from position 0 can match only at the very start, so this tests the prefix
  // and leaves the detail of the read error open.
  EXPECT_EQ(s.error().rfind("读取 codex auth.json 失败: ", 0), 0u) << s.error();
  EXPECT_EQ(get("config.toml"), "model = \"keep\"\n");
  EXPECT_FALSE(has("models.json"));
}

TEST_F(CodexWriter, OfficialModeLeavesAuthJsonAlone) {
  // The compact form with a final line feed differs from what the writer produces, so even a
  // rewrite with equal content would show up as changed bytes.
  const std::string auth = "{\"tokens\": {\"refresh\": \"r\"}}\n";
  put("auth.json", auth);
  ASSERT_TRUE(apply_codex_profile_config(profile("deepseek", "m", kAuthModeOfficialQuota),
                                         "https://api.deepseek.com")
                  .ok());
  EXPECT_EQ(get("auth.json"), auth);
  // Provider and URL satisfy the DeepSeek rule here, yet official mode takes precedence and no
  // catalog is written.
  EXPECT_FALSE(has("models.json"));
  const std::string config = get("config.toml");
  EXPECT_EQ(config.rfind("model_provider = \"customer\"\n", 0), 0u);
  EXPECT_NE(config.find("experimental_bearer_token = \"sk-new\"\n"), std::string::npos);
  EXPECT_EQ(lumenhold::testing::file_mode(codex() / "config.toml"), 0600u) << "it holds the key";
  EXPECT_EQ(toml_error(config), "");
}

TEST_F(CodexWriter, DeepSeekWritesTheModelCatalog) {
  // The profile names only the flash model, but the catalog must list both, flash first.
  ASSERT_TRUE(apply_codex_profile_config(profile("deepseek", "deepseek-v4-flash"),
                                         "https://api.deepseek.com/v1")
                  .ok());
  const std::string models = get("models.json");
  const auto doc = foundation::Json::parse(models);
  ASSERT_EQ(doc.size(), 1u);
  ASSERT_EQ(doc["models"].size(), 2u);
  EXPECT_EQ(doc["models"][0]["slug"], "deepseek-v4-flash");
  EXPECT_EQ(doc["models"][1]["slug"], "deepseek-v4-pro");
  EXPECT_EQ(doc["models"][1]["display_name"], "DeepSeek-V4-Pro");
  EXPECT_EQ(models, doc.dump(2)) << "pretty, sorted keys, no final line feed";
  // Without this line in the config nothing would point to the catalog file, so the two have to be
  // written together.
  EXPECT_NE(get("config.toml").find("model_catalog_json = \"models.json\"\n"), std::string::npos);
}

// ~/.codex on a drive that is not mounted: the link and its target are named.
TEST_F(CodexWriter, ACodexFolderLinkedToAnUnmountedDriveIsNamed) {
  const std::filesystem::path drive = home_.root() / "media/usb/codex";
  // Creates the home but not .codex, because the link has to take that name.
  std::filesystem::create_directories(home_.home());
  std::filesystem::create_symlink(drive, codex());
  auto s = apply_codex_profile_config(profile(), "B");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "创建 ~/.codex 目录失败: 符号链接 " + codex().string() + " 指向的 " +
                           drive.string() + " 不存在，未写入");
  // Had the writer created the missing target, its files would lie under the mount point and be
  // hidden once the drive is mounted.
  EXPECT_FALSE(std::filesystem::exists(drive.parent_path()));
}

TEST_F(CodexWriter, ConfigThatIsNotUtf8IsNotReplaced) {
  // The byte 0xff occurs in no valid UTF-8 text. That auth.json is absent afterwards shows that
  // the config is read and checked before the key is written, so a failure here does not leave a
  // half-done switch.
  put("config.toml", "model = \"\xff\"\n");
  auto s = apply_codex_profile_config(profile(), "B");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("读取 codex config.toml 失败: ", 0), 0u);
  EXPECT_FALSE(has("auth.json"));
}

}  // namespace
}  // namespace lumenhold::codex
