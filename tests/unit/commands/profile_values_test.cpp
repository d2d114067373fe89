// Every tool's add and update refuse the same unusable keys, base URLs and
// models through the real command table, and leave the store as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/commands/call_helper.h"

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;

// One row per tool: the commands to call and a set of arguments its add accepts. The tests copy
// base and change one field, so a refusal can be put down to that field alone.
struct Tool {
  const char* key;
  const char* add;
  const char* update;
  const char* list;
  const char* model_field;
  OrderedJson base;
  bool wrapped = false;  // arguments under "input", as Claude Desktop takes them
};

// The order matters to the Codex test at the end, which takes its tool by position as tools()[1].
std::vector<Tool> tools() {
  // The model goes in under the name the tool uses for it, "model" or "modelId"; the other fields
  // are named alike for all tools.
  const auto common = [](const char* model_field) {
    OrderedJson j;
    j["name"] = "Work";
    j["apiKey"] = "sk-work-0001";
    j["baseUrl"] = "https://api.example.com";
    j[model_field] = "m-1";
    return j;
  };
  // Claude Desktop's base needs two more fields than the others, and its row sets wrapped so that
  // args_of nests them.
  OrderedJson desktop = common("modelId");
  desktop["connectionMode"] = "gateway";
  desktop["apiFormat"] = "anthropic";
  return {
      {"claude", "add_profile", "update_profile", "get_profiles", "modelId", common("modelId")},
      {"codex", "add_codex_profile", "update_codex_profile", "get_codex_profiles", "model",
       common("model")},
      {"grok", "add_grok_profile", "update_grok_profile", "get_grok_profiles", "model",
       common("model")},
      {"gemini", "add_gemini_profile", "update_gemini_profile", "get_gemini_profiles", "model",
       common("model")},
      {"opencode", "add_opencode_profile", "update_opencode_profile", "get_opencode_profiles",
       "model", common("model")},
      {"claude-desktop", "add_claude_desktop_profile", "update_claude_desktop_profile",
       "get_claude_desktop_profiles", "modelId", desktop, true},
  };
}

// 8 + 8200 + 12 = 8220 bytes, past the 8192 limit while still a well-formed https address, so only
// the length can be at fault.
const std::string kLongUrl = "https://" + std::string(8200, 'a') + ".example.com";

// One value to try in one field, with the answer expected for it. An empty desktop_error means
// Claude Desktop gives the shared error.
struct Case {
  const char* desc;
  const char* field;  // "model" stands for the tool's model field
  std::string value;
  std::string error;          // "" when the value is accepted
  std::string desktop_error;  // Claude Desktop's own earlier check, when it has one
};

std::vector<Case> cases() {
  const std::string url_form =
      "Base URL 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com";
  const std::string blank = " 不能包含空格、换行或控制字符";
  // The limit counts bytes and includes its last value: the rows below expect 8192 to pass and
  // 8193 to be refused.
  const std::string too_long = " 过长（超过 8192 字节），请检查是否粘贴了多余内容";
  return {
      {"no scheme", "baseUrl", "127.0.0.1:28931", url_form,
       "Base URL 无效: relative URL without a base"},
      {"host and port only", "baseUrl", "localhost:8080", url_form,
       "Base URL 必须是有效的 HTTP 或 HTTPS URL"},
      {"another scheme", "baseUrl", "ftp://files.example.com", url_form,
       "Base URL 必须是有效的 HTTP 或 HTTPS URL"},
      {"one slash", "baseUrl", "https:/api.example.com", url_form, ""},
      {"a space inside", "baseUrl", "https://api.example.com/a b", "Base URL" + blank, ""},
      {"a URL past the limit", "baseUrl", kLongUrl, "Base URL" + too_long, ""},
      {"a space inside the key", "apiKey", "sk-abc def", "API Key" + blank, ""},
      {"a tab inside the key", "apiKey", "sk-abc\tdef", "API Key" + blank, ""},
      {"a line break inside the key", "apiKey", "sk-abc\ndef", "API Key" + blank, ""},
      {"a no-break space inside the key", "apiKey", "sk-abc\u00a0def", "API Key" + blank, ""},
      {"an ideographic space inside the key", "apiKey", "sk-abc\u3000def", "API Key" + blank, ""},
      {"a control character inside the key", "apiKey",
       std::string("sk-abc\x01"
                   "def"),
       "API Key" + blank, ""},
      {"a key one byte past the limit", "apiKey", std::string(8193, 'k'), "API Key" + too_long, ""},
      {"a 128 KiB paste", "apiKey", std::string(128 * 1024, 'k'), "API Key" + too_long, ""},
      {"a model past the limit", "model", std::string(8193, 'm'), "模型" + too_long, ""},
      {"a key at the limit", "apiKey", std::string(8192, 'k'), "", ""},
      {"blanks around the key", "apiKey", "  sk-trimmed-0002 \u3000", "", ""},
      {"an upper-case scheme", "baseUrl", "HTTPS://Api.Example.com/v1", "", ""},
  };
}

