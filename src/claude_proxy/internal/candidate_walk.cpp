#include "claude_proxy/internal/candidate_walk.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "claude_proxy/breaker.h"
#include "claude_proxy/relay.h"
#include "claude_proxy/upstream_client.h"
#include "foundation/log.h"

namespace lumenhold::claude_proxy::internal {

namespace {

class CandidateWalk;

// What a walk's client-gone callback holds: a slot and the slot's generation,
// small enough for the callback to be kept in place. The slot names its walk
// until the walk ends; a callback the server runs later finds another
// generation. Slots are never freed (a callback may be kept as long as its
// connection lives), only reused.
struct GoneSlot {
  std::mutex mutex;
  std::uint64_t generation = 0;   // under mutex
  CandidateWalk* walk = nullptr;  // under mutex
};

class GoneSlots {
 public:
  static GoneSlot* take() {
    Pool& pool = shared();
    {
      std::lock_guard lock(pool.mutex);
      if (!pool.free.empty()) {
        GoneSlot* slot = pool.free.back();
        pool.free.pop_back();
        return slot;
      }
    }
    return new GoneSlot;
  }
  static void give(GoneSlot* slot) {
    Pool& pool = shared();
    std::lock_guard lock(pool.mutex);
    pool.free.push_back(slot);
  }

 private:
  struct Pool {
    std::mutex mutex;
    std::vector<GoneSlot*> free;
  };
  static Pool& shared() {
    static Pool* pool = new Pool;  // never destroyed: walks may end as the process does
    return *pool;
  }
};

// Lives until its last attempt has ended.
class CandidateWalk : public std::enable_shared_from_this<CandidateWalk> {
 public:
  CandidateWalk(std::shared_ptr<ProxyRequest> request, RequestBody body, CandidateList candidates,
                WalkRules rules, std::function<void()> finished)
      : request_(std::move(request)),
        finished_(std::move(finished)),
        rules_(rules),
        body_(std::move(body)),
        stream_(body_.stream()),
        candidates_(std::move(candidates)) {}
  ~CandidateWalk() {
    if (gone_slot_) {
      {
        std::lock_guard lock(gone_slot_->mutex);
        gone_slot_->walk = nullptr;
        ++gone_slot_->generation;
      }
      GoneSlots::give(gone_slot_);
    }
    if (finished_) finished_();
  }

  void start() {
    if (candidates_.empty())
      return anthropic_error_response(*request_, 503, "api_error", "所有上游均不可用");
    gone_slot_ = GoneSlots::take();
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(gone_slot_->mutex);
      gone_slot_->walk = this;
      generation = gone_slot_->generation;
    }
    request_->on_client_gone([slot = gone_slot_, generation] {
      std::shared_ptr<CandidateWalk> walk;
      {
        // The walk's end waits for this lock, and a walk that is ending
        // has no owner left to lock.
        std::lock_guard lock(slot->mutex);
        if (slot->generation == generation && slot->walk != nullptr)
          walk = slot->walk->weak_from_this().lock();
      }
      if (walk) walk->client_left();
    });
    next();
  }

 private:
  BreakerTable& breakers() { return *rules_.breakers; }
  const ProxyTarget& target(std::size_t i) const { return *candidates_[i].target; }
  bool chatty() const { return !rules_.gateway; }
  void warn(const std::string& text) {
    foundation::log_warn(std::string(rules_.log_prefix) + " " + text);
  }

  // Starts the next candidate the breakers admit; the primary is tried even
  // against its breaker when nothing else was; then the latest failure.
  void next() {
    while (next_ < candidates_.size()) {
      const std::size_t i = next_++;
      const ProxyTarget& c = target(i);
      if (!breakers().admit(candidates_[i].key, breaker_now())) {
        if (chatty()) warn("上游 " + c.base_url + " 处于熔断状态，跳过");
        continue;
      }
      if (i > 0) {
        breakers().count_failover();
        if (chatty())
          foundation::log_info(std::string(rules_.log_prefix) + " 自动转移：尝试备用上游 " +
                               c.base_url);
      } else {
        primary_tried_ = true;
      }
      return attempt(i);
    }
    if (!primary_tried_ && !forced_) {
      forced_ = true;
      if (chatty()) warn("所有候选均不可用，忽略熔断强行尝试主上游 " + target(0).base_url);
      return attempt(0);
    }
    if (chatty()) warn("请求最终失败：" + latest_->message);
    anthropic_error_response(*request_, latest_->status, "api_error", latest_->message);
  }

