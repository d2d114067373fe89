// The cases every profile store shares, run against one store:
//
//   expect_store_contract(claude::claude_store(), contract);
//
// exact bytes of a load-then-save (keys encrypted, file mode 0600, keys
// decrypted on the next load), the strict reader (the shared refusals, every
// required member missing, every member null, then the store's own table), a
// leading BOM skipped, and a damaged file loading empty and moved aside to
// "<name>.unreadable-<stamp>" before a save replaces it. Call it inside a test
// with a TempHome whose data directory is the store's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "profiles/profile_store.h"
#include "unit/support/temp_home.h"

namespace lumenhold::testing {

struct StoreRefusal {
  const char* what;
  std::string text;
  std::string error_prefix;  // empty: any error
};

struct StoreContract {
  // A store file holding at least one record, in compact JSON, keys plain.
  std::string sample;
  // The file after loading `sample` and saving it, each key's value shown as "ENC".
  std::string expected_bytes;
  // The store's own refusals, beyond the shared ones.
  std::vector<StoreRefusal> refusals;
};

template <class D, class R>
void expect_store_contract(const profiles::ProfileStore<D, R>& store, const StoreContract& c) {
  namespace fs = std::filesystem;
  using foundation::OrderedJson;
  const auto& mapping = store.layout().mapping;
  const fs::path file = store.path();
  auto records = [&](const D& d) { return (d.*(mapping.list)).size(); };
  auto as_json = [&](const D& d) {
    return foundation::to_compact_json(foundation::document_to_json(mapping, d));
  };

  // Exact bytes, keys encrypted, private file.
  fs::remove(file);
  write_file(file, c.sample);
  const D first = store.load();
  ASSERT_GT(records(first), 0u) << "the sample loads";
  ASSERT_TRUE(store.save(first).ok());
  std::string text = read_file(file);
  for (const auto& f : mapping.record.fields) {
    if (!f.secret) continue;
    const std::regex key("\"" + std::string(f.json_name) + "\": \"enc:v1:[A-Za-z0-9+/=]+\"");
    for (const auto& r : first.*(mapping.list)) {
      const std::string& plain = r.*(f.text);
      if (!plain.empty()) {
        EXPECT_EQ(text.find("\"" + plain + "\""), std::string::npos) << f.json_name << " in clear";
      }
    }
    text = std::regex_replace(text, key, "\"" + std::string(f.json_name) + "\": \"ENC\"");
  }
  EXPECT_EQ(text, c.expected_bytes);
  EXPECT_EQ(file_mode(file), 0600u);
  EXPECT_EQ(as_json(store.load()), as_json(first)) << "keys decrypt on the next load";

  // A leading BOM is skipped.
  write_file(file, "\xEF\xBB\xBF" + c.sample);
  EXPECT_EQ(as_json(store.load()), as_json(first)) << "BOM";

  // The strict reader: shared refusals, then ones made from the record's table.
  std::vector<StoreRefusal> refusals = {
      {"empty file", "", ""},
      {"not JSON", "profiles", ""},
      {"text after the document", R"({"profiles":[]} x)", ""},
      {"no profiles member", "{}", "missing field `profiles`"},
      {"profiles not an array", R"({"profiles":{}})", "invalid type: map, expected a sequence"},
      {"document an array", "[]",
       mapping.positions ? "invalid length 0, expected " + std::string(mapping.expectation) +
                               " with " + std::to_string(1 + mapping.extras.size()) + " elements"
                         : "invalid type: sequence, expected " + std::string(mapping.expectation)},
      {"repeated member", R"({"profiles":[],"profiles":[]})", "duplicate field `profiles`"},
  };
  const OrderedJson sample = OrderedJson::parse(c.sample);
  for (const auto& f : mapping.record.fields) {
    OrderedJson doc = sample;
    if (!doc["profiles"][0].is_object()) break;
    if (f.required) {
      doc["profiles"][0].erase(f.json_name);
      refusals.push_back({f.json_name.c_str(), doc.dump(), "missing field `" + f.json_name + "`"});
    }
    doc = sample;
    doc["profiles"][0][f.json_name] = nullptr;
    refusals.push_back({f.json_name.c_str(), doc.dump(),
                        "invalid type: null, expected " + foundation::expected_kind(f)});
  }
  for (const auto& r : c.refusals) refusals.push_back(r);
  for (const auto& r : refusals) {
    auto parsed = store.parse(r.text);
    ASSERT_FALSE(parsed.ok()) << r.what << ": " << r.text;
    if (!r.error_prefix.empty()) {
      EXPECT_EQ(parsed.error().rfind(r.error_prefix, 0), 0u) << r.what << ": " << parsed.error();
    }
  }

  // A damaged file loads empty, is never written over by a load, and is moved
  // aside before a save replaces it.
  const std::string damaged = R"({"profiles":[{"id":1}]})";
  // The store is one object for the whole test program: what an earlier test
  // left for the page is not this case's.
  (void)store.notices();
  write_file(file, damaged);
  EXPECT_EQ(records(store.load()), 0u);
  EXPECT_EQ(read_file(file), damaged) << "a load never writes over it";
  // The page is told in both languages while the file stands, then once
  // where it went.
  auto told = store.notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].zh.find(file.string() + " 已损坏，无法读取"), std::string::npos) << told[0].zh;
  EXPECT_NE(told[0].en.find(file.string() + " is damaged"), std::string::npos) << told[0].en;
  ASSERT_TRUE(store.save(store.layout().empty).ok());
  told = store.notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].zh.find("原文件已另存为 " + file.string() + ".unreadable-"), std::string::npos);
  EXPECT_NE(told[0].en.find("the original was saved as"), std::string::npos);
  EXPECT_TRUE(store.notices().empty()) << "told once";
  bool kept = false;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().rfind(file.filename().string() + ".unreadable-", 0) == 0 &&
        read_file(e.path()) == damaged)
      kept = true;
  }
  EXPECT_TRUE(kept) << "the damaged file is kept beside the store";
  EXPECT_EQ(records(store.load()), 0u);

  // A read that fails once is no damage: the change fails and the intact
  // file stays as it was, nothing moved aside.
  fs::remove(file);
  write_file(file, c.sample);
  const std::string intact = read_file(file);
  auto entries = [&] {
    return std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator());
  };
  const auto beside = entries();
  store.inject_read_failure_for_tests(EIO);
  told = store.notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].zh.find("暂时无法读取"), std::string::npos) << told[0].zh;
  EXPECT_NE(told[0].en.find("cannot be read right now"), std::string::npos) << told[0].en;
  store.inject_read_failure_for_tests(EIO, 1);
  const Status changed = store.update([&](D& doc) -> Status {
    (doc.*(mapping.list)).push_back((first.*(mapping.list)).front());
    return Ok();
  });
  store.inject_read_failure_for_tests(std::nullopt);
  EXPECT_FALSE(changed.ok()) << "a change after a failed read";
  EXPECT_EQ(read_file(file), intact);
  EXPECT_EQ(entries(), beside) << "nothing moved aside";
  EXPECT_EQ(records(store.load()), records(first));

  // A save ends with the notice the store was handed (the shell's tray
  // refresh), an update's save too; a failed save and a refused change give
  // none, and once the notice is taken back no save calls it.
  int notices = 0;
  store.notify_saves_to([&] { ++notices; });
  struct Unbind {  // however the case ends: the store outlives it
    const profiles::ProfileStore<D, R>& store;
    ~Unbind() { store.notify_saves_to({}); }
  } unbind{store};
  ASSERT_TRUE(store.save(first).ok());
  EXPECT_EQ(notices, 1);
  ASSERT_TRUE(store.update([](D&) { return Ok(); }).ok());
  EXPECT_EQ(notices, 2);
  EXPECT_FALSE(store.update([](D&) -> Status { return Err("refused"); }).ok());
  store.inject_write_failure_for_tests("injected");
  EXPECT_FALSE(store.save(first).ok());
  store.inject_write_failure_for_tests(std::nullopt);
  EXPECT_EQ(notices, 2) << "no notice without a save";
  store.notify_saves_to({});
  ASSERT_TRUE(store.save(first).ok());
  EXPECT_EQ(notices, 2);
}

}  // namespace lumenhold::testing
