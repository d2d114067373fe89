/*
 * Counts the slots held per host and queues the jobs past the limit. Nothing here wakes a job:
 * after give_back the caller asks next for one and calls take for it. take does not look at the
 * queue, so a newcomer in between would go first.
 */
#include "net/internal/handshake_slots.h"

namespace lumenhold::net::internal {

bool HandshakeSlots::take(const std::string& host, std::uint64_t job) {
  Host& h = hosts_[host];
  if (h.held < per_host_) {
    ++h.held;
    return true;
  }
  h.waiting.push_back(job);
  return false;
}

void HandshakeSlots::give_back(const std::string& host) {
  auto it = hosts_.find(host);
  // The check on zero keeps the unsigned count from wrapping.
  if (it == hosts_.end() || it->second.held == 0) return;
  --it->second.held;
  forget_if_unused(it);
}

std::optional<std::uint64_t> HandshakeSlots::next(const std::string& host) {
  auto it = hosts_.find(host);
  if (it == hosts_.end() || it->second.held >= per_host_ || it->second.waiting.empty())
    return std::nullopt;
  const std::uint64_t job = it->second.waiting.front();
  it->second.waiting.pop_front();
  // This may erase the entry, so the job is copied out before; take makes the entry anew.
  forget_if_unused(it);
  return job;
}

std::size_t HandshakeSlots::held(const std::string& host) const {
  auto it = hosts_.find(host);
  return it == hosts_.end() ? 0 : it->second.held;
}

std::size_t HandshakeSlots::waiting(const std::string& host) const {
  auto it = hosts_.find(host);
  return it == hosts_.end() ? 0 : it->second.waiting.size();
}

void HandshakeSlots::forget_if_unused(std::unordered_map<std::string, Host>::iterator it) {
  if (it->second.held == 0 && it->second.waiting.empty()) hosts_.erase(it);
}

}  // namespace lumenhold::net::internal
