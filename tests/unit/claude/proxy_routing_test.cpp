/*
 * Pins down how stored profiles become proxy routes: which ones go through the local proxy, which
 * form its failover pool, and which key the proxy expects from its caller. The tests build a store
 * with make(), hand it to a routing function together with a ProxyServer, and read the outcome
 * from that server's upstreams(). The two caller-key tests add a temporary home, where one
 * ProxyServer lives and ends and a fresh one calls restore_proxy_routes, as across a restart of
 * the program. Notices are taken through take_store_notices, which also empties the list, so a
 * count of one belongs to the step just run.
 */
#include "claude/proxy_routing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "claude_proxy/proxy_server.h"
#include "foundation/api_keys.h"
#include "foundation/data_dir.h"
#include "profiles/store_notices.h"
#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"

namespace lumenhold::claude {
namespace {

using claude_proxy::UpstreamMode;

// The key is derived from the id, so make("b", ...) holds "k-b" and the pool checks can tell
// profiles apart by api_key alone. The URL can be replaced because a blank one is a case of its
// own in the pool test.
Profile make(std::string id, std::string format, bool failover, bool takeover = false,
             bool active = false, std::string url = "https://up") {
  Profile p;
  p.id = std::move(id);
  p.name = p.id;
  p.api_key = "k-" + p.id;
  p.base_url = std::move(url);
  p.api_format = std::move(format);
  p.proxy_failover = failover;
  p.proxy_takeover = takeover;
  p.is_active = active;
  return p;
}

// Asks three functions about the same profile, so that routing, mode and base URL stay in step.
// The padded rows show that they read the format differently: " openai_chat " is not routed by its
// format alone, yet its mode is OpenAI chat once the spaces are gone. Takeover routes a profile
// whatever its format.
TEST(ProxyRouting, WhichProfilesAreRoutedAndInWhichMode) {
  struct Case {
    const char* what;
    Profile p;
    bool routed;
    UpstreamMode mode;
  } cases[] = {
      {"openai", make("a", "openai_chat", false), true, UpstreamMode::kOpenAiChat},
      {"anthropic direct", make("b", "anthropic", false), false, UpstreamMode::kAnthropic},
      {"anthropic takeover", make("c", "anthropic", false, true), true, UpstreamMode::kAnthropic},
      {"padded openai without takeover", make("d", " openai_chat ", false), false,
       UpstreamMode::kOpenAiChat},
      {"padded openai with takeover", make("e", " openai_chat ", false, true), true,
       UpstreamMode::kOpenAiChat},
      {"padded anthropic with takeover", make("f", " anthropic ", false, true), true,
       UpstreamMode::kAnthropic},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profile_uses_proxy(c.p), c.routed) << c.what;
    EXPECT_EQ(proxy_target_for_profile(c.p).mode, c.mode) << c.what;
    EXPECT_EQ(effective_base_url(c.p), c.routed ? "http://127.0.0.1:25789" : c.p.base_url)
        << c.what;
  }
}

TEST(ProxyRouting, FailoverPoolFollowsTheActiveRoutedProfile) {
  claude_proxy::ProxyServer proxy;
  claude_proxy::UpstreamState& upstreams = proxy.upstreams();
  const std::vector<Profile> store = {
      make("act", "openai_chat", true, false, true),  // never in its own pool
      make("b", "anthropic", true),
      make("c", "openai_chat", false),                     // not marked
      make("d", "openai_chat", true, false, false, "  "),  // no usable URL
      make("e", "openai_chat", true),
  };
  // "act" is active and routed, so a pool is formed. Of the five profiles only b and e pass every
  // condition, and they keep the order they have in the store.
  sync_failover_pool(store, proxy);
  auto pool = upstreams.failover_targets();
  // Fatal on purpose: the lines below index the pool and must not run on a shorter one.
  ASSERT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool[0].api_key, "k-b");
  EXPECT_EQ(pool[0].mode, UpstreamMode::kAnthropic);
  EXPECT_EQ(pool[1].api_key, "k-e");

