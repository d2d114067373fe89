// The control service's secret is read as the master key is: the key file
// first, the keyring within a wait, never a call held by a silent keyring.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/api_keys.h"
#include "foundation/data_dir.h"
#include "foundation/log.h"
#include "platform/credentials.h"
#include "smart_control/control_state.h"
#include "unit/support/held_keyring.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::smart_control {
namespace {

constexpr const char* kControlSecretAccount = "local-control-secret";
// A wait far past the tests' deadline: a call that waits for the keyring does not come back.
constexpr std::chrono::hours kNoEnd{24};

class ControlSecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::reset_data_dir_for_tests();
    foundation::reset_logging_for_tests();
    foundation::set_log_echo_for_tests(false);
    foundation::init_logging();
  }
  void TearDown() override {
    foundation::reset_logging_for_tests();
    foundation::set_log_echo_for_tests(true);
  }
  static void keep_in_key_file(const std::string& secret) {
    auto file = platform::open_key_file_store();
    ASSERT_TRUE(file);
    ASSERT_TRUE((*file)->write(foundation::kCredentialService, kControlSecretAccount, secret));
  }
  static std::optional<std::string> in_key_file() {
    auto file = platform::open_key_file_store();
    if (!file) return std::nullopt;
    auto held = (*file)->read(foundation::kCredentialService, kControlSecretAccount);
    return held ? *held : std::nullopt;
  }
  // The secret as a Codex switch asks for it, over `keyring` and the key file.
  static std::string ask(const testing::HeldKeyring& keyring, std::chrono::milliseconds wait) {
    return testing::returns_without_the_keyring(
        [stores = keyring.with_key_file(), wait] {
          return load_or_make_local_control_secret(stores, wait);
        },
        "the control secret");
  }
  std::string log() const { return testing::read_file(home_.data_dir() / "logs/lumenhold.log"); }

  testing::TempHome home_;
};

TEST_F(ControlSecretTest, TheKeyFilesSecretComesWithoutAskingTheKeyring) {
  const std::string kept(64, 'b');
  keep_in_key_file(kept);
  testing::HeldKeyring keyring;
  keyring.put(kControlSecretAccount, std::string(64, 'c'));
  EXPECT_EQ(ask(keyring, kNoEnd), kept);
  EXPECT_EQ(keyring.calls(), 0);
}

// Nothing in the key file and a keyring that holds its answer: past the wait
// the caller goes on with a new secret, which the keyring keeps once it
// answers, so the next start finds the one this run wrote into Codex's files.
TEST_F(ControlSecretTest, PastTheWaitANewSecretThatTheKeyringKeepsOnceItAnswers) {
  testing::HeldKeyring keyring;
  const std::string made = ask(keyring, std::chrono::milliseconds(0));
  ASSERT_EQ(made.size(), 64u);
  EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos) << made;
  EXPECT_NE(log().find("[WARN] [smart-control] 系统凭据库没有及时响应"), std::string::npos)
      << log();

  keyring.answer();
  EXPECT_TRUE(testing::eventually([&] { return keyring.get(kControlSecretAccount) == made; }));
  EXPECT_EQ(ask(keyring, kNoEnd), made);
  EXPECT_EQ(in_key_file(), std::nullopt);
}

TEST_F(ControlSecretTest, AKeyringThatAnswersGivesItsOwnAndKeepsANewOne) {
  testing::HeldKeyring keyring;
  keyring.answer();
  keyring.put(kControlSecretAccount, std::string(64, 'd'));
  EXPECT_EQ(ask(keyring, kNoEnd), std::string(64, 'd'));

  // An entry that is no secret is replaced in the first store that takes one.
  testing::HeldKeyring fresh;
  fresh.answer();
  fresh.put(kControlSecretAccount, "not a secret");
  const std::string value = ask(fresh, kNoEnd);
  EXPECT_EQ(fresh.get(kControlSecretAccount), value);
  EXPECT_EQ(in_key_file(), std::nullopt);
}

}  // namespace
}  // namespace lumenhold::smart_control
