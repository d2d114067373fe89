/*
 * Keeps one-time overwrite confirmations in a process-wide store and ties each to a keyed hash of
 * the import data. Creating one files a record under a new token; claiming takes the record out,
 * then compares it with what the caller sends. The claim object owns the record from there: commit
 * drops it for good, release or destruction files it again. The store does no locking of its own,
 * so callers hold its public mutex around insert, take and size.
 */
#include "deeplink/confirmations.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "foundation/clock.h"
#include "foundation/ids.h"
#include "platform/random.h"

namespace lumenhold::deeplink {

namespace {

using foundation::OrderedJson;

// Hashed ahead of the data, one per pass, so that two passes under the same keys yield two
// separate words.
constexpr std::uint64_t kDomainA = 0x6c756d656e686f6cULL;
constexpr std::uint64_t kDomainB = 0x646565706c696e6bULL;

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipHash13 {
  std::uint64_t v0, v1, v2, v3;
  std::uint64_t tail = 0;
  std::size_t length = 0;

  SipHash13(std::uint64_t k0, std::uint64_t k1)
      : v0(k0 ^ 0x736f6d6570736575ULL),
        v1(k1 ^ 0x646f72616e646f6dULL),
        v2(k0 ^ 0x6c7967656e657261ULL),
        v3(k1 ^ 0x7465646279746573ULL) {}

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void block(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // Packs bytes little-endian into tail and mixes it in once eight have come: the fourth byte
  // (length 3) is shifted left by 24.
  void byte(std::uint8_t b) {
    tail |= static_cast<std::uint64_t>(b) << (8 * (length % 8));
    ++length;
    if (length % 8 == 0) {
      block(tail);
      tail = 0;
    }
  }
  void bytes(std::string_view s) {
    for (char c : s) byte(static_cast<std::uint8_t>(c));
  }
  void word(std::uint64_t w) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  std::uint64_t finish() {
    // At most seven bytes wait in tail, so its top byte is free for the length modulo 256.
    block(tail | (static_cast<std::uint64_t>(length & 0xFF) << 56));
    v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

// Drawn once per process, on first use. Fingerprints from different runs do not compare, which
// suits records that live only in memory.
const std::array<std::uint64_t, 2>& run_keys() {
  static const std::array<std::uint64_t, 2> keys = [] {
    std::array<std::uint64_t, 2> k{};
    platform::fill_random(k.data(), sizeof(k));
    return k;
  }();
  return keys;
}

// Sorts pointers to the members, so the input keeps its order; arrays are not sorted.
// {"b":1,"a":[2]} comes out as {"a":[2],"b":1}. Invalid UTF-8 is replaced in the dump, where the
// default handler would throw.
void write_canonical(const OrderedJson& value, std::string& out) {
  if (value.is_object()) {
    std::vector<const OrderedJson::object_t::value_type*> members;
    for (const auto& member : *value.get_ptr<const OrderedJson::object_t*>()) {
      members.push_back(&member);
    }
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    out.push_back('{');
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) out.push_back(',');
      out += OrderedJson(members[i]->first)
                 .dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
      out.push_back(':');
      write_canonical(members[i]->second, out);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out.push_back(',');
      write_canonical(value[i], out);
    }
    out.push_back(']');
  } else {
    out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  }
}

// Zero when the record is newer than now: the clock is read before the lock is taken, so another
// thread may file a later record meanwhile, and the unsigned difference would wrap to a huge age.
std::uint64_t age(const OverwriteConfirmation& record, std::uint64_t now) {
  return now > record.created ? now - record.created : 0;
}

}  // namespace

class ConfirmationStore {
 public:
  void insert(const std::string& token, OverwriteConfirmation record, std::uint64_t now) {
    // An age of exactly 600000 ms still counts as valid, here as in claim and release.
    std::erase_if(records_, [&](const auto& entry) {
      return age(entry.second, now) > kConfirmationLifetimeMillis;
    });
    // Leaves at most 127 records, so the new one makes 128 at the most. The token of an evicted
    // record can no longer be claimed, even within its lifetime.
    while (records_.size() >= kMaxConfirmations) {
      auto oldest = std::min_element(
          records_.begin(), records_.end(),
          [](const auto& a, const auto& b) { return a.second.created < b.second.created; });
      records_.erase(oldest);
    }
    records_[token] = std::move(record);
  }
  std::optional<OverwriteConfirmation> take(const std::string& token) {
    const auto it = records_.find(token);
    if (it == records_.end()) return std::nullopt;
    OverwriteConfirmation record = std::move(it->second);
    records_.erase(it);
    return record;
  }
  std::size_t size() const { return records_.size(); }
  std::mutex mutex;

