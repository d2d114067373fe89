/*
 * Moves each page call into a shared object, so the queued task still owns it after take returns,
 * and runs it on the pool's single thread.
 */
#include "shell/page_calls.h"

#include <memory>
#include <utility>

namespace lumenhold::shell {

PageCalls::PageCalls(Run run) : run_(std::move(run)) {}

void PageCalls::take(commands::CommandCall& call) {
  auto queued = std::make_shared<commands::CommandCall>(std::move(call));
  thread_.spawn([this, queued] { run_(*queued); });
}

bool PageCalls::finish_within(std::chrono::milliseconds limit) {
  return thread_.shutdown_within(limit);
}

}  // namespace lumenhold::shell
