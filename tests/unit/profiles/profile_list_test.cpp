/*
 * Checks reordering, lookup and removal by id on lists of small records, including ids that are
 * unknown or repeated. make() puts each record's starting position into its name, and names()
 * reads those names back. A comparison therefore shows which of two records with the same id ended
 * up where.
 */
#include <gtest/gtest.h>

#include "profiles/profile_store.h"

namespace lumenhold::profiles {
namespace {

struct Item {
  std::string id;
  std::string name;
};

std::vector<Item> make(const std::vector<std::string>& ids) {
  std::vector<Item> out;
  // The size is read before the push, so ids "a", "a", "b" become "a0", "a1", "b2".
  for (const auto& id : ids) out.push_back({id, id + std::to_string(out.size())});
  return out;
}

std::vector<std::string> names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.name);
  return out;
}

TEST(ProfileList, ReorderTakesEachIdOnceThenTheRestInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> list, ids, expected;
  } cases[] = {
      {"unknown ids are passed over", {"a", "b", "c"}, {"c", "x", "a"}, {"c2", "a0", "b1"}},
      {"no ids keep the order", {"a", "b", "c"}, {}, {"a0", "b1", "c2"}},
      {"a repeated id moves one record", {"a", "b", "c"}, {"b", "b"}, {"b1", "a0", "c2"}},
      {"twins are taken in turn", {"a", "a", "b"}, {"b", "a", "a"}, {"b2", "a0", "a1"}},
  };
  // With list a, a, b and ids b, a, a, the first "a" takes a0 and the second takes a1, giving b2,
  // a0, a1.
  for (const auto& c : cases)
    EXPECT_EQ(names(reorder_by_ids(make(c.list), c.ids)), c.expected) << c.what;
}

TEST(ProfileList, FindAndRemoveById) {
  auto list = make({"a", "b", "a"});
  ASSERT_NE(find_by_id(list, "a"), nullptr);
  EXPECT_EQ(find_by_id(list, "a")->name, "a0");
  EXPECT_EQ(find_by_id(list, "z"), nullptr);
  EXPECT_EQ(remove_by_id(list, "a"), 2u);
  EXPECT_EQ(names(list), std::vector<std::string>{"b1"});
  EXPECT_EQ(remove_by_id(list, "a"), 0u);
}

}  // namespace
}  // namespace lumenhold::profiles
