#include "usage_stats/internal/line_reader.h"

#include <mutex>

namespace lumenhold::usage_stats::internal {
namespace {

constexpr std::size_t kChunkSize = 256 * 1024;

struct Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<std::vector<char>>> chunks;
  std::vector<std::unique_ptr<std::string>> carries;
};

Pool& pool() {
  static Pool* p = new Pool;  // outlives every worker thread
  return *p;
}

}  // namespace

std::atomic<std::uint64_t>& transcript_bytes_read() {
  static std::atomic<std::uint64_t> bytes{0};
  return bytes;
}

ReadBuffer::ReadBuffer() {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    if (!p.chunks.empty()) {
      chunk_ = std::move(p.chunks.back());
      p.chunks.pop_back();
    }
    if (!p.carries.empty()) {
      carry_ = std::move(p.carries.back());
      p.carries.pop_back();
    }
  }
  if (!chunk_) chunk_ = std::make_unique<std::vector<char>>(kChunkSize);
  if (!carry_) carry_ = std::make_unique<std::string>();
}

ReadBuffer::~ReadBuffer() {
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  p.chunks.push_back(std::move(chunk_));
  p.carries.push_back(std::move(carry_));
}

}  // namespace lumenhold::usage_stats::internal
