// Rows and the views their adapters read: every member an adapter can read is
// filled by exactly one parameter of its row, for the whole command table.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "commands/dispatch.h"
#include "unit/commands/call_helper.h"

namespace lumenhold::commands {
namespace {

// What is wrong with a row's parameters for its adapter; empty when nothing.
std::vector<std::string> view_problems(const CommandDef& row) {
  // Problems are collected rather than stopping at the first, so one run reports all that is wrong
  // with a row. Parameter problems come in row order, followed by unfilled members in view order.
  std::vector<std::string> out;
  auto quoted = [](std::string_view key) { return "`" + std::string(key) + "`"; };
  // A body without views has nothing a slot could fill. Each bound parameter is reported by key,
  // and having parameters at all adds one more line, so a single bound `id` gives two problems.
  if (row.views.empty()) {
    for (const Param& p : row.params) {
      if (p.slot.bound()) out.push_back(quoted(p.key) + " fills a view the body does not take");
    }
    if (!row.params.empty()) {
      out.push_back("the body takes no view, so it could only read its parameters by key");
    }
    return out;
  }
  // Maps a view index and a member offset to the key that fills it. The index is needed because
  // members of different views can share an offset, as the first member of each does.
  std::map<std::pair<std::size_t, std::size_t>, std::string_view> filled;
  for (const Param& p : row.params) {
    // The view count stands for "no match", since valid indexes stop one below it. An unbound slot
    // therefore ends up in the same branch as a slot bound to a foreign view.
    std::size_t view = row.views.size();
    for (std::size_t i = 0; i < row.views.size(); ++i) {
      if (p.slot.bound() && row.views[i].tag == p.slot.view) view = i;
    }
    if (view == row.views.size()) {
      out.push_back(quoted(p.key) + " fills no view the adapter takes");
      continue;
    }
    // emplace keeps the earlier entry, so for `id` followed by `other` on one member, it->second
    // is still `id` and the message names `other` as the newcomer.
    auto [it, fresh] = filled.emplace(std::pair(view, p.slot.offset()), p.key);
    if (!fresh) out.push_back(quoted(p.key) + " fills the member " + quoted(it->second) + " fills");
  }
  // The reverse check: walks the members each view declares and reports those left out of the map.
  // Numbers in the message start at 1, so a missing flag in DemoArgs, at index 1 of view 0, reads
  // "member 2 of view 1".
  for (std::size_t i = 0; i < row.views.size(); ++i) {
    const auto offsets = row.views[i].member_offsets();
    for (std::size_t m = 0; m < offsets.size(); ++m) {
      if (!filled.contains({i, offsets[m]})) {
        out.push_back("member " + std::to_string(m + 1) + " of view " + std::to_string(i + 1) +
                      " is filled by no parameter");
      }
    }
  }
  return out;
}

TEST(CommandViewsTest, EveryRowFillsWhatItsAdapterReads) {
  for (const CommandDef& row : command_table()) {
    // Puts the row's name into a failure, as the problem texts mention only keys and positions.
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(view_problems(row), std::vector<std::string>());
  }
}

// Declaration order is what the expected messages count by: id is member 1, flag 2 and port 3.
struct DemoArgs {
  std::string id;
  std::optional<bool> flag;
  std::optional<std::uint16_t> port;
};
struct DemoRecord {
  int n = 0;
};
struct OtherArgs {
  std::vector<std::string> ids;
  DemoRecord record;
};

// Accepts a JSON integer only. The error text is passed on to the page behind the dispatcher's own
// prefix, which the last test checks.
Result<DemoRecord> demo_record_from_json(const foundation::OrderedJson& value) {
  if (!value.is_number_integer()) return Err("not a demo record");
  return DemoRecord{value.get<int>()};
}

// Echoes each member back so a test can see what was filled. An empty optional is written as JSON
// null, which keeps it apart from a flag that was sent as false.
CommandResult demo_adapter(CommandContext&, const DemoArgs& a, const OtherArgs& o) {
  foundation::OrderedJson out = foundation::OrderedJson::object();
  out["id"] = a.id;
  out["flag"] = a.flag ? foundation::OrderedJson(*a.flag) : foundation::OrderedJson();
  out["port"] = a.port ? foundation::OrderedJson(*a.port) : foundation::OrderedJson();
  out["ids"] = o.ids;
  out["record"] = o.record.n;
  return out;
}
// Takes DemoArgs alone, so a parameter bound to OtherArgs has no view to fill in rows that use it.
CommandResult demo_one_view(CommandContext&, const DemoArgs& a) {
  return foundation::OrderedJson(a.id);
}
// Has no view argument, which leaves the row's views empty and takes the early return in
// view_problems.
CommandResult plain_body(CommandContext&) { return foundation::OrderedJson(); }

using namespace param;

TEST(CommandViewsTest, TheCheckNamesEachMistake) {
  const Param id = text<&DemoArgs::id>("id");
  const Param flag = opt_flag<&DemoArgs::flag>("flag");
  const Param port = opt_u16<&DemoArgs::port>("port");
  const Param ids = texts<&OtherArgs::ids>("ids");
  const Param rec = record<&OtherArgs::record, demo_record_from_json>("rec", "DemoRecord");
  // Each row is built to break one rule, except the first, which must come out with no problems.
  // The whole vector is compared, so the order of the messages counts as well.
  struct Case {
    const char* what;
    CommandDef row;
    std::vector<std::string> problems;
  } cases[] = {
      {"every member filled once",
       {"demo", RunKind::kImmediate, {id, flag, port, ids, rec}, demo_adapter},
       {}},
      {"a member the row lacks",
       {"demo", RunKind::kImmediate, {id, port, ids, rec}, demo_adapter},
       {"member 2 of view 1 is filled by no parameter"}},
      {"a whole view the row lacks",
       {"demo", RunKind::kImmediate, {id, flag, port}, demo_adapter},
       {"member 1 of view 2 is filled by no parameter",
        "member 2 of view 2 is filled by no parameter"}},
      {"one member filled twice",
       {"demo", RunKind::kImmediate, {id, flag, port, text<&DemoArgs::id>("other")}, demo_one_view},
       {"`other` fills the member `id` fills"}},
      {"a parameter for a view the adapter does not take",
       {"demo", RunKind::kImmediate, {id, flag, port, ids}, demo_one_view},
       {"`ids` fills no view the adapter takes"}},
      {"an unbound parameter of a built adapter",
       {"demo", RunKind::kImmediate, {id, flag, port, param::text("loose")}, demo_one_view},
       {"`loose` fills no view the adapter takes"}},
      {"a plain body with page values",
       {"demo", RunKind::kImmediate, {param::text("id")}, plain_body},
       {"the body takes no view, so it could only read its parameters by key"}},
      {"a bound parameter of a plain body",
       {"demo", RunKind::kImmediate, {id}, plain_body},
       {"`id` fills a view the body does not take",
        "the body takes no view, so it could only read its parameters by key"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(view_problems(c.row), c.problems);
  }
}

TEST(CommandViewsTest, TheAdapterGetsItsViewsFilled) {
  // Declared ahead of the dispatcher that is built on it, so the rows outlive it.
  const std::vector<CommandDef> table = {
      {"demo_adapter",
       RunKind::kImmediate,
       {text<&DemoArgs::id>("id"), opt_flag<&DemoArgs::flag>("flag"),
        opt_u16<&DemoArgs::port>("port"), texts<&OtherArgs::ids>("ids"),
        record<&OtherArgs::record, demo_record_from_json>("rec", "DemoRecord")},
       demo_adapter},
  };
  testing::NullApp app;
  foundation::AppState state;
  WorkerPool pool;
  Dispatcher dispatcher(app, state, pool, table);
  // 65535 is the largest value a 16-bit port holds. The second case sends flag as null and leaves
  // port out, and both come back as null; the third fails in the record reader, so the reply is an
  // error and not the adapter's echo.
  struct Case {
    const char* what;
    const char* args;
    bool ok;
    const char* reply;
  } cases[] = {
      {"every value", R"({"id":"a","flag":false,"port":65535,"ids":["x","y"],"rec":7})", true,
       R"({"id":"a","flag":false,"port":65535,"ids":["x","y"],"record":7})"},
      {"absent and null optionals", R"({"id":"a","flag":null,"ids":[],"rec":0})", true,
       R"({"id":"a","flag":null,"port":null,"ids":[],"record":0})"},
      {"the record reader's own text", R"({"id":"a","ids":[],"rec":"x"})", false,
       "invalid args `rec` for command `demo_adapter`: not a demo record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = testing::call_json(dispatcher, "demo_adapter", c.args);
    ASSERT_TRUE(out.answered);
    EXPECT_EQ(out.reply.ok, c.ok);
    EXPECT_EQ(out.reply.body, c.reply);
  }
}

}  // namespace
}  // namespace lumenhold::commands
