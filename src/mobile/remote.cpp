/*
 * Brings the chat connections up, keeps them up and takes them down. A start saves the remote as
 * enabled and detaches the worker, which probes the bound cards, writes the outcomes to disk,
 * starts the connections that passed and then detaches the watchdog. The threads meet in the
 * bridge's lifecycle flags: start_in_progress and watchdog_running are claimed with an exchange,
 * so the caller that finds one false owns the job, and stop_requested is polled between steps. The
 * enabled field on disk is the second switch, read again before connections are started or
 * restarted.
 */
#include "mobile/remote.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "mobile/bindings.h"
#include "mobile/bridge.h"
#include "mobile/channel_cards.h"
#include "mobile/channel_status.h"
#include "mobile/registry.h"
#include "mobile/waits.h"
#include "smart_control/probe.h"
#include "smart_control/smart_control.h"

namespace lumenhold::mobile {

using codex_toolbox::ToolboxState;
using foundation::log_info;
using namespace std::chrono_literals;

namespace {

// Only the conversation half of a binding; callers check the credentials separately. A thread id
// of blanks counts as none.
bool is_bound(const MobileChannelBinding& card) {
  return card.enabled && !foundation::trim(card.thread_id).empty();
}

// A card with none of its platform's credentials was never bound to the
// platform (a conversation alone makes no binding): the worker leaves it be.
bool has_any_credential(const MobileBridge& bridge, const MobileChannelBinding& card) {
  auto channel = bridge.find_channel(codex_toolbox::normalize_channel_name(card.channel));
  if (!channel) return false;
  for (const codex_toolbox::CardField& field : channel->card.fields) {
    // One needed field is enough here, so a half-filled card is still taken up and gets a
    // missing-credentials message from the worker.
    if (field.needed && !foundation::trim(card.credentials.get(field.key)).empty()) return true;
  }
  return false;
}

// The card the worker probed is still the card on disk: same channel, thread
// and credentials.
bool same_probed_card(const MobileChannelBinding& a, const MobileChannelBinding& b) {
  return a.channel == b.channel && a.thread_id == b.thread_id && same_bot(a, b);
}

struct ProbedCard {
  // Position in the list the worker loaded. It is looked up again in the fresh list, where it may
  // be out of range or hold another card.
  std::size_t index;
  MobileChannelBinding card;  // as probed, with the outcome applied
};

// The fields the worker owns on a card, copied onto the fresh one.
void apply_probe(const MobileChannelBinding& from, MobileChannelBinding& to) {
  to.listening = from.listening;
  to.status = from.status;
  to.last_error = from.last_error;
  to.credential_status = from.credential_status;
  to.gateway_url = from.gateway_url;
  to.last_checked_at = from.last_checked_at;
  to.updated_at = from.updated_at;
}

// Each value replaces the first "{}" still left, so "{} s, try {}" with 60 and 2 gives "60 s, try
// 2". A template with fewer places drops the remaining values.
std::string fill(std::string_view tmpl, std::uint64_t a, std::uint64_t b) {
  std::string out(tmpl);
  for (std::uint64_t value : {a, b}) {
    const std::size_t at = out.find("{}");
    if (at == std::string::npos) break;
    out.replace(at, 2, std::to_string(value));
  }
  return out;
}

// Sleeps `seconds` one second at a time; false when a stop came.
bool wait_unless_stopped(LifecycleFlags& flags, std::uint64_t seconds) {
  for (std::uint64_t i = 0; i < seconds; ++i) {
    // Polled before each second, so a stop is noticed after about one second even in a long wait.
    // The return reads the flag again to catch a stop during the last sleep.
    if (flags.stop_requested) break;
    mobile_sleep(1s);
  }
  return !flags.stop_requested;
}

}  // namespace

std::string gateway_display_host(std::string_view url) {
  std::string text = foundation::trim(url);
  const std::size_t scheme_end = text.find("://");
  const std::size_t from = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  std::size_t end = text.find_first_of("/?#", from);
  if (end == std::string::npos) end = text.size();
  std::string authority = text.substr(from, end - from);
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
    authority = authority.substr(at + 1);
  return text.substr(0, from) + authority;
}

Result<ProbeOutcome> probe_channel_start(const MobileBridge& bridge, net::HttpClient& client,
                                         const MobileChannelBinding& card) {
  const std::string channel = codex_toolbox::normalize_channel_name(card.channel);
  auto found = bridge.find_channel(channel);
  if (!found || !found->probe) return Err(missing_credentials_prompt(bridge, channel));
  return found->probe(client, card);
}

Result<ToolboxSnapshot> start_mobile_remote_body(MobileBridge& bridge,
                                                 smart_control::SmartControl& control) {
  log_info("[mobile-control][start] start_mobile_remote requested");
  const ToolboxState current = codex_toolbox::load_toolbox_state();
  // Tested before a flag is touched or anything is saved, so a refused start leaves a running
  // remote as it was.
  if (std::none_of(current.mobile_channels.begin(), current.mobile_channels.end(),
                   [&](const MobileChannelBinding& card) {
                     return is_bound(card) && has_channel_credentials(bridge, card);
                   })) {
    log_info("[mobile-control][start] nothing bound, nothing started");
    return Err(kNothingBound);
  }
  auto& flags = bridge.lifecycle_flags();
  // Clears an earlier stop before the worker can run; otherwise it would cancel at its first
  // check.
  flags.stop_requested = false;
  // The exchange returns the old value: only the caller that turns false into true spawns the
  // worker. A second one still refreshes the saved state below.
  const bool already_starting = flags.start_in_progress.exchange(true);

  codex_toolbox::RemoteDeviceState probed = codex_toolbox::load_toolbox_state().mobile_remote;
  // Set before the worker exists, so the route to Codex is there when the first connection opens.
  bridge.deliver_messages_through(control.channel());
  control.service().ensure(probed.remote_control_backend_url);
  mobile_sleep(120ms);
  // The outcome is only logged and saved. A control service that is not connected does not stop
  // the start.
  const auto probe = smart_control::probe_smart_control_status(control.channel(), probed);
  log_info(std::string("[mobile-control][smart-control] start probe: connected=") +
           (probe.connected ? "true" : "false") + ", status=" + probe.status +
           ", detail=" + probe.detail);

  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    auto& remote = state.mobile_remote;
    remote.enabled = true;
    remote.mode = "platform_bot";
    remote.listen_addr = "platform";
    remote.last_started_at = foundation::now_millis_string();
    remote.last_error.clear();
    remote.device_name = codex_toolbox::device_name();
    remote.local_ip = codex_toolbox::local_ip_address();
    remote.remote_control_connected = probed.remote_control_connected;
    remote.remote_control_status = probed.remote_control_status;
    remote.remote_control_detail = probed.remote_control_detail;
    remote.remote_control_backend_url = probed.remote_control_backend_url;
    remote.remote_control_preferred = probed.remote_control_preferred;
    for (MobileChannelBinding& card : state.mobile_channels) {
      // The same filter as the worker's, so a card marked as connecting here is one the worker
      // will take up and give a result.
      if (!is_bound(card) || !has_any_credential(bridge, card)) continue;
      card.listening = false;
      card.status = "正在连接平台...";
      card.last_error.clear();
      card.updated_at = foundation::now_millis_string();
    }
    return Ok();
  });
  if (!saved) {
    // Only the owner of the claim gives it back. A second caller lowering it would let another
    // worker start beside the running one.
    if (!already_starting) flags.start_in_progress = false;
    return Err(saved.error());
  }
  if (already_starting) {
    log_info("[mobile-control][start] worker already starting, skip spawn");
  } else {
    log_info("[mobile-control][start] spawning platform connection worker");
    try {
      std::thread(mobile_start_worker, std::ref(bridge)).detach();
    } catch (const std::exception& e) {
      // The thread constructor throws when no thread can be created. No worker will lower the flag
      // then, and left raised it would block later starts.
      flags.start_in_progress = false;
      return Err(std::string("启动手机连接后台任务失败: ") + e.what());
    }
  }
  // The worker may still be probing, so cards in this snapshot can show the connecting status.
  return codex_toolbox::build_codex_toolbox_snapshot();
}