 private:
  std::unordered_map<std::string, OverwriteConfirmation> records_;
};

namespace {

std::shared_ptr<ConfirmationStore> store() {
  static const auto instance = std::make_shared<ConfirmationStore>();
  return instance;
}

}  // namespace

std::string canonical_json(const OrderedJson& value) {
  std::string out;
  write_canonical(value, out);
  return out;
}

Fingerprint import_fingerprint(const OrderedJson& data) {
  const std::string bytes = canonical_json(data);
  Fingerprint result{};
  const std::uint64_t domains[2] = {kDomainA, kDomainB};
  for (int i = 0; i < 2; ++i) {
    SipHash13 hash(run_keys()[0], run_keys()[1]);
    hash.word(domains[i]);
    hash.bytes(bytes);
    hash.byte(0xFF);
    result[i] = hash.finish();
  }
  return result;
}

ClaimedConfirmation::ClaimedConfirmation(std::string token, OverwriteConfirmation record,
                                         std::shared_ptr<ConfirmationStore> store)
    : token_(std::move(token)), record_(std::move(record)), store_(std::move(store)) {}

// The moved-from claim must hold no store, or its destructor would file the record a second time.
ClaimedConfirmation::ClaimedConfirmation(ClaimedConfirmation&& other) noexcept
    : token_(std::move(other.token_)),
      record_(std::move(other.record_)),
      store_(std::move(other.store_)) {
  other.store_.reset();
}

ClaimedConfirmation::~ClaimedConfirmation() { release(); }

// The record already left the store at the claim; without a store pointer the destructor's release
// does nothing.
void ClaimedConfirmation::commit() { store_.reset(); }

void ClaimedConfirmation::release() {
  if (!store_) return;
  const std::uint64_t now = foundation::monotonic_millis();
  // The record goes back with its old creation time, so a failed import does not extend its life.
  // The inner scope frees the mutex before the store reference is dropped.
  if (age(record_, now) <= kConfirmationLifetimeMillis) {
    std::lock_guard lock(store_->mutex);
    store_->insert(token_, record_, now);
  }
  store_.reset();
}

std::string create_overwrite_confirmation(std::string_view app, std::string_view profile_id,
                                          std::string_view profile_name, const OrderedJson& data) {
  const std::uint64_t now = foundation::monotonic_millis();
  const auto s = store();
  std::lock_guard lock(s->mutex);
  std::string token = foundation::new_uuid_v4();
  OverwriteConfirmation record{std::string(app), std::string(profile_id), std::string(profile_name),
                               now, import_fingerprint(data)};
  s->insert(token, std::move(record), now);
  return token;
}

Result<ClaimedConfirmation> claim_overwrite_confirmation(const std::string& token,
                                                         std::string_view app,
                                                         std::string_view name,
                                                         const OrderedJson& data) {
  const std::uint64_t now = foundation::monotonic_millis();
  const auto s = store();
  std::optional<OverwriteConfirmation> record;
  {
    std::lock_guard lock(s->mutex);
    record = s->take(token);
  }
  if (!record) return Err(kConfirmationExpiredText);
  // A mismatch returns before a claim object exists, so nothing puts the record back and the token
  // is spent. profile_id is not compared; it is there to be read through record().
  if (age(*record, now) > kConfirmationLifetimeMillis || record->app != app ||
      record->profile_name != name || record->fingerprint != import_fingerprint(data)) {
    return Err(kConfirmationExpiredText);
  }
  return ClaimedConfirmation(token, std::move(*record), s);
}

std::size_t confirmation_count_for_tests() {
  const auto s = store();
  std::lock_guard lock(s->mutex);
  return s->size();
}

}  // namespace lumenhold::deeplink