class ProfileValues : public testing::CommandTableTest {
 protected:
  // Turns a set of fields into a command's arguments. The id is added after the nesting, so for a
  // wrapped tool it stands beside "input" and not inside it. An empty id adds no member, which is
  // the form for add.
  OrderedJson args_of(const Tool& tool, OrderedJson fields, const std::string& id = "") {
    OrderedJson args;
    if (tool.wrapped) {
      args["input"] = std::move(fields);
    } else {
      args = std::move(fields);
    }
    if (!id.empty()) args["id"] = id;
    return args;
  }
  // A list command may answer with a bare array or with an object holding "profiles"; both come
  // back as the array, so callers can compare and count them alike.
  OrderedJson list(const Tool& tool) {
    OrderedJson doc = ok_json(tool.list, "{}");
    return doc.is_array() ? doc : doc["profiles"];
  }
};

TEST_F(ProfileValues, EveryToolRefusesTheSameValuesAtAddAndUpdate) {
  for (const Tool& tool : tools()) {
    // The update calls for this tool all aim at this one profile, stored with the unchanged base.
    const OrderedJson seed = ok_json(tool.add, args_of(tool, tool.base).dump());
    const std::string id = seed["id"].get<std::string>();
    // Counts the accepted adds to give each a name of its own, "Other 0", "Other 1" and so on. A
    // refused case does not raise it, since its name was never stored.
    int extra = 0;
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(tool.key) + ": " + c.desc);
      const std::string field = std::string(c.field) == "model" ? tool.model_field : c.field;
      // Claude Desktop's own text wins where the row has one: "localhost:8080" expects its HTTP or
      // HTTPS message there and the shared url_form elsewhere.
      const std::string want = std::string(tool.key) == "claude-desktop" && !c.desktop_error.empty()
                                   ? c.desktop_error
                                   : c.error;
      OrderedJson fields = tool.base;
      fields[field] = c.value;
      fields["name"] = std::string("Other ") + std::to_string(extra);
      const OrderedJson before = list(tool);
      // An accepted value must pass both commands. The add leaves an extra profile in the store,
      // which is why the list is taken afresh for each case.
      if (want.empty()) {
        ok_json(tool.add, args_of(tool, fields).dump());
        ++extra;
        fields["name"] = "Work";
        ok_json(tool.update, args_of(tool, fields, id).dump());
        // Puts the first profile back to its base values, so the next case does not start from
        // this one's.
        ok_json(tool.update, args_of(tool, tool.base, id).dump());
        continue;
      }
      EXPECT_EQ(error_of(tool.add, args_of(tool, fields).dump()), want);
      // The update is sent with the profile's own name, leaving the tried value as the only
      // change.
      fields["name"] = "Work";
      EXPECT_EQ(error_of(tool.update, args_of(tool, fields, id).dump()), want);
      // Compared after both refusals, so neither the add nor the update may have altered the list.
      EXPECT_EQ(list(tool).dump(), before.dump()) << "nothing saved";
    }
  }
}

TEST_F(ProfileValues, CodexImageKeyAndEndpointAreCheckedToo) {
  const Tool codex = tools()[1];
  struct {
    const char* field;
    const char* value;
    const char* error;
  } rows[] = {
      {"imageBaseUrl", "images.example.com",
       "图片 Base URL 必须是以 http:// 或 https:// 开头的完整地址，例如 https://api.example.com"},
      {"imageApiKey", "img key", "图片 API Key 不能包含空格、换行或控制字符"},
  };
  // Codex takes its arguments flat, so base can be sent without args_of.
  const OrderedJson seed = ok_json(codex.add, codex.base.dump());
  for (const auto& r : rows) {
    OrderedJson fields = codex.base;
    fields[r.field] = r.value;
    EXPECT_EQ(error_of(codex.add, fields.dump()), r.error) << r.field;
    // The id joins only after the add call, so the same fields serve first as an add and then as
    // an update.
    fields["id"] = seed["id"];
    EXPECT_EQ(error_of(codex.update, fields.dump()), r.error) << r.field;
  }
  // Two rows with two refused calls each leave just the first profile.
  EXPECT_EQ(list(codex).size(), 1u);
}

}  // namespace
}  // namespace lumenhold::commands
