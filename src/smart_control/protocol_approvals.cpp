// Codex's approval requests: recognised in any message, listed (the last 20)
// for the page, and answered with the request's own id.
#include "smart_control/channel_parts.h"

#include <deque>
#include <mutex>

#include "foundation/ascii.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "smart_control/internal/channel_state.h"
#include "smart_control/internal/lenient_json.h"

namespace lumenhold::smart_control {

using foundation::trim;
using namespace internal;

namespace {

// Caps only the fallback body that record cuts from the whole message; a body taken from a named
// field or from the approval member keeps its full length.
constexpr std::size_t kBodyChars = 360;
constexpr std::size_t kApprovalCap = 20;

}  // namespace

// Works on the inner message when there is one, so a request is read the same way wrapped or bare.
// The entry is built completely before the lock is taken, which keeps JSON work out of the locked
// section.
void ApprovalQueue::record(const Json& message) {
  const std::optional<Json> inner = inner_message_of(message);
  const Json& m = inner ? *inner : message;
  const std::string method = message_method_of(m);
  const Json* options_member = member(m, "options");
  const bool is_request = method.find("approval") != std::string::npos ||
                          method.find("confirm") != std::string::npos || has_key(m, "approval") ||
                          has_key(m, "decisions") || (options_member && options_member->is_array());
  if (!is_request) return;

  SmartControlApproval a;
  // Turns an id into the text the page uses: the string "abc" loses its quotes and the number 7
  // becomes 7. The type is lost here, which is why reply_id keeps the JSON value itself.
  auto id_text = [](const Json& v) {
    std::string t = compact_json(v);
    while (!t.empty() && t.front() == '"') t.erase(0, 1);
    while (!t.empty() && t.back() == '"') t.pop_back();
    return t;
  };
  if (const Json* id = member(m, "id")) {
    a.request_id = id_text(*id);
    a.reply_id = *id;
  } else if (const Json* seq = member(message, "seq_id")) {
    // The sequence number stands on the outer message and gives the page something to name the
    // entry by. It leaves reply_id unset, so answer_id will refuse the entry.
    a.request_id = id_text(*seq);
  }
  const Json* params = member(m, "params");
  const Json& p = params ? *params : m;
  a.title = first_usable(p, {"title", "name", "command", "action"});
  if (a.title.empty()) a.title = "需要审批";
  a.body = first_usable(p, {"body", "message", "description", "reason"});
  // Without a usable text, the approval member is shown as JSON, and failing that the whole
  // message, shortened.
  if (a.body.empty()) {
    if (const Json* approval = member(p, "approval");
        approval && !trim(compact_json(*approval)).empty())
      a.body = compact_json(*approval);
    else
      a.body = with_ellipsis(compact_json(m), kBodyChars);
  }
  // All three lists are joined in this order, duplicates included: options ["yes"] with decisions
  // [{"label": "no"}] gives yes, no.
  for (std::string_view key : {"options", "decisions", "choices"}) {
    const Json* list = member(p, key);
    if (!list || !list->is_array()) continue;
    for (const Json& el : *list) {
      if (el.is_string()) {
        a.options.push_back(el.get<std::string>());
      } else if (el.is_object()) {
        if (std::string t = first_usable(el, {"label", "title", "decision", "value"}); !t.empty())
          a.options.push_back(t);
      }
    }
  }
  if (a.options.empty()) a.options = {"approve", "deny"};
  a.received_at = foundation::now_millis_string();
  a.raw_preview = preview_of(compact_json(m));
  a.method = method;

  std::lock_guard lock(mutex_);
  list_.push_back(std::move(a));
  while (list_.size() > kApprovalCap) list_.pop_front();
}

std::vector<SmartControlApproval> ApprovalQueue::pending() {
  std::lock_guard lock(mutex_);
  return {list_.begin(), list_.end()};
}

// Finds the JSON id that the reply must carry. Only an id that is not listed is rebuilt from its
// text, as a number if it parses as one, otherwise as a string.
Result<Json> ApprovalQueue::answer_id(std::string_view request_id) {
  const std::string id = trim(request_id);
  if (id.empty()) return Err("审批请求 ID 为空");
  bool listed = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& a : list_) {
      if (a.request_id != id) continue;
      listed = true;
      if (a.reply_id) return *a.reply_id;
    }
  }
  // A listed request is answered with its own id as Codex sent it; one that
  // arrived without an id cannot be matched by Codex, whatever is sent.
  if (listed) return Err("审批请求缺少可回复的 ID");
  if (auto n = parse_unsigned_text(id)) return Json(*n);
  return Json(id);
}

void ApprovalQueue::remove(std::string_view request_id) {
  const std::string id = trim(request_id);
  std::lock_guard lock(mutex_);
  std::erase_if(list_, [&](const SmartControlApproval& a) { return a.request_id == id; });
}

// The entry is removed only after the send succeeded, so a failed send leaves it listed for
// another try. " Approve " is sent as decision "Approve" with approved true; a word outside the
// list below gives approved false but still travels as the decision.
Status ControlChannel::submit_approval(std::string_view request_id, std::string_view decision) {
  auto answer_id = state_->approvals.answer_id(request_id);
  if (!answer_id) return std::move(answer_id).take_error();
  const std::string decided = trim(decision);
  const std::string lower = foundation::ascii_lower(decided);
  const bool approved = lower == "yes" || lower == "allow" || lower == "accept" ||
                        lower == "approve" || lower == "approved";
  Json message = Json::object();
  message["id"] = *answer_id;
  message["result"] = Json{{"approved", approved}, {"decision", decided}};
  if (auto sent = send(state_->client.wrap(message)); !sent) return sent;
  state_->approvals.remove(request_id);
  return Ok();
}

}  // namespace lumenhold::smart_control
