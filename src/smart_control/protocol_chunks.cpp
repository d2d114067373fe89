// The chunked server messages Codex sends, joined again within their caps.
#include <mutex>

#include "foundation/base64.h"
#include "smart_control/channel_parts.h"
#include "smart_control/internal/lenient_json.h"

namespace lumenhold::smart_control {

using namespace internal;

namespace {

// The first two limits apply to one message, the other two to the whole table. One message of the
// largest size still fits the shared limit, so evicting the others is enough to make room for it.
constexpr std::uint64_t kMaxSegments = 1024;
constexpr std::uint64_t kMaxChunkedBytes = 100ull * 1024 * 1024;
constexpr std::uint64_t kAllAssembliesBytes = 128ull * 1024 * 1024;
constexpr std::size_t kMaxAssemblies = 32;

}  // namespace

// Every removal of a single entry goes through here so that held_bytes_ stays the sum of the data
// sizes in the table.
void ChunkAssembler::remove(Table::iterator it) {
  held_bytes_ -= it->second.data.size();
  table_.erase(it);
}

// Evicts the assembly that was started first, one at a time, until the count and the bytes fit.
// The entry named by keep is passed over, because add still holds a reference to it; if only that
// one is left, the loop ends.
void ChunkAssembler::make_room(const std::string& keep, std::uint64_t extra, bool adding) {
  while (!table_.empty()) {
    const bool too_many = adding && table_.size() >= kMaxAssemblies;
    const bool too_big = held_bytes_ + extra > kAllAssembliesBytes;
    if (!too_many && !too_big) return;
    auto oldest = table_.end();
    for (auto it = table_.begin(); it != table_.end(); ++it)
      if (it->first != keep && (oldest == table_.end() || it->second.order < oldest->second.order))
        oldest = it;
    if (oldest == table_.end()) return;
    remove(oldest);
  }
}

// Returns the joined text with the last segment, and nothing for an earlier or refused one.
// Numbers that are missing or unreadable count as 0, so a missing segment_count, size or sequence
// number is refused by the checks below.
std::optional<std::string> ChunkAssembler::add(const Json& envelope, const std::string& client_id,
                                               const std::string& stream_id, std::uint64_t seq_id) {
  const std::uint64_t segment_id = unsigned_of(member(envelope, "segment_id")).value_or(0);
  const std::uint64_t segment_count = unsigned_of(member(envelope, "segment_count")).value_or(0);
  const std::uint64_t size = unsigned_of(member(envelope, "message_size_bytes")).value_or(0);
  const std::string encoded = string_or_empty(envelope, "message_chunk_base64");
  if (client_id.empty() || stream_id.empty() || segment_count > kMaxSegments || seq_id == 0 ||
      segment_id >= segment_count || size < 1 || size > kMaxChunkedBytes || encoded.empty())
    return std::nullopt;
  auto decoded = foundation::base64_decode(encoded);
  if (!decoded) return std::nullopt;

  const std::string key = client_id + ":" + stream_id + ":" + std::to_string(seq_id);
  std::lock_guard lock(mutex_);
  auto it = table_.find(key);
  if (it == table_.end()) {
    make_room(key, 0, true);
    it = table_.emplace(key, Assembly{{}, segment_count, size, 0, next_order_++}).first;
  }
  Assembly& a = it->second;
  // Segments must come in order and agree on count and size. A repeated, skipped or oversized
  // segment drops the whole assembly: with segment 1 expected, receiving 2 or 0 loses what was
  // collected.
  if (a.segment_count != segment_count || a.message_size_bytes != size ||
      a.next_segment_id != segment_id || a.data.size() + decoded->size() > size) {
    remove(it);
    return std::nullopt;
  }
  make_room(key, decoded->size(), false);
  a.data.append(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  held_bytes_ += decoded->size();
  a.next_segment_id = segment_id + 1;
  if (a.next_segment_id < a.segment_count) return std::nullopt;
  std::optional<std::string> complete;
  // With a declared size of 10, segments of 6 and 4 bytes complete the message; 6 and 3 would
  // reach the last segment one byte short and be discarded.
  if (a.data.size() == a.message_size_bytes) {
    // The bytes are subtracted before the move, and the string is then cleared, so that remove
    // subtracts 0 and nothing is counted twice.
    held_bytes_ -= a.data.size();
    complete = std::move(a.data);
    a.data.clear();
  }
  remove(it);
  return complete;
}

void ChunkAssembler::clear() {
  std::lock_guard lock(mutex_);
  table_.clear();
  held_bytes_ = 0;
}

std::size_t ChunkAssembler::count() {
  std::lock_guard lock(mutex_);
  return table_.size();
}

}  // namespace lumenhold::smart_control