// The caller must have raised start_in_progress; each way out of this function lowers it. Probing
// works on the list loaded here, without the store's lock, and collects results in two places:
// `probed` for the cards to write back, `slots` for the connections to start.
void mobile_start_worker(MobileBridge& bridge) {
  auto& flags = bridge.lifecycle_flags();
  log_info("[mobile-control][start-worker] begin");
  const ToolboxState loaded = codex_toolbox::load_toolbox_state();
  std::size_t connected = 0;
  std::string last_error;
  // Connected cards by normalized channel name, which is how the registry is searched below. When
  // two cards of one channel pass, the later one replaces the earlier.
  std::map<std::string, MobileChannelBinding> slots;
  std::vector<ProbedCard> probed;

  for (std::size_t i = 0; i < loaded.mobile_channels.size(); ++i) {
    // Checked before each card, so a stop waits for one probe at most. Leaving here writes
    // nothing, and the statuses saved by the stop stand.
    if (flags.stop_requested) {
      log_info("[mobile-control][start-worker] cancelled before channel probe");
      flags.start_in_progress = false;
      return;
    }
    MobileChannelBinding card = loaded.mobile_channels[i];
    if (!is_bound(card) || !has_any_credential(bridge, card)) continue;
    log_info("[mobile-control][start-worker] probing channel: channel=" + card.channel +
             ", thread_id=" + card.thread_id + ", thread_name=" + card.thread_name);
    // Some needed fields are filled but not all: the card gets the prompt as its error without a
    // network call.
    if (!has_channel_credentials(bridge, card)) {
      const std::string prompt = missing_credentials_prompt(bridge, card.channel);
      card.listening = false;
      card.credential_status = prompt;
      card.last_error = prompt;
      card.status = "缺少平台凭据，无法开启连接";
      card.updated_at = foundation::now_millis_string();
      last_error = prompt;
      log_info("[mobile-control][start-worker] missing credentials: channel=" + card.channel +
               ", error=" + prompt);
      probed.push_back({i, std::move(card)});
      continue;
    }
    // A placeholder, since the result needs a value at declaration; both branches below overwrite
    // it. A client that cannot be built counts as a failed probe of this card, and the loop goes
    // on.
    Result<ProbeOutcome> outcome = Err("");
    if (auto client = net::build_http_client(15)) {
      outcome = probe_channel_start(bridge, *client, card);
    } else {
      outcome = std::move(client).take_error();
    }
    const std::string now = foundation::now_millis_string();
    if (outcome) {
      log_info("[mobile-control][start-worker] probe ok: channel=" + card.channel +
               ", gateway=" + outcome->gateway + ", status=" + outcome->status);
      ++connected;
      // Only the host is kept: a gateway address may carry access parameters.
      card.gateway_url = gateway_display_host(outcome->gateway);
      card.listening = true;
      card.status = outcome->status;
      card.credential_status = "平台凭据已验证";
      card.last_error.clear();
      card.last_checked_at = now;
      card.updated_at = now;
      slots[codex_toolbox::normalize_channel_name(card.channel)] = card;
    } else {
      log_info("[mobile-control][start-worker] probe failed: channel=" + card.channel +
               ", error=" + outcome.error());
      card.listening = false;
      card.status = "平台连接失败";
      card.last_error = outcome.error();
      card.last_checked_at = now;
      card.updated_at = now;
      last_error = outcome.error();
    }
    probed.push_back({i, std::move(card)});
  }
  // Catches a stop that came during the last probe. The outcomes are dropped, or they would mark
  // stopped cards as listening again.
  if (flags.stop_requested) {
    log_info("[mobile-control][start-worker] cancelled after channel probe");
    flags.start_in_progress = false;
    return;
  }
  if (connected == 0) {
    log_info("[mobile-control][start-worker] no channels connected: last_error=" + last_error);
  }
  // This value stands if the update fails before its callback runs; otherwise the callback
  // replaces it with what is on disk.
  bool enabled = connected > 0;
  // The probes took their time: apply their outcome to what is on disk now.
  (void)codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    for (const ProbedCard& p : probed) {
      if (p.index >= state.mobile_channels.size()) continue;
      MobileChannelBinding& fresh = state.mobile_channels[p.index];
      // Compared with the card as loaded, at the same index. If the user changed its thread or
      // credentials meanwhile, or the list was reordered, the outcome belongs to another binding
      // and is not applied.
      if (same_probed_card(fresh, loaded.mobile_channels[p.index])) apply_probe(p.card, fresh);
    }
    // Nothing passed, so the remote is turned off and no watchdog follows. With several failures
    // the error of the last failed card is shown; with no card probed at all, the general text.
    if (connected == 0) {
      state.mobile_remote.enabled = false;
      state.mobile_remote.last_error = last_error.empty() ? kNoChannelConnected : last_error;
    }
    // Read from the fresh state, so a stop saved during the probes wins: nothing is started even
    // when `connected` is above 0.
    enabled = state.mobile_remote.enabled;
    return Ok();
  });
  log_info(std::string("[mobile-control][start-worker] state saved: enabled=") +
           (enabled ? "true" : "false") + ", connected_count=" + std::to_string(connected));

  if (enabled) {
    for (const std::string& key : bridge.registered_channels()) {
      auto slot = slots.find(key);
      auto channel = bridge.find_channel(key);
      if (slot == slots.end() || !channel) continue;
      const ChannelTexts& t = channel->texts;
      log_info("[mobile-control][start-worker] " + t.start_line);
      Status started = bridge.start_channel_connection(key, slot->second);
      if (!started) {
        log_info("[mobile-control][start-worker] " + t.start_failed_line + started.error());
        // A failed start marks only its own channel's card; the loop goes on to the next channel,
        // and the watchdog will try this one again.
        set_mobile_channel_status(bridge, key, t.start_failed, started.error());
      }
    }
  }
  // Lowered only after the connections were started, so a start requested meanwhile does not spawn
  // a second worker over them.
  flags.start_in_progress = false;
  log_info("[mobile-control][start-worker] finished");
  if (enabled) {
    // A watchdog from an earlier start may still be running, and it then serves the new
    // connections too.
    if (flags.watchdog_running.exchange(true)) {
      log_info("[mobile-control][watchdog] 已有看门狗在运行，跳过重复启动");
    } else {
      try {
        std::thread(mobile_watchdog, std::ref(bridge)).detach();
      } catch (const std::exception&) {
        // The connections stay up without a watchdog. Lowering the flag lets the next worker try
        // to start one.
        flags.watchdog_running = false;
      }
    }
  }
}

