/*
 * Keeps read buffers for reuse from file to file and thread to thread. A constructor takes a
 * buffer from one process-wide pool or allocates a new one, the object then owns it alone, and the
 * destructor hands it back unless a whole-file buffer has grown too large to keep. The pool's lock
 * covers only the moves in and out, so files are read without holding it.
 */
#include "usage_stats/internal/line_reader.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace lumenhold::usage_stats::internal {
namespace {

constexpr std::size_t kChunkSize = 256 * 1024;

struct Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<std::vector<char>>> chunks;
  std::vector<std::unique_ptr<std::string>> carries;
  std::vector<std::unique_ptr<WholeFile::Buffer>> whole;
};

// A whole-file buffer larger than this goes back to the system after use.
constexpr std::size_t kKeptWholeFile = 8u << 20;

}  // namespace

void WholeFile::Buffer::grow(std::size_t size) {
  if (capacity >= size) return;
  // Doubling keeps repeated growth cheap: a capacity of 100 asked to hold 101 becomes 200, while a
  // request for 500 gets 500.
  const std::size_t wanted = std::max(size, capacity * 2);
  std::unique_ptr<char[]> bigger(new char[wanted]);
  // Copies the whole old capacity, since the buffer does not know how much of it a read has
  // filled.
  if (capacity > 0) std::memcpy(bigger.get(), bytes.get(), capacity);
  bytes = std::move(bigger);
  capacity = wanted;
}

namespace {

Pool& pool() {
  static Pool* p = new Pool;  // outlives every worker thread
  return *p;
}

// The last one kept, or none (the pool's lock held).
template <class T>
std::unique_ptr<T> take_kept(std::vector<std::unique_ptr<T>>& kept) {
  if (kept.empty()) return nullptr;
  std::unique_ptr<T> out = std::move(kept.back());
  kept.pop_back();
  return out;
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
    chunk_ = take_kept(p.chunks);
    carry_ = take_kept(p.carries);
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

WholeFile::WholeFile() {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    buffer_ = take_kept(p.whole);
  }
  if (!buffer_) buffer_ = std::make_unique<Buffer>();
}

WholeFile::~WholeFile() {
  if (buffer_->capacity > kKeptWholeFile) return;
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  p.whole.push_back(std::move(buffer_));
}

void release_whole_file_buffers() {
  // Declared before the lock and so destroyed after it: the memory is freed once the pool is
  // unlocked.
  std::vector<std::unique_ptr<WholeFile::Buffer>> released;
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  released.swap(p.whole);
}

Status WholeFile::read(const std::filesystem::path& path) {
  // Reset first, so that text() is empty and not the previous file's when the open or the status
  // below fails.
  size_ = 0;
  auto file = platform::open_regular_file(path);
  if (!file) return std::move(file).take_error();
  auto st = file->status();
  if (!st) return std::move(st).take_error();
  Buffer& buffer = *buffer_;
  // One byte more than the size, so that the read that finds the end fits.
  buffer.grow(static_cast<std::size_t>(st->size) + 1);
  for (;;) {
    // The file held more bytes than its status said; without room, a zero-length read would look
    // like the end.
    if (size_ == buffer.capacity) buffer.grow(size_ + 65536);
    auto n = file->read_some(buffer.bytes.get() + size_, buffer.capacity - size_);
    if (!n) {
      size_ = 0;
      return std::move(n).take_error();
    }
    if (*n == 0) break;
    size_ += *n;
  }
  return Ok();
}

}  // namespace lumenhold::usage_stats::internal
