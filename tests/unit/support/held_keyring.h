// A Secret Service in memory that answers nothing until the test lets it: a
// keyring that owns its bus name and is silent, or one whose unlock prompt
// nobody answers. Its state is shared with the stores made over it, so a
// call still held when the test ends finds it alive; the destructor lets
// every held call through.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credentials.h"
#include "unit/support/waits.h"

namespace lumenhold::testing {

class HeldKeyring {
 public:
  HeldKeyring() = default;
  HeldKeyring(const HeldKeyring&) = delete;
  HeldKeyring& operator=(const HeldKeyring&) = delete;
  ~HeldKeyring() { answer(); }

  // A store over it (not the key file).
  std::unique_ptr<platform::CredentialStore> store() const {
    return std::make_unique<Store>(state_);
  }
  // It, then the real key file: the program's backends with this keyring.
  std::function<std::vector<std::unique_ptr<platform::CredentialStore>>()> with_key_file() const {
    return [state = state_] {
      std::vector<std::unique_ptr<platform::CredentialStore>> stores;
      stores.push_back(std::make_unique<Store>(state));
      if (auto file = platform::open_key_file_store()) stores.push_back(std::move(*file));
      return stores;
    };
  }

  // From now on every call, held or new, is answered.
  void answer() {
    {
      std::lock_guard lock(state_->mutex);
      state_->answering = true;
    }
    state_->changed.notify_all();
  }
  void put(const std::string& account, const std::string& secret) {
    std::lock_guard lock(state_->mutex);
    state_->entries[account] = secret;
  }
  std::optional<std::string> get(const std::string& account) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->entries.find(account);
    if (it == state_->entries.end()) return std::nullopt;
    return it->second;
  }
  // Calls made of it so far, answered or held.
  int calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool answering = false;
    std::map<std::string, std::string> entries;  // by account
    int calls = 0;
  };

  class Store final : public platform::CredentialStore {
   public:
    explicit Store(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool is_key_file() const override { return false; }
    Result<std::optional<std::string>> read(const std::string&,
                                            const std::string& account) override {
      std::unique_lock lock(held());
      auto it = state_->entries.find(account);
      if (it == state_->entries.end()) return std::optional<std::string>{};
      return std::optional<std::string>(it->second);
    }
    Status write(const std::string&, const std::string& account,
                 const std::string& secret) override {
      std::unique_lock lock(held());
      state_->entries[account] = secret;
      return Ok();
    }

   private:
    // The state's lock, once the keyring answers.
    std::unique_lock<std::mutex> held() {
      std::unique_lock lock(state_->mutex);
      ++state_->calls;
      state_->changed.wait(lock, [this] { return state_->answering; });
      return lock;
    }
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What `call` returns, called on a thread of its own. A keyring that holds
// a call does so for good (the waits under test are set far past
// kEventDeadline), and a held call cannot be stopped: one still running at
// the deadline ends the test binary, saying so.
template <class F>
auto returns_without_the_keyring(F call, const char* what) {
  auto done = std::async(std::launch::async, std::move(call));
  if (done.wait_for(kEventDeadline) != std::future_status::ready) {
    std::fprintf(stderr, "%s: still waiting for the keyring at the deadline\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
  return done.get();
}

}  // namespace lumenhold::testing
