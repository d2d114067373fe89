// RecordDocument: where reading stopped, and which fault comes first.
#include <gtest/gtest.h>

#include "foundation/record.h"

namespace lumenhold::foundation {
namespace {

// Only tags is read with a fallback; id, name and on are required, which decides the faults
// expected below.
struct Item {
  std::string id;
  std::string name;
  std::vector<std::string> tags;
  bool on = false;
};

// A two-level document: {"items": [Item...]}, items also in sequence form.
Result<std::vector<Item>> read_items(std::string_view text) {
  // The readers record faults in the document instead of returning them, so the document has to
  // outlive each reader and is asked for its status at the end.
  auto doc = RecordDocument::parse(text);
  if (!doc) return std::move(doc).take_error();
  RecordReader top(*doc, doc->root(), "struct Doc");
  std::vector<Item> items;
  if (const OrderedJson* list = top.member("items")) {
    if (!list->is_array())
      top.fail_type(*list, "a sequence");
    else
      for (const auto& v : *list) {
        // Members are asked for in declared order. In sequence form that order is also the
        // position of each value, so moving one of these reads changes which array element it
        // gets.
        RecordReader r(*doc, v, "struct Item", /*accept_sequence=*/true);
        Item it;
        it.id = r.text("id");
        it.name = r.text("name");
        it.tags = r.texts_or("tags", {});
        it.on = r.boolean("on");
        r.finish();
        items.push_back(std::move(it));
      }
  } else {
    // An absent list is not a fault for member() itself, since it only yields null; the caller
    // reports it, placed after the root value.
    top.fail_after(doc->root(), "missing field `items`");
  }
  // This is the one place where faults surface. Values read after a fault are still stored in
  // items, but the list is dropped here. Text after the document also shows up only now, which is
  // why a fault inside wins over it.
  if (auto s = doc->status(); !s) return std::move(s).take_error();
  return items;
}

TEST(RecordDocument, SentencesSayWhereReadingStopped) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;
  };
  // Columns count from 1 and name the last character consumed. In the first case the list opens at
  // column 10, the two members run to column 30, and the brace where "on" turns out to be missing
  // is column 31. In the short sequence the length given is 3, not 2: the absent tags take their
  // fallback, and "on" at index 3 is the first value that cannot be supplied.
  const Case cases[] = {
      {"missing member: at the closing brace", R"({"items":[{"id":"a","name":"n"}]})",
       "missing field `on` at line 1 column 31"},
      {"the first absent member in declared order", "{\"items\":[\n  {\"on\":true}\n]}",
       "missing field `id` at line 2 column 13"},
      {"null for a text: after the null", R"({"items":[{"id":null}]})",
       "invalid type: null, expected a string at line 1 column 20"},
      {"a number: after its last digit", R"({"items":[{"id":12 }]})",
       "invalid type: integer `12`, expected a string at line 1 column 18"},
      {"a map is not entered: reading stopped before it", R"({"items":[{"id": {}}]})",
       "invalid type: map, expected a string at line 1 column 17"},
      {"a type fault before an absent member wins", R"({"items":[{"name":5,"id":"x"}]})",
       "invalid type: integer `5`, expected a string at line 1 column 19"},
      {"a repeated member, at its key", R"({"items":[{"id":"a","id":"a"}]})",
       "duplicate field `id` at line 1 column 24"},
      {"a fault before the repeated member wins", R"({"items":[{"id":1,"id":"a"}]})",
       "invalid type: integer `1`, expected a string at line 1 column 17"},
      {"text after the document", "{\"items\":[]}\n x", "trailing characters at line 2 column 2"},
      {"a fault inside beats trailing text", R"({"items":[{}]} x)",
       "missing field `id` at line 1 column 12"},
      {"list element of the wrong type", R"({"items":[{"id":"a","name":"b","tags":["t",1]}]})",
       "invalid type: integer `1`, expected a string at line 1 column 44"},
      {"sequence form: the first absent required value", R"({"items":[["a","b"]]})",
       "invalid length 3, expected struct Item with 4 elements at line 1 column 19"},
      {"sequence form too long", R"({"items":[["a","b",[],true,9]]})",
       "trailing characters at line 1 column 28"},
      {"not a record", R"({"items":["x"]})",
       "invalid type: string \"x\", expected struct Item at line 1 column 13"},
      {"root absent member", "{}", "missing field `items` at line 1 column 2"},
      {"syntax errors are the JSON reader's", R"({"items":[}])",
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at "
       "line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto r = read_items(c.text);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(RecordDocument, ReadsBothFormsAndSkipsUnknownMembers) {
  // The mark is a separate literal because escapes are not processed inside a raw string.
  auto r = read_items(
      "\xEF\xBB\xBF"
      R"({"x":{"deep":[1,{"a":null}]},"items":[{"id":"a","name":"ä","on":false,"more":[1]},)"
      R"(["b","c",["t"],true]]}  )");
  ASSERT_FALSE(r.ok()) << "a BOM is refused unless allowed";
  EXPECT_EQ(r.error(), "expected value at line 1 column 1");

  auto doc = RecordDocument::parse("\xEF\xBB\xBF{\"a\":1}", /*allow_bom=*/true);
  ASSERT_TRUE(doc.ok()) << doc.error();
  // Nobody read the member "a", and the status is still good: unread members are no fault.
  EXPECT_TRUE(doc->status().ok());

  auto ok = read_items(
      R"({"x":{"deep":[1,{"a":null}]},"items":[{"id":"a","name":"ä","on":false,"more":[1]},)"
      R"(["b","c",["t"],true]]}  )");
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].name, "ä");
  // The second item came in sequence form, so its tags are the third element and "on" the fourth.
  EXPECT_EQ((*ok)[1].tags, std::vector<std::string>{"t"});
  EXPECT_TRUE((*ok)[1].on);
}

TEST(RecordDocument, RefusesDeepNesting) {
  // The 200 brackets are balanced, so depth is the only thing wrong with the text. The fault lies
  // at column 129, the 129th opening bracket.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto doc = RecordDocument::parse(deep);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error(), "recursion limit exceeded at line 1 column 129");
}

// A reader made from a bare value has no document text to point into, so its sentences end without
// a line and column.
TEST(RecordReader, SequenceFormWithoutPositions) {
  const OrderedJson too_short = OrderedJson::array({"a"});
  RecordReader r(too_short, "struct Item", /*accept_sequence=*/true);
  (void)r.text("id");
  (void)r.text("name");
  (void)r.boolean_or("on", false);
  // The length check needs the number of members asked for, so finish comes after the reads: one
  // value present, three members wanted.
  r.finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().error(), "invalid length 1, expected struct Item with 3 elements");

  const OrderedJson arr = OrderedJson::array({"a"});
  RecordReader plain(arr, "struct Item");
  // Without accept_sequence the array is refused by the constructor already; no member has been
  // asked for yet.
  EXPECT_EQ(plain.status().error(), "invalid type: sequence, expected struct Item");
}

}  // namespace
}  // namespace lumenhold::foundation
