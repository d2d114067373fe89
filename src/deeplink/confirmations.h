// Proof that the user saw a same-name overwrite: one in-memory record per
// preview, bound to the tool, the name and the exact import data, valid for
// 600 s and claimable once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::deeplink {

inline constexpr std::uint64_t kConfirmationLifetimeMillis = 600'000;
inline constexpr std::size_t kMaxConfirmations = 128;
inline constexpr const char* kConfirmationExpiredText = "覆盖确认已失效，请重新发起导入";

using Fingerprint = std::array<std::uint64_t, 2>;

struct OverwriteConfirmation {
  std::string app;
  std::string profile_id;
  std::string profile_name;
  std::uint64_t created = 0;  // foundation::monotonic_millis()
  Fingerprint fingerprint{};
};

// Compact JSON with object members in ascending byte order at every level.
std::string canonical_json(const foundation::OrderedJson& value);
// Two SipHash-1-3 words of the canonical JSON, keyed per run.
Fingerprint import_fingerprint(const foundation::OrderedJson& data);

class ConfirmationStore;

// A record taken out of the store: commit consumes it; release (or
// destruction without commit) puts it back while it is still valid.
class ClaimedConfirmation {
 public:
  ClaimedConfirmation(std::string token, OverwriteConfirmation record,
                      std::shared_ptr<ConfirmationStore> store);
  ClaimedConfirmation(ClaimedConfirmation&&) noexcept;
  ClaimedConfirmation& operator=(ClaimedConfirmation&&) = delete;
  ~ClaimedConfirmation();

  const OverwriteConfirmation& record() const { return record_; }
  void commit();
  void release();

 private:
  std::string token_;
  OverwriteConfirmation record_;
  std::shared_ptr<ConfirmationStore> store_;  // null once settled
};

// The token: a random UUID, lower-case, hyphenated.
std::string create_overwrite_confirmation(std::string_view app, std::string_view profile_id,
                                          std::string_view profile_name,
                                          const foundation::OrderedJson& data);

// Error: kConfirmationExpiredText; the token is unusable after a failed claim.
Result<ClaimedConfirmation> claim_overwrite_confirmation(const std::string& token,
                                                         std::string_view app,
                                                         std::string_view name,
                                                         const foundation::OrderedJson& data);

// Records held now (tests).
std::size_t confirmation_count_for_tests();

}  // namespace lumenhold::deeplink