Result<ToolboxSnapshot> stop_mobile_remote_body(MobileBridge& bridge,
                                                smart_control::SmartControl& control) {
  log_info("[mobile-control][stop] stop_mobile_remote requested");
  auto& flags = bridge.lifecycle_flags();
  // Raised before the connections go down: the watchdog would otherwise take a stopped channel for
  // a dropped one and restart it.
  flags.stop_requested = true;
  flags.start_in_progress = false;
  control.service().stop();
  for (const std::string& key : bridge.registered_channels()) bridge.stop_channel_connection(key);
  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    state.mobile_remote.enabled = false;
    state.mobile_remote.last_error.clear();
    state.mobile_remote.local_ip = codex_toolbox::local_ip_address();
    for (MobileChannelBinding& card : state.mobile_channels) {
      // No card listens after a stop, not even a disabled one, but a disabled card keeps its
      // status text.
      card.listening = false;
      if (!card.enabled) continue;
      card.status = has_channel_credentials(bridge, card) ? std::string("已绑定，平台连接已停止")
                                                          : std::string(kConversationOnlyStatus);
      card.updated_at = foundation::now_millis_string();
    }
    return Ok();
  });
  if (!saved) return Err(saved.error());
  log_info("[mobile-control][stop] stopped and state saved");
  return codex_toolbox::build_codex_toolbox_snapshot();
}

