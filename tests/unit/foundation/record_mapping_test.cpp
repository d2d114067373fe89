/*
 * Drives the table-based mapping between C++ records and JSON with two small records, one nested
 * in the other. Each table binds member names to fields, and the same table serves writing,
 * reading and the wording of refusals. Text goes through read_crate, which parses it and then
 * applies the crate table, so a parse error and a mapping error reach a test through the same
 * Result. Writing is compared as exact text, because member order is part of what is checked.
 */
#include "foundation/record_mapping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumenhold::foundation {
namespace {

struct Part {
  std::string name;
  std::uint64_t count = 0;
  bool operator==(const Part&) const = default;
};

struct Crate {
  std::uint16_t port = 0;
  Part main;
  // This default differs on purpose from the fallback Part{"none", 1} in crate_table, so a test
  // can tell a field that was never touched from one the table filled in.
  Part spare{"spare", 9};
  std::vector<Part> items;
  std::vector<std::string> tags;
  bool operator==(const Crate&) const = default;
};

RecordMapping<Part> part_table() {
  return {"struct Part",
          {required_text("name", &Part::name), required_u64("count", &Part::count)},
          /*array_form=*/true};
}

RecordMapping<Crate> crate_table() {
  return {"struct Crate",
          {required_u16("port", &Crate::port), required_record("main", &Crate::main, part_table()),
           record_or("spare", &Crate::spare, part_table(), Part{"none", 1}),
           list_of("items", &Crate::items, part_table()), texts_or_empty("tags", &Crate::tags)},
          /*array_form=*/true};
}

Result<Crate> read_crate(const std::string& text) {
  // The nested form of the reader is used even for the root, which decides the wording for arrays
  // that are too long; compare the last test, where a record is read alone.
  auto doc = parse_record_json(text);
  if (!doc) return std::move(doc).take_error();
  return nested_record_from_json(crate_table(), *doc);
}

TEST(RecordMapping, NestedRecordsAndListsWriteInTableOrder) {
  Crate box;
  box.port = 65535;
  // The largest u64 must come out as 18446744073709551615; a detour through a signed integer or a
  // double would change the digits.
  box.main = {"m", UINT64_MAX};
  box.items = {{"a", 1}, {"b", 0}};
  const std::string text = record_to_json(crate_table(), box).dump();
  EXPECT_EQ(text, R"({"port":65535,"main":{"name":"m","count":18446744073709551615},)"
                  R"("spare":{"name":"spare","count":9},"items":[{"name":"a","count":1},)"
                  R"({"name":"b","count":0}],"tags":[]})");
  auto back = read_crate(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, box);
}

TEST(RecordMapping, AbsentOptionalMembersTakeTheirFallbacks) {
  auto box = read_crate(R"({"port":1,"main":["m",2]})");
  ASSERT_TRUE(box) << box.error();
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(box->main, (Part{"m", 2}));
  EXPECT_EQ(box->spare, (Part{"none", 1}));
  EXPECT_TRUE(box->items.empty());
  // Two values fill port and main by position; spare, items and tags lie past the end of the array
  // and count as absent, not as an error.
  auto sequence = read_crate(R"([2,{"name":"n","count":3}])");
  ASSERT_TRUE(sequence) << sequence.error();
  EXPECT_EQ(sequence->port, 2);
}

// A member that is present but null is refused even where absence is allowed, as the spare case
// shows. Range faults name the value and the target type: 65536 is one past the u16 maximum, while
// 1.0 is a type fault although its value is whole.
TEST(RecordMapping, RefusalsOfNumbersAndNestedRecords) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"port":65536,"main":["m",1]})", "invalid value: integer `65536`, expected u16"},
      {R"({"port":-1,"main":["m",1]})", "invalid value: integer `-1`, expected u16"},
      {R"({"port":1.0,"main":["m",1]})", "invalid type: floating point `1.0`, expected u16"},
      {R"({"port":null,"main":["m",1]})", "invalid type: null, expected u16"},
      {R"({"main":["m",1]})", "missing field `port`"},
      {R"({"port":1})", "missing field `main`"},
      {R"({"port":1,"main":["m"]})", "invalid length 1, expected struct Part with 2 elements"},
      {R"({"port":1,"main":["m",1,2]})", "trailing characters"},
      {R"({"port":1,"main":{"name":"m","count":-2}})", "invalid value: integer `-2`, expected u64"},
      {R"({"port":1,"main":"m"})", "invalid type: string \"m\", expected struct Part"},
      {R"({"port":1,"main":["m",1],"spare":null})", "invalid type: null, expected struct Part"},
      {R"({"port":1,"main":["m",1],"items":{}})", "invalid type: map, expected a sequence"},
      {R"({"port":1,"main":["m",1],"items":[["a",1],{"name":2}]})",
       "invalid type: integer `2`, expected a string"},
  };
  for (const auto& [text, error] : cases) {
    auto box = read_crate(text);
    ASSERT_FALSE(box) << text;
    EXPECT_EQ(box.error(), error) << text;
  }
}

// Read alone, an array of the wrong length is refused with its full length, 3 here. Inside a crate
// the same surplus is reported as "trailing characters".
TEST(RecordMapping, ARecordReadAloneTakesItsArrayFormWhole) {
  auto item = record_from_json(part_table(), OrderedJson::parse(R"(["x",5])"));
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(*item, (Part{"x", 5}));
  auto long_form = record_from_json(part_table(), OrderedJson::parse(R"(["x",5,6])"));
  ASSERT_FALSE(long_form);
  EXPECT_EQ(long_form.error(), "invalid length 3, expected struct Part with 2 elements");
}

}  // namespace
}  // namespace lumenhold::foundation
