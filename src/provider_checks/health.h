// The profile health check: one authenticated GET of the model list for every
// profile of the tools it is handed (those whose descriptors say so), each
// classified as "ok", "warn", "bad", "dead" or "skipped". The stores are read
// through the tools' summaries (read-only loads): a run writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/json.h"
#include "net/http_client.h"
#include "platform/result.h"
#include "profiles/tool.h"

namespace lumenhold::provider_checks {

struct HealthTarget {
  std::string app;  // the tool's key
  std::string id;
  std::string name;
  std::string base_url;
  std::string api_key;
};

struct ProfileHealthRow {
  std::string app;
  std::string id;
  std::string name;
  std::string host;
  std::string level = "skipped";
  std::string message;
  std::optional<std::uint64_t> latency_ms;
};

foundation::OrderedJson to_json(const ProfileHealthRow& row);
foundation::OrderedJson to_json(const std::vector<ProfileHealthRow>& rows);

// One target per profile, tool by tool in store order, each store in its own
// order.
std::vector<HealthTarget> collect_health_targets(std::span<const profiles::ToolDescriptor> tools);
ProfileHealthRow probe_health_target(net::HttpClient& client, const HealthTarget& target);
// Rows in target order; logs the summary line.
Result<std::vector<ProfileHealthRow>> run_health_checks(const std::vector<HealthTarget>& targets);

}  // namespace lumenhold::provider_checks