// Blocks through the pause and the whole worker run, so it needs a thread of its own.
void mobile_remote_startup_restore(MobileBridge& bridge, smart_control::SmartControl& control) {
  mobile_sleep(1500ms);
  auto& flags = bridge.lifecycle_flags();
  flags.stop_requested = false;
  // A start made during the pause already owns the worker; the restore then leaves the work to it.
  if (flags.start_in_progress.exchange(true)) {
    log_info("[startup] 已有启动流程在跑，跳过自动恢复");
    return;
  }
  // Codex reaches the program only through this service: bring it back too.
  bridge.deliver_messages_through(control.channel());
  control.service().ensure(
      codex_toolbox::load_toolbox_state().mobile_remote.remote_control_backend_url);
  // Runs on this thread. If the remote was saved as disabled, the cards are still probed and
  // updated, but the worker reads that field back and starts no connection.
  mobile_start_worker(bridge);
}

// Each round waits 30 seconds, loads the state afresh and visits the channels in registry order.
// One thread does it all, so while it waits out one channel's delay the others are not checked.
// `attempts` counts failed restarts in a row for each channel and lives only as long as this run.
void mobile_watchdog(MobileBridge& bridge) {
  auto& flags = bridge.lifecycle_flags();
  std::map<std::string, std::uint32_t> attempts;
  auto finish = [&] {
    flags.watchdog_running = false;
    log_info("[mobile-control][watchdog] 看门狗线程退出");
  };
  for (;;) {
    if (!wait_unless_stopped(flags, 30)) {
      log_info("[mobile-control][watchdog] 已停止（用户取消）");
      return finish();
    }
    const ToolboxState state = codex_toolbox::load_toolbox_state();
    if (!state.mobile_remote.enabled || flags.stop_requested) {
      log_info("[mobile-control][watchdog] remote 已禁用或已取消，看门狗退出");
      return finish();
    }
    for (const std::string& key : bridge.registered_channels()) {
      auto channel = bridge.find_channel(key);
      if (!channel) continue;
      const ChannelTexts& w = channel->texts;
      if (bridge.connection_running(key)) {
        // A connection found running forgets its failures, so its next drop begins with the
        // shortest delay.
        attempts.erase(key);
        continue;
      }
      // Only a bound card is brought back: an unbound or cleared one stays down.
      auto card = std::find_if(state.mobile_channels.begin(), state.mobile_channels.end(),
                               [&](const MobileChannelBinding& c) {
                                 return c.channel == key && is_bound(c) &&
                                        has_channel_credentials(bridge, c);
                               });
      if (card == state.mobile_channels.end()) continue;
      const MobileChannelBinding copy = *card;
      std::uint32_t& n = attempts[key];
      // The delay doubles with each failure: n of 0, 1, 2 and 3 gives 30, 60, 120 and 240 seconds,
      // and from 4 on 480 is capped to 300. Limiting the shift to 4 keeps it in range however
      // large n grows.
      const std::uint64_t delay =
          std::min<std::uint64_t>(30ull << std::min<std::uint32_t>(n, 4), 300);
      log_info(fill(w.watchdog_down, delay, std::uint64_t{n} + 1));
      if (!wait_unless_stopped(flags, delay)) return finish();
      // The delay can last minutes, so the remote's switch is read from disk again before anything
      // is restarted.
      if (!codex_toolbox::load_toolbox_state().mobile_remote.enabled) return finish();
      Status restarted = bridge.start_channel_connection(key, copy);
      if (restarted) {
        // Success means only that the start was accepted. If the connection drops again before the
        // next round, the delay is 30 seconds once more.
        n = 0;
        set_mobile_channel_status(bridge, key, w.reconnected, "");
      } else {
        ++n;
        set_mobile_channel_status(bridge, key, w.reconnect_failed, restarted.error());
      }
    }
  }
}

}  // namespace lumenhold::mobile
