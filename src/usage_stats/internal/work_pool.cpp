/*
 * Splits work into numbered parts and shares them between the calling thread and detached threads
 * that sleep between calls. A Job lives on the caller's stack: its address is published under the
 * lock, threads attach to it, and each participant claims part numbers from one atomic counter.
 * When the job slot is taken, run_parts starts threads for that call alone and joins them. Helpers
 * here also choose the number of parts and map memory for large lists.
 */
#include "usage_stats/internal/work_pool.h"

#include "platform/memory.h"
#include "usage_stats/records.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace lumenhold::usage_stats::internal {
namespace {

struct Job {
  const std::function<void(std::size_t)>* fn = nullptr;
  std::size_t parts = 0;
  std::atomic<std::size_t> next{0};

  void take_parts() {
    // The counter gives out each k once however many threads ask, so a slow part holds up only the
    // thread that runs it.
    for (std::size_t k; (k = next.fetch_add(1)) < parts;) (*fn)(k);
  }
};

class KeptThreads {
 public:
  // False when another call holds the threads.
  bool run(Job& job) {
    std::unique_lock lock(mu_);
    if (job_) return false;
    // At least 1, as run_parts deals with 0 and 1 parts itself. Threads are only added: 4 parts
    // after 8 find 7 threads waiting.
    const std::size_t wanted = job.parts - 1;
    for (; threads_ < wanted; ++threads_) std::thread([this] { work(); }).detach();
    job_ = &job;
    ++generation_;
    wake_.notify_all();
    lock.unlock();
    job.take_parts();
    lock.lock();
    job_ = nullptr;  // nobody joins it from here on
    // The job ends with the caller's frame, so this must not return while a thread still uses it.
    idle_.wait(lock, [&] { return attached_ == 0; });
    return true;
  }

 private:
  void work() {
    platform::use_huge_pages_for_thread_heap();
    std::uint64_t seen = 0;
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      Job* job = job_;
      // Woken after the job was withdrawn; its generation is marked as seen, so the thread sleeps
      // until the next one.
      if (!job) continue;
      ++attached_;
      lock.unlock();
      job->take_parts();
      lock.lock();
      if (--attached_ == 0) idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  Job* job_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t attached_ = 0;
  std::size_t threads_ = 0;
};

KeptThreads& kept_threads() {
  static KeptThreads* kept = new KeptThreads;  // its threads outlive every static
  return *kept;
}

}  // namespace

std::size_t usable_cpu_count() { return platform::usable_cpu_count(); }

std::size_t part_count(std::size_t items, std::size_t per_part) {
  // 1000 items at 300 a part give 3 parts, CPUs permitting, and 0 items give 1; a per_part of 0
  // counts as 1, which avoids a division by zero.
  return std::clamp<std::size_t>(items / std::max<std::size_t>(per_part, 1), 1, usable_cpu_count());
}

void run_parts(std::size_t parts, const std::function<void(std::size_t)>& fn) {
  if (parts == 0) return;
  if (parts == 1) {
    fn(0);
    return;
  }
  // The threads of a scan fill megabytes of fresh records.
  thread_local const bool huge_pages = (platform::use_huge_pages_for_thread_heap(), true);
  (void)huge_pages;
  Job job;
  job.fn = &fn;
  job.parts = parts;
  if (kept_threads().run(job)) return;
  std::vector<std::thread> own;
  own.reserve(parts - 1);
  for (std::size_t k = 1; k < parts; ++k) own.emplace_back([&job] { job.take_parts(); });
  job.take_parts();
  for (std::thread& t : own) t.join();
}

void* allocate_large_list(std::size_t bytes) {
  // On a huge-page boundary: its whole 2 MiB blocks take huge pages.
  return platform::map_aligned_region(bytes, kHugePageBytes);
}

void free_large_list(void* at, std::size_t bytes) { platform::unmap_region(at, bytes); }

}  // namespace lumenhold::usage_stats::internal