  void attempt(std::size_t i) {
    relay_ = respond_from_upstream(*request_, stream_, target(i), rules_.client->replies());
    current_ = i;
    // The attempt keeps the walk until its `done` has run; the walk's own
    // pointer in `done` is small enough to be kept in place.
    self_ = shared_from_this();
    std::uint64_t n = 0;
    {
      // A quick attempt may end, and the next begin, on a loop before this
      // one has been noted.
      std::lock_guard lock(transfer_mutex_);
      n = ++attempts_;
    }
    auto transfer = rules_.client->send_async(
        target(i), body_, relay_,
        // Small enough to be kept in place: the walk lives while `done`
        // holds it, and `accepted` runs before `done`.
        [walk = this, i] { walk->breakers().record_success(walk->candidates_[i].key); },
        [walk = this](std::optional<UpstreamFailure> failure) {
          const auto self = std::move(walk->self_);
          walk->attempted(walk->current_, std::move(failure));
        });
    std::lock_guard lock(transfer_mutex_);
    if (n != attempts_) return;  // that attempt has already ended
    transfer_ = std::move(transfer);
    if (gone_) transfer_->cancel();
  }

  // Answers the client unless the failure is worth the next candidate.
  void attempted(std::size_t i, std::optional<UpstreamFailure> failure) {
    if (!failure) return;
    // Whatever of the upstream's text it quotes goes to the log, the breaker
    // record and the client.
    failure->message = without_upstream_secrets(failure->message, target(i).api_key);
    const std::string_view key = candidates_[i].key;
    if (failure->answered) {
      if (rules_.gateway) {
        breakers().record_success(key);
      } else if (!request_->client_gone()) {
        // A client that left mid-stream says nothing about the upstream.
        breakers().record_failure(key, failure->message);
        warn(failure->message);
      }
      relay_->deliver();
      return;
    }
    // Nobody waits for the answer: no other candidate, no breaker count.
    if (request_->client_gone()) return;
    if (failure->no_client) return request_->respond(500, "", "");
    if (failure->local)
      return anthropic_error_response(*request_, failure->status, "api_error", failure->message);
    if (!failure->retryable) {
      breakers().record_rejection(key, failure->message);
      if (!forced_ && chatty()) warn(failure->message);
      return anthropic_error_response(*request_, failure->status, "api_error", failure->message);
    }
    breakers().record_failure(key, failure->message);
    latest_ = std::move(failure);
    if (!forced_)
      warn("上游 " + target(i).base_url + " 失败（" + latest_->message + "），尝试下一候选");
    next();
  }

  void client_left() {
    std::lock_guard lock(transfer_mutex_);
    gone_ = true;
    if (transfer_) transfer_->cancel();
  }

  std::shared_ptr<ProxyRequest> request_;
  std::function<void()> finished_;
  WalkRules rules_;
  RequestBody body_;  // may view the request's body: after request_
  bool stream_ = false;
  CandidateList candidates_;
  std::size_t next_ = 0;
  std::size_t current_ = 0;  // the candidate of the attempt under way
  bool primary_tried_ = false;
  bool forced_ = false;
  std::optional<UpstreamFailure> latest_;
  std::shared_ptr<ReplyRelay> relay_;
  std::shared_ptr<CandidateWalk> self_;  // while an attempt is under way
  std::mutex transfer_mutex_;
  std::uint64_t attempts_ = 0;  // under transfer_mutex_
  std::shared_ptr<UpstreamTransfer> transfer_;
  bool gone_ = false;
  GoneSlot* gone_slot_ = nullptr;  // from start() on
};

}  // namespace

void walk_candidates(std::shared_ptr<ProxyRequest> request, RequestBody body,
                     CandidateList candidates, WalkRules rules, std::function<void()> finished) {
  std::make_shared<CandidateWalk>(std::move(request), std::move(body), std::move(candidates), rules,
                                  std::move(finished))
      ->start();
}

}  // namespace lumenhold::claude_proxy::internal
