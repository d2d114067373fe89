// The toolbox state file as the rooms fill its cards: a file with every
// field set reads and writes back byte for byte, and what a load makes of it
// (the snapshot the page gets, the file saved from it) stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state.h"
#include "codex_toolbox/state_store.h"
#include "foundation/json.h"
#include "unit/mobile/mobile_test_support.h"

namespace lumenhold::mobile {
namespace {

using testing::read_file;
using testing::write_file;

const std::filesystem::path kFixtures = std::filesystem::path(LH_FIXTURES_DIR) / "codex_toolbox";

class CardFile : public testing::MobileTest {
 protected:
  // The temporary HOME and the sealed secrets (a fresh nonce each time) as
  // fixed words.
  std::string fixed(std::string text) const {
    const std::string home = home_.home().string();
    for (std::size_t at = text.find(home); at != std::string::npos; at = text.find(home, at))
      text.replace(at, home.size(), "$HOME");
    text = std::regex_replace(text, std::regex("enc:v1:[A-Za-z0-9+/=_-]+"), "enc:v1:<sealed>");
    return std::regex_replace(text, std::regex("\"discoveryToken\": \"[0-9a-f-]{36}\""),
                              "\"discoveryToken\": \"<uuid>\"");
  }
  // Writes the expected text when LH_WRITE_FIXTURES is set (run once against
  // the code the fixture was taken from).
  void expect_as_fixture(const std::string& name, const std::string& got) const {
    if (std::getenv("LH_WRITE_FIXTURES")) write_file(kFixtures / name, got);
    EXPECT_EQ(got, read_file(kFixtures / name)) << name;
  }
};

TEST_F(CardFile, EveryFieldReadsAndWritesBackByteForByte) {
  const std::string text = read_file(kFixtures / "every_field_state.json");
  auto parsed = codex_toolbox::parse_toolbox_state(text);
  ASSERT_TRUE(parsed) << parsed.error();
  auto written = codex_toolbox::toolbox_state_file_text(*parsed);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
  // The compact form of command results carries the same members.
  EXPECT_EQ(codex_toolbox::to_json(*parsed), foundation::OrderedJson::parse(text));
}

TEST_F(CardFile, TheSnapshotAndTheSavedFileOfALoadStayAsTheyWere) {
  write_file(state_path(), read_file(kFixtures / "every_field_state.json"));
  expect_as_fixture(
      "every_field_snapshot.json",
      fixed(codex_toolbox::to_json(codex_toolbox::build_codex_toolbox_snapshot()).dump(2)));
  ASSERT_TRUE(
      codex_toolbox::update_toolbox_state([](codex_toolbox::ToolboxState&) { return Ok(); }).ok());
  expect_as_fixture("every_field_saved.json", fixed(read_file(state_path())));
}

// Without a file: the rooms' cards in their order, each with its defaults.
TEST_F(CardFile, AFreshFileHoldsTheRoomsCards) {
  ASSERT_TRUE(
      codex_toolbox::update_toolbox_state([](codex_toolbox::ToolboxState&) { return Ok(); }).ok());
  expect_as_fixture("fresh_saved.json", fixed(read_file(state_path())));
  expect_as_fixture(
      "fresh_snapshot.json",
      fixed(codex_toolbox::to_json(codex_toolbox::build_codex_toolbox_snapshot()).dump(2)));
}

}  // namespace
}  // namespace lumenhold::mobile