  // An unchanged pool keeps its breakers.
  upstreams.breakers().with_entry("key",
                                  [](claude_proxy::BreakerEntry& e) { e.total_requests = 3; });
  sync_failover_pool(store, proxy);
  EXPECT_TRUE(upstreams.breakers().entry("key").has_value());

  // A new order replaces it and resets the breakers.
  std::vector<Profile> swapped = store;
  // Trades b and e, so the pool holds the same two members in another order. Order alone has to
  // count as a change, since the first target is now k-e.
  std::swap(swapped[1], swapped[4]);
  sync_failover_pool(swapped, proxy);
  EXPECT_EQ(upstreams.failover_targets()[0].api_key, "k-e");
  EXPECT_FALSE(upstreams.breakers().entry("key").has_value());

  // A direct active profile empties the pool.
  std::vector<Profile> direct = store;
  // b and e are still marked for failover. Only the active profile changes, to a format that is
  // not routed without takeover, and that is enough to leave the pool empty.
  direct[0].api_format = "anthropic";
  sync_failover_pool(direct, proxy);
  EXPECT_TRUE(upstreams.failover_targets().empty());
}

// The store's saves reach the proxy of the newest living follower only.
TEST(ProxyRouting, SavesReachTheFollowingProxy) {
  // Two servers, so that the pool sizes show which of them a save has reached.
  claude_proxy::ProxyServer first;
  claude_proxy::ProxyServer second;
  const std::vector<Profile> store = {make("act", "openai_chat", false, false, true),
                                      make("b", "anthropic", true)};
  follow_store_save(store);  // nobody follows: nothing to do
  {
    // A follower counts for as long as the object lives, hence the nested scopes: their ends are
    // the moments at which following stops.
    StoreFollower following(first);
    follow_store_save(store);
    EXPECT_EQ(first.upstreams().failover_targets().size(), 1u);
    {
      StoreFollower newer(second);
      follow_store_save(store);
      EXPECT_EQ(second.upstreams().failover_targets().size(), 1u);
    }
    // Emptied by hand, so that the size of one below can come only from the save that follows, not
    // from the earlier one.
    first.upstreams().set_failover_targets({});
    follow_store_save(store);
    EXPECT_EQ(first.upstreams().failover_targets().size(), 1u) << "the earlier one follows again";
  }
  first.upstreams().set_failover_targets({});
  follow_store_save(store);
  EXPECT_TRUE(first.upstreams().failover_targets().empty()) << "an ended follower follows no more";
}

