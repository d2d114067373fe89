/*
 * Checks the rewriting of Grok's config.toml as a function from text to text, with no file
 * involved. The result keeps the user's other lines, has one default in [models] naming lumenhold,
 * and ends with a freshly written [model.lumenhold] table. Results are also parsed as TOML, and
 * several are passed through again to show that a second run changes nothing. The last test covers
 * the step before, which turns a stored profile into the values to write.
 */
#include "grok/config_writer.h"

#include <gtest/gtest.h>

#include "unit/grok/grok_test_support.h"

namespace lumenhold::grok {
namespace {

using testing_support::toml_error;

// In order: model, base URL, name, key and backend, as the lines of kManaged show.
const GrokManagedValues kValues{"grok-4", "https://b/v1", "A", "K", "messages"};
// The table as it must appear at the end of the output for kValues. Tests append it to the text
// they expect for the rest of the file.
const std::string kManaged =
    "[model.lumenhold]\nmodel = \"grok-4\"\nbase_url = \"https://b/v1\"\nname = \"A\"\n"
    "api_key = \"K\"\napi_backend = \"messages\"\n";

// Moves on by one character after a match, so overlapping matches count too.
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Two lines for [models] and its default, then the managed header and its five values.
TEST(GrokConfigWriter, EmptyFileGivesEightLines) {
  EXPECT_EQ(grok_config_with("", kValues), "[models]\ndefault = \"lumenhold\"\n" + kManaged);
}

// Line ends become plain newlines, and the last line gets the newline it lacked before the table
// is appended. The old managed table goes completely, with the comment and blank line inside it,
// and the new one is written at the end instead of in its place.
TEST(GrokConfigWriter, KeepsOtherTablesAndReplacesDefaultInPlace) {
  const std::string before =
      "# mine\r\ntheme = \"dark\"\r\n\r\n[models]\r\ndefault = \"other\"\r\n\r\n"
      "[model.lumenhold]\r\nmodel = \"old\"\r\n# old note\r\n\r\n"
      "[model.other]\r\nmodel = \"grok-3\"\r\napi_key = \"o\"";
  const std::string after = grok_config_with(before, kValues);
  EXPECT_EQ(after,
            "# mine\ntheme = \"dark\"\n\n[models]\ndefault = \"lumenhold\"\n\n"
            "[model.other]\nmodel = \"grok-3\"\napi_key = \"o\"\n" +
                kManaged);
  EXPECT_EQ(grok_config_with(after, kValues), after) << "a second switch writes the same bytes";
  EXPECT_EQ(toml_error(after), "");
}

// A missing default goes at the end of the [models] table, directly before the next header, so
// after the blank line in the first case. With several defaults the first is rewritten and the
// other dropped. Lines that look like headers inside a multi-line string are text, so a real
// [models] table is still added after it.
TEST(GrokConfigWriter, DefaultLinePlacement) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;  // without the managed table
  } cases[] = {
      {"no default, another table after", "[models]\nx = 1\n\n[tools]\ny = 2\n",
       "[models]\nx = 1\n\ndefault = \"lumenhold\"\n[tools]\ny = 2\n"},
      {"models last", "[tools]\ny = 2\n[models]\nx = 1",
       "[tools]\ny = 2\n[models]\nx = 1\n"
       "default = \"lumenhold\"\n"},
      {"two defaults", "[models]\ndefault = \"a\"\ndefault = \"b\"\n",
       "[models]\ndefault = \"lumenhold\"\n"},
      {"a comment after the default's value stays", "[models]\ndefault = \"a\"  # mine\n",
       "[models]\ndefault = \"lumenhold\"  # mine\n"},
      {"no models table", "a = 1\n", "a = 1\n[models]\ndefault = \"lumenhold\"\n"},
      {"default of another table stays", "[tools]\ndefault = \"x\"\n",
       "[tools]\ndefault = \"x\"\n[models]\ndefault = \"lumenhold\"\n"},
      {"header lines inside a multi-line string stay",
       "prompt = \"\"\"\n[models]\n[model.lumenhold]\n\"\"\"\n",
       "prompt = \"\"\"\n[models]\n[model.lumenhold]\n\"\"\"\n[models]\ndefault = \"lumenhold\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = grok_config_with(c.before, kValues);
    EXPECT_EQ(out, c.after + kManaged);
    EXPECT_EQ(toml_error(out), "");
  }
}

// Forms the plain line rules missed: each must still give one [models], one
// default and one managed table, and a file the Grok CLI's TOML reader takes.
TEST(GrokConfigWriter, EditorFaultForms) {
  struct Case {
    const char* what;
    std::string before;
  } cases[] = {
      {"BOM before [models]", "\xEF\xBB\xBF[models]\ndefault = \"x\"\n"},
      {"BOM before the managed table", "\xEF\xBB\xBF[model.lumenhold]\nmodel = \"m\"\n"},
      {"[models] with a comment", "[models] # which model\ndefault = \"x\"\n"},
      {"managed table with a comment",
       "[model.lumenhold] # note\nmodel = \"m\"\n[models]\ndefault = \"lumenhold\"\n"},
      {"spaces inside the brackets", "[ models ]\ndefault = \"x\"\n[ model.lumenhold ]\nm = 1\n"},
      {"default without spaces", "[models]\ndefault=\"x\"\n"},
      {"default with tabs", "[models]\ndefault\t=\t'x'\n"},
      {"quoted default key", "[models]\n\"default\" = \"x\"\n"},
      {"literal-quoted default key", "[models]\n'default'= \"x\"\n"},
      {"quoted header", "[\"models\"]\ndefault = \"x\"\n[model.\"lumenhold\"]\nm = 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = grok_config_with(c.before, kValues);
    // A byte-order mark stays where it was, once.
    const bool marked = c.before.rfind("\xEF\xBB\xBF", 0) == 0;
    EXPECT_EQ(out.rfind("\xEF\xBB\xBF", 0) == 0, marked) << out;
    // When the text starts with a mark, the search begins at 1 to skip it and find only a second
    // one.
    EXPECT_EQ(out.find("\xEF\xBB\xBF", marked ? 1 : 0), std::string::npos) << out;
    // The word "models" matches the table header alone, since "[model.lumenhold]" and the model
    // line do not contain it. Quoted or spaced headers that went unrecognised would push these
    // counts up.
    EXPECT_EQ(count(out, "models"), 1u) << out;
    EXPECT_EQ(count(out, "default"), 1u) << out;
    EXPECT_EQ(count(out, "lumenhold"), 2u) << out;  // the default and the header
    EXPECT_EQ(out.substr(out.size() - kManaged.size()), kManaged);
    // The mark is three bytes in UTF-8 and is cut off before the TOML check.
    EXPECT_EQ(toml_error(out.substr(marked ? 3 : 0)), "") << out;
    EXPECT_EQ(grok_config_with(out, kValues), out);
  }
}

TEST(GrokConfigWriter, ValuesAreEscapedOnTheirLine) {
  GrokManagedValues v = kValues;
  v.name = "a\"b\\c";
  v.api_key = "k\nextra = 1\r\t\x7f";
  const std::string out = grok_config_with("", v);
  EXPECT_NE(out.find("name = \"a\\\"b\\\\c\"\n"), std::string::npos);
  EXPECT_NE(out.find("api_key = \"k\\nextra = 1\\r\\t\\u007F\"\n"), std::string::npos);
  // The same eight lines as for plain values, so no raw line break got through.
  EXPECT_EQ(count(out, "\n"), 8u);
  EXPECT_EQ(toml_error(out), "");
  // Reading the text back must give the original name, which shows the escapes are right for TOML
  // and not just as expected above.
  auto doc = toml::parse(out);
  EXPECT_EQ(doc["model"]["lumenhold"]["name"].value_or(std::string()), "a\"b\\c");
  EXPECT_EQ(doc["models"]["default"].value_or(std::string()), "lumenhold");
}

// Blank fields get defaults here: model grok-4, the x.ai URL and chat_completions, and the
// nameless profile comes out named grok-4 as well. The backend is trimmed but must match in case,
// so " responses " is accepted while "Messages" falls back to chat_completions.
TEST(GrokConfigWriter, ManagedValues) {
  struct Case {
    GrokProfile p;
    GrokManagedValues want;
  } cases[] = {
      {{"i", "", " k ", "", "", "", false, "1"},
       {"grok-4", "https://api.x.ai/v1", "grok-4", "k", "chat_completions"}},
      {{"i", " A ", "k", " https://h/v1// ", " m ", " responses ", false, "1"},
       {"m", "https://h/v1", "A", "k", "responses"}},
      {{"i", "A", "k", "https://h", "m", "Messages", false, "1"},
       {"m", "https://h", "A", "k", "chat_completions"}},
  };
  for (const auto& c : cases) EXPECT_EQ(managed_values(c.p), c.want) << c.p.name;
}

}  // namespace
}  // namespace lumenhold::grok
