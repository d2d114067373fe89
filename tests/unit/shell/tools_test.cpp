// The list of tools every feature that acts on all tools walks: each
// descriptor answers everything those features ask, so a tool added without
// one of its parts fails here rather than in the feature that skips it.
#include "shell/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "opencode/profile_store.h"
#include "unit/support/temp_home.h"

namespace lumenhold::shell {
namespace {

TEST(ToolDescriptorsTest, EveryDescriptorFillsEveryMember) {
  testing::TempHome home;
  std::set<std::string> keys, files;
  std::set<int> orders;
  for (const profiles::ToolDescriptor& t : tool_descriptors()) {
    SCOPED_TRACE(t.key);
    EXPECT_FALSE(t.key.empty());
    EXPECT_FALSE(t.title.empty());
    EXPECT_FALSE(t.store_file.empty());
    EXPECT_GT(t.store_order, 0);
    EXPECT_TRUE(keys.insert(t.key).second) << "a second tool of this key";
    EXPECT_TRUE(files.insert(t.store_file).second) << "a second tool of this store";
    EXPECT_TRUE(orders.insert(t.store_order).second) << "a second tool at this store order";
    if (t.input_rules) {
      EXPECT_EQ(std::string(t.input_rules->tool), t.key);
    }
    EXPECT_TRUE(t.summaries);
    EXPECT_TRUE(t.links.add);
    EXPECT_TRUE(t.links.overwrite);
    EXPECT_TRUE(t.load_for_key_resave);
    EXPECT_TRUE(t.switch_to);
    EXPECT_TRUE(t.on_startup);
    EXPECT_TRUE(t.mark_active);
    EXPECT_TRUE(t.notify_saves);
    EXPECT_TRUE(t.own_files);
    // A tray tool's store is in the dated backups, under its own kind and file.
    if (t.in_tray) {
      ASSERT_TRUE(t.backups.store);
      EXPECT_EQ(t.backups.store->kind, t.key);
      EXPECT_EQ(t.backups.store->file_name, t.store_file);
      EXPECT_TRUE(t.backups.store->check);
    }
    // What the features read works on an empty HOME: nothing stored, nothing
    // written by asking.
    EXPECT_TRUE(t.summaries().empty());
    EXPECT_FALSE(t.load_for_key_resave().unreadable);
    EXPECT_FALSE(t.own_files().empty());
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / t.store_file));
  }
}

// What install_tools is given ends every tool's store saves (the shell hands
// the tray refresh), and nothing does once it is installed without one.
TEST(ToolDescriptorsTest, InstallHandsEveryStoreWhatItsSavesEndWith) {
  testing::TempHome home;
  // OpenCode's re-save passes over an empty store.
  ASSERT_TRUE(opencode::add_opencode_profile({.name = "o",
                                              .api_key = "sk-o",
                                              .base_url = "https://o.example/v1",
                                              .model = std::nullopt,
                                              .provider_id = std::nullopt})
                  .ok());
  int saved = 0;
  install_tools([&saved] { ++saved; });
  // Taken back however the case ends: the stores outlive it.
  struct Unbind {
    ~Unbind() { install_tools(); }
  } unbind;
  int expected = 0;
  for (const profiles::ToolDescriptor& t : tool_descriptors()) {
    SCOPED_TRACE(t.key);
    const profiles::KeyResave resave = t.load_for_key_resave();
    ASSERT_TRUE(resave.save);
    ASSERT_TRUE(resave.save().ok());
    EXPECT_EQ(saved, ++expected);
  }
  install_tools();
  for (const profiles::ToolDescriptor& t : tool_descriptors()) {
    ASSERT_TRUE(t.load_for_key_resave().save().ok()) << t.key;
  }
  EXPECT_EQ(saved, expected);
}

}  // namespace
}  // namespace lumenhold::shell