// The key a switch gave Claude Code comes back at the next start; a record
// that gives none is logged and the Claude Code page told once, since the
// proxy then takes only the profile's own key.
TEST(ProxyRouting, ADamagedCallerKeyRecordIsToldOnceOnTheClaudeCodePage) {
  // The temporary home has to stand before the data directory is reset, so that the directory
  // found afterwards lies inside it.
  testing::TempHome home;
  testing::ScopedEnv port("LUMENHOLD_CLAUDE_PROXY_PORT", "0");
  foundation::reset_data_dir_for_tests();
  const std::filesystem::path file = home.data_dir() / "claude_proxy_caller.json";
  const std::vector<Profile> store = {make("act", "openai_chat", false, false, true)};
  {
    claude_proxy::ProxyServer proxy;
    // The server that was given the key ends with this scope. The next one starts without it, so
    // the key it reports must have come from the file.
    remember_proxy_caller_key("sk-given-0001", proxy);
  }
  // A byte-order mark in front is no damage.
  testing::write_file(file, "\xEF\xBB\xBF" + testing::read_file(file));
  {
    claude_proxy::ProxyServer proxy;
    restore_proxy_routes(store, proxy);
    EXPECT_EQ(proxy.upstreams().caller_key(), "sk-given-0001");
    EXPECT_TRUE(profiles::take_store_notices(kProfilesFileName).empty());
  }

  // make puts the damage at the record's path, cause is the beginning of the reason the notice
  // must give. Only the beginning is compared, because parser or system text can follow it.
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  };
  // The text is captured by value because the returned function outlives the parameter; file may
  // be held by reference, as it lives longer than the table.
  auto bytes = [&](std::string text) { return [&file, text] { testing::write_file(file, text); }; };
  const std::vector<Case> cases = {
      {"empty", bytes(""), "无法解析: "},
      {"cut short", bytes(R"({"apiKey":"enc:v1:)"), "无法解析: "},
      {"not UTF-8", bytes("{\"apiKey\":\"\xff\"}"), "读取失败: "},
      {"an array", bytes("[]"), "无法解析: 缺少 apiKey"},
      {"no key", bytes(R"({"other":"sk-x"})"), "无法解析: 缺少 apiKey"},
      {"a number", bytes(R"({"apiKey":7})"), "无法解析: 缺少 apiKey"},
      {"an empty key", bytes(R"({"apiKey":""})"), "apiKey 为空"},
      {"another machine's", bytes(R"({"apiKey":"enc:v1:AAAA"})"), "无法在本机解密"},
      {"a folder", [&] { std::filesystem::create_directories(file / "inner"); }, "读取失败: "},
      {"a dangling link", [&] { std::filesystem::create_symlink("gone.json", file); },
       "读取失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all, since the folder case leaves a directory that is not empty and a plain remove
    // would fail on it.
    std::filesystem::remove_all(file);
    c.make();
    claude_proxy::ProxyServer proxy;
    // With a key already set, the empty result below proves that the restore clears it and does
    // not merely leave an unset key unset.
    proxy.upstreams().set_caller_key("stale");
    restore_proxy_routes(store, proxy);
    EXPECT_EQ(proxy.upstreams().caller_key(), "");
    const auto notices = profiles::take_store_notices(kProfilesFileName);
    ASSERT_EQ(notices.size(), 1u);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the
    // notice begins with this text.
    EXPECT_EQ(
        notices[0].zh.rfind(
            "本地代理记录的 Claude Code 密钥文件 " + file.string() + " 已损坏（" + c.cause, 0),
        0u)
        << notices[0].zh;
    EXPECT_NE(notices[0].zh.find("本地代理会拒绝 Claude Code（401），重新切换一次该配置即可恢复"),
              std::string::npos);
    // The cause stands in the English notice in the same words as in the Chinese one, so one table
    // column serves both.
    EXPECT_NE(notices[0].en.find("is damaged (" + c.cause), std::string::npos) << notices[0].en;
    EXPECT_NE(notices[0].en.find("until you switch to that profile again"), std::string::npos);
  }

  // The next switch records the key again.
  std::filesystem::remove_all(file);
  testing::write_file(file, "{");
  {
    claude_proxy::ProxyServer proxy;
    remember_proxy_caller_key("sk-given-0002", proxy);
  }
  claude_proxy::ProxyServer proxy;
  restore_proxy_routes(store, proxy);
  EXPECT_EQ(proxy.upstreams().caller_key(), "sk-given-0002");
  EXPECT_TRUE(profiles::take_store_notices(kProfilesFileName).empty());
}

// A damaged record while Claude Code's settings still point it at the
// proxy: the key the last switch wrote there is what Claude Code sends, so
// the record is made again from it at start, the damaged bytes kept aside,
// and the page told once. Claude Code is let in at once.
TEST(ProxyRouting, ADamagedCallerKeyRecordIsMadeAgainFromClaudeCodesSettings) {
  testing::TempHome home;
  testing::ScopedEnv port("LUMENHOLD_CLAUDE_PROXY_PORT", "0");
  foundation::reset_data_dir_for_tests();
  // The record made below is encrypted and read back by a second server, so the master key is
  // reset together with the data directory.
  foundation::reset_master_key_for_tests();
  const std::filesystem::path file = home.data_dir() / "claude_proxy_caller.json";
  const std::vector<Profile> store = {make("act", "openai_chat", false, false, true)};
  {
    // With port 0 the address is not known until the proxy has been bound once. This short run
    // gives proxy_base_url() a real address for the settings written in the loop.
    claude_proxy::ProxyServer proxy;
    ASSERT_TRUE(proxy.start().ok());
    proxy.stop();
  }
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string cause;
  };
  auto bytes = [&](std::string text) { return [&file, text] { testing::write_file(file, text); }; };
  const std::vector<Case> cases = {
      {"empty", bytes(""), "无法解析: "},
      {"cut short", bytes(R"({"apiKey":"enc:v1:)"), "无法解析: "},
      {"NUL-damaged", bytes(std::string(40, '\0')), "无法解析: "},
      {"an empty key", bytes(R"({"apiKey":""})"), "apiKey 为空"},
      {"a folder", [&] { std::filesystem::create_directories(file / "inner"); }, "读取失败: "},
  };
  // Each damage is tried twice, ten runs in all. Settings that point at the proxy hold a key to
  // rebuild from; settings that point elsewhere do not, even though they contain the same token.
  for (const bool settings_point_at_the_proxy : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (settings_point_at_the_proxy ? "" : ", settings elsewhere"));
      std::filesystem::remove_all(file);
      // Removes what the previous run moved aside, so that exactly one such file below means that
      // this run made it.
      for (const auto& f : testing::moved_aside_files(home.data_dir()))
        std::filesystem::remove_all(f);
      // Port 0 binds anew each start: the address the last switch wrote is
      // the one of the proxy that ran last.
      const std::string proxy_url = proxy_base_url();
      testing::write_file(
          home.home() / ".claude/settings.json",
          R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-claude-holds","ANTHROPIC_BASE_URL":")" +
              (settings_point_at_the_proxy ? proxy_url : std::string("https://api.example.com")) +
              R"("}})");
      c.make();
      {
        claude_proxy::ProxyServer proxy;
        restore_proxy_routes(store, proxy);
        const auto notices = profiles::take_store_notices(kProfilesFileName);
        ASSERT_EQ(notices.size(), 1u);
        const std::string head =
            "本地代理记录的 Claude Code 密钥文件 " + file.string() + " 已损坏（" + c.cause;
        EXPECT_EQ(notices[0].zh.rfind(head, 0), 0u) << notices[0].zh;
        const auto aside = testing::moved_aside_files(home.data_dir());
        if (!settings_point_at_the_proxy) {
          EXPECT_EQ(proxy.upstreams().caller_key(), "");
          EXPECT_TRUE(aside.empty()) << "nothing to make it again from: left as it is";
          // No record was made again here, so the second start below, which expects to read one,
          // is skipped.
          continue;
        }
        EXPECT_EQ(proxy.upstreams().caller_key(), "sk-claude-holds");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(notices[0].zh.find("原文件已另存为 " + aside[0].string() +
                                     "，已按 Claude Code 当前设置中的密钥重新生成"),
                  std::string::npos)
            << notices[0].zh;
        EXPECT_NE(notices[0].en.find("made again from the key in Claude Code's settings"),
                  std::string::npos)
            << notices[0].en;
        // The record must hold the key only in its encrypted form: the plain text is absent and
        // the enc:v1: mark is there.
        const std::string made = testing::read_file(file);
        EXPECT_EQ(made.find("sk-claude-holds"), std::string::npos) << "kept encrypted";
        EXPECT_NE(made.find("enc:v1:"), std::string::npos) << made;
      }
      // The next start reads it as it is: nothing more to tell.
      claude_proxy::ProxyServer proxy;
      // A new server holds no key of its own. The right key and the absence of a notice together
      // show that the rebuilt record reads as an undamaged one.
      restore_proxy_routes(store, proxy);
      EXPECT_EQ(proxy.upstreams().caller_key(), "sk-claude-holds");
      EXPECT_TRUE(profiles::take_store_notices(kProfilesFileName).empty());
    }
  }
}

TEST(ProxyRouting, LoopbackProxyAddresses) {
  struct Case {
    const char* url;
    bool proxy;
  } cases[] = {
      {"http://127.0.0.1:25789", true},
      {"http://localhost:25789/v1", true},
      {"HTTP://LOCALHOST:25789", true},
      {"http://[::1]:25789", true},
      {" http://127.0.0.2:25789/ ", true},
      {"http://127.0.0.1:25788", false},
      {"https://api.example.com:25789", false},
      {"http://127.0.0.1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_proxy_loopback_url(c.url), c.proxy) << c.url;
}

}  // namespace
}  // namespace lumenhold::claude
