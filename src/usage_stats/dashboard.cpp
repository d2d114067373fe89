#include "usage_stats/dashboard.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/ascii.h"
#include "foundation/clock.h"
#include "usage_stats/internal/work_pool.h"

namespace lumenhold::usage_stats {

namespace {

using foundation::OrderedJson;
// Window arithmetic runs in 128 bits: the page's numbers may sit at the ends
// of the 64-bit range, where 2S - E - 1 or a shifted time would overflow.
using Wide = __int128;

constexpr std::array<std::string_view, 4> kTools = {"claude", "codex", "gemini", "grok"};

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

std::int64_t clamp_to_i64(Wide v) {
  constexpr Wide lo = std::numeric_limits<std::int64_t>::min();
  constexpr Wide hi = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::clamp(v, lo, hi));
}

Wide floor_div(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Tokens {
  std::uint64_t input = 0;  // fresh input
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_creation = 0;

  std::uint64_t total() const {
    return add_sat(add_sat(add_sat(input, output), cache_read), cache_creation);
  }
  std::uint64_t prompt() const { return add_sat(add_sat(input, cache_read), cache_creation); }
};

Tokens tokens_of(const UsageRecord& r) {
  return {fresh_input_tokens(r), r.output_tokens, r.cache_read_tokens, r.cache_creation_tokens};
}

// Counts and sums of a set of requests.
struct Totals {
  std::uint64_t requests = 0;
  std::uint64_t unpriced = 0;
  std::uint64_t partial = 0;
  double cost = 0;
  Tokens tokens;

  void add(const PricedRequest& r, const Tokens& t) {
    ++requests;
    if (!r.cost) ++unpriced;
    if (r.cost_partial) ++partial;
    if (r.cost) cost += *r.cost;
    tokens.input = add_sat(tokens.input, t.input);
    tokens.output = add_sat(tokens.output, t.output);
    tokens.cache_read = add_sat(tokens.cache_read, t.cache_read);
    tokens.cache_creation = add_sat(tokens.cache_creation, t.cache_creation);
  }
  std::optional<double> hit_rate() const {
    const std::uint64_t prompt = tokens.prompt();
    if (prompt == 0) return std::nullopt;
    return static_cast<double>(tokens.cache_read) / static_cast<double>(prompt);
  }
};

OrderedJson cost_json(std::optional<double> cost) {
  return cost ? OrderedJson(*cost) : OrderedJson(nullptr);
}

OrderedJson summary_json(const Totals& t) {
  OrderedJson j = OrderedJson::object();
  j["totalRequests"] = t.requests;
  j["unpricedRequests"] = t.unpriced;
  j["partialCostRequests"] = t.partial;
  j["totalCost"] = t.cost;
  j["inputTokens"] = t.tokens.input;
  j["outputTokens"] = t.tokens.output;
  j["cacheReadTokens"] = t.tokens.cache_read;
  j["cacheCreationTokens"] = t.tokens.cache_creation;
  j["realTotalTokens"] = t.tokens.total();
  j["cacheHitRate"] = t.hit_rate().value_or(0.0);
  return j;
}

// "YYYY-MM-DD" of a day counted from 1970-01-01.
std::string date_of_day(std::int64_t days) {
  const foundation::CivilDate d = foundation::civil_from_days(days);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(d.year), d.month,
                d.day);
  return buf;
}

OrderedJson recent_row(const PricedRequest& p) {
  const UsageRecord& r = *p.record;
  const Tokens t = tokens_of(r);
  OrderedJson j = OrderedJson::object();
  j["time"] = r.created_at;
  j["app"] = r.app;
  j["model"] = r.model;
  j["inputTokens"] = t.input;
  j["outputTokens"] = t.output;
  j["cacheReadTokens"] = t.cache_read;
  j["cacheCreationTokens"] = t.cache_creation;
  j["cacheCreation1hTokens"] = std::min(r.cache_creation_tokens, r.cache_creation_1h_tokens);
  j["totalTokens"] = t.total();
  j["cost"] = cost_json(p.cost);
  j["costPartial"] = p.cost_partial;
  if (const std::optional<RequestCost> breakdown = p.cost_breakdown()) {
    j["costBreakdown"] = {{"input", breakdown->input},
                          {"output", breakdown->output},
                          {"cacheRead", breakdown->cache_read},
                          {"cacheCreation", breakdown->cache_creation}};
  } else {
    j["costBreakdown"] = nullptr;
  }
  j["project"] = r.project ? OrderedJson(*r.project) : OrderedJson(nullptr);
  j["sessionId"] = r.session_id ? OrderedJson(*r.session_id) : OrderedJson(nullptr);
  return j;
}

// A filter text, or none for absent, empty and "all".
std::optional<std::string_view> filter_of(const std::optional<std::string>& v) {
  if (!v || v->empty() || *v == "all") return std::nullopt;
  return std::string_view(*v);
}

// The tool filter compares the tool's text exactly; the model filter compares
// lower-case model ids, as the page lists them.
struct Filters {
  std::optional<std::string_view> app;
  bool model_set = false;
  std::optional<std::uint32_t> model_id;  // none: the filter names no known model
  bool app_ok(const UsageRecord& r) const { return !app || r.app == *app; }
  bool model_ok(const PricedRequest& p) const {
    return !model_set || (model_id && p.model_id == *model_id);
  }
};

Filters filters_of(const PricedUsage& usage, const DashboardQuery& query) {
  Filters f;
  f.app = filter_of(query.app);
  if (const auto model = filter_of(query.model)) {
    f.model_set = true;
    const std::string wanted = foundation::ascii_lower(*model);
    for (std::size_t k = 0; k < usage.model_ids.size(); ++k)
      if (usage.model_ids[k] == wanted) f.model_id = static_cast<std::uint32_t>(k);
  }
  return f;
}

// 0 to 3 for the known tools, then one code per other tool text met.
std::uint32_t app_code(std::string_view app, std::vector<std::string_view>& others) {
  for (std::size_t i = 0; i < kTools.size(); ++i)
    if (app == kTools[i]) return static_cast<std::uint32_t>(i);
  for (std::size_t i = 0; i < others.size(); ++i)
    if (app == others[i]) return static_cast<std::uint32_t>(kTools.size() + i);
  others.push_back(app);
  return static_cast<std::uint32_t>(kTools.size() + others.size() - 1);
}

struct Window {
  std::optional<Wide> lo;
  std::optional<Wide> hi;
  bool holds(std::int64_t t) const { return (!lo || *lo <= t) && (!hi || t <= *hi); }
};

// What a query selects: the filters, its window and the one of the same
// length just before it (a bounded window only), the shift to local time,
// and whether it has hourly points (a window of at most 48 hours).
struct Scope {
  Filters filters;
  Window window;
  std::optional<Window> previous;
  Wide shift = 0;
  bool hourly_on = false;
};

Scope scope_of(const PricedUsage& usage, const DashboardQuery& query) {
  Scope scope;
  scope.filters = filters_of(usage, query);
  if (query.start_ts) scope.window.lo = *query.start_ts;
  if (query.end_ts) scope.window.hi = *query.end_ts;
  const std::int32_t offset = std::clamp(query.tz_offset_minutes.value_or(0),
                                         -kTzOffsetLimitMinutes, kTzOffsetLimitMinutes);
  scope.shift = static_cast<Wide>(offset) * 60;
  const bool bounded = query.start_ts && query.end_ts && *query.end_ts >= *query.start_ts;
  if (bounded) {
    const Wide s = *query.start_ts;
    const Wide e = *query.end_ts;
    scope.previous = Window{2 * s - e - 1, s - 1};
  }
  scope.hourly_on = bounded && Wide(*query.end_ts) - Wide(*query.start_ts) <= kHourlySpanLimit;
  return scope;
}

enum : std::uint8_t { kInPrevious = 1, kInWindow = 2, kSelected = 4 };

// What the document needs of one request.
struct Row {
  Tokens tokens;
  std::int64_t created_at = 0;
  std::int64_t day = 0;
  std::int64_t hour = 0;
  std::uint8_t app = 0;  // a known tool, or kTools.size() for another
  std::uint8_t flags = 0;
};

using Rows = std::vector<Row, FilledInPlace<Row>>;

// Worked out on several threads: it reads the records, spread over the heap.
Rows rows_of(const PricedUsage& usage, const Scope& scope) {
  const std::size_t n = usage.requests.size();
  Rows rows(n);
  const std::size_t parts = internal::part_count(n, 8192);
  internal::run_parts(parts, [&](std::size_t part) {
    for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
      const PricedRequest& p = usage.requests[i];
      const UsageRecord& r = *p.record;
      Row row;
      const bool app_ok = scope.filters.app_ok(r);
      const bool model_ok = scope.filters.model_ok(p);
      if (scope.previous && scope.previous->holds(r.created_at) && app_ok && model_ok)
        row.flags |= kInPrevious;
      if (scope.window.holds(r.created_at) && app_ok) {
        row.flags |= kInWindow;
        if (model_ok) row.flags |= kSelected;
      }
      if (row.flags != 0) row.tokens = tokens_of(r);
      if (row.flags & kSelected) {
        row.created_at = r.created_at;
        row.app = static_cast<std::uint8_t>(kTools.size());
        for (std::size_t t = 0; t < kTools.size(); ++t)
          if (r.app == kTools[t]) row.app = static_cast<std::uint8_t>(t);
        const Wide local = Wide(r.created_at) - scope.shift;
        row.day = clamp_to_i64(floor_div(local, 86400));
        if (scope.hourly_on) row.hour = clamp_to_i64(floor_div(local, 3600));
      }
      std::construct_at(&rows[i], row);
    }
  });
  return rows;
}

// A (time, request index) pair; the newer first, of equal times the earlier
// in request order.
using Stamp = std::pair<std::int64_t, std::size_t>;
bool newer(const Stamp& a, const Stamp& b) {
  return a.first != b.first ? a.first > b.first : a.second < b.second;
}

// `newest` holds at most kRecentRowLimit stamps as a heap with the one to
// drop next on top; `stamp`, later in request order than every one there,
// goes in when there is room or when it is newer than that one.
void keep_if_newest(std::vector<Stamp>& newest, Stamp stamp) {
  if (newest.size() < kRecentRowLimit) {
    newest.push_back(stamp);
    std::push_heap(newest.begin(), newest.end(), newer);
  } else if (stamp.first > newest.front().first) {
    std::pop_heap(newest.begin(), newest.end(), newer);
    newest.back() = stamp;
    std::push_heap(newest.begin(), newest.end(), newer);
  }
}

// One group per (model id, tool).
struct Group {
  std::uint32_t model_id;
  const UsageRecord* first;
  Totals totals;
};

// The sums of the document, taken in request order on one thread, so that
// every cost sum adds its terms in the same order as ever.
struct Sums {
  std::vector<std::uint8_t> models_seen;
  // The newest selected requests so far, at most kRecentRowLimit of them, as
  // a heap with the one to drop next on top; of equal times the earlier in
  // request order stays.
  std::vector<Stamp> newest;
  Totals summary;
  Totals prev_summary;
  std::array<Totals, kTools.size()> by_app;
  std::map<std::int64_t, Totals> daily;
  std::map<std::int64_t, Totals> hourly;
  std::vector<Group> groups;
};

Sums sums_of(const PricedUsage& usage, const Rows& rows, bool hourly_on) {
  Sums sums;
  sums.models_seen.assign(usage.model_ids.size(), 0);
  std::vector<std::string_view> other_apps;
  std::unordered_map<std::uint64_t, std::size_t> group_index;
  std::pair<const std::int64_t, Totals>* last_day = nullptr;
  std::optional<std::size_t> last_group;
  std::uint64_t last_key = 0;

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (row.flags == 0) continue;
    const PricedRequest& p = usage.requests[i];
    const Tokens& t = row.tokens;
    if (row.flags & kInPrevious) sums.prev_summary.add(p, t);
    if (!(row.flags & kInWindow)) continue;
    sums.models_seen[p.model_id] = 1;
    if (!(row.flags & kSelected)) continue;

    keep_if_newest(sums.newest, {row.created_at, i});
    sums.summary.add(p, t);
    const std::uint32_t app =
        row.app < kTools.size() ? row.app : app_code(p.record->app, other_apps);
    if (app < kTools.size()) sums.by_app[app].add(p, t);
    // Requests come in runs of one day: the last day's bucket is kept at hand.
    if (!last_day || last_day->first != row.day) last_day = &*sums.daily.try_emplace(row.day).first;
    last_day->second.add(p, t);
    if (hourly_on) sums.hourly[row.hour].add(p, t);

    const std::uint64_t key = (std::uint64_t{p.model_id} << 32) | app;
    if (!last_group || last_key != key) {
      auto [it, fresh] = group_index.try_emplace(key, sums.groups.size());
      if (fresh) sums.groups.push_back(Group{p.model_id, p.record, {}});
      last_group = it->second;
      last_key = key;
    }
    sums.groups[*last_group].totals.add(p, t);
  }
  return sums;
}

OrderedJson by_app_json(const std::array<Totals, kTools.size()>& by_app) {
  OrderedJson apps = OrderedJson::array();
  for (std::size_t i = 0; i < kTools.size(); ++i) {
    if (by_app[i].requests == 0) continue;
    apps.push_back({{"app", kTools[i]}, {"summary", summary_json(by_app[i])}});
  }
  return apps;
}

// The last kDailyPointLimit days.
OrderedJson daily_json(const std::map<std::int64_t, Totals>& daily) {
  OrderedJson days = OrderedJson::array();
  auto first_day = daily.begin();
  if (daily.size() > kDailyPointLimit) std::advance(first_day, daily.size() - kDailyPointLimit);
  for (auto it = first_day; it != daily.end(); ++it) {
    const Totals& t = it->second;
    OrderedJson d = OrderedJson::object();
    d["date"] = date_of_day(it->first);
    d["requests"] = t.requests;
    d["unpricedRequests"] = t.unpriced;
    d["partialCostRequests"] = t.partial;
    d["cost"] = t.cost;
    d["inputTokens"] = t.tokens.input;
    d["outputTokens"] = t.tokens.output;
    d["cacheReadTokens"] = t.tokens.cache_read;
    d["cacheCreationTokens"] = t.tokens.cache_creation;
    d["totalTokens"] = t.tokens.total();
    days.push_back(std::move(d));
  }
  return days;
}

OrderedJson hourly_json(const std::map<std::int64_t, Totals>& hourly, Wide shift) {
  OrderedJson hours = OrderedJson::array();
  for (const auto& [hour, t] : hourly) {
    OrderedJson h = OrderedJson::object();
    h["hourStartTs"] = clamp_to_i64(Wide(hour) * 3600 + shift);
    h["requests"] = t.requests;
    h["unpricedRequests"] = t.unpriced;
    h["partialCostRequests"] = t.partial;
    h["cost"] = t.cost;
    h["totalTokens"] = t.tokens.total();
    hours.push_back(std::move(h));
  }
  return hours;
}

// The most costly first; equal costs keep the order first met.
OrderedJson models_json(const PricedUsage& usage, std::vector<Group>& groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.totals.cost > b.totals.cost; });
  OrderedJson models = OrderedJson::array();
  for (const Group& g : groups) {
    OrderedJson m = OrderedJson::object();
    m["model"] = usage.model_ids[g.model_id];
    m["app"] = g.first->app;
    m["requests"] = g.totals.requests;
    m["unpricedRequests"] = g.totals.unpriced;
    m["partialCostRequests"] = g.totals.partial;
    m["totalTokens"] = g.totals.tokens.total();
    m["cost"] = g.totals.cost;
    m["cacheHitRate"] = cost_json(g.totals.hit_rate());
    models.push_back(std::move(m));
  }
  return models;
}

// The newest first; equal times keep the request order.
OrderedJson recent_json(const PricedUsage& usage, std::vector<Stamp>& newest) {
  std::sort(newest.begin(), newest.end(), newer);
  OrderedJson recent = OrderedJson::array();
  for (const auto& [time, i] : newest) recent.push_back(recent_row(usage.requests[i]));
  return recent;
}

// The models met in the window (whatever the model filter), sorted.
OrderedJson available_models_json(const PricedUsage& usage,
                                  const std::vector<std::uint8_t>& models_seen) {
  std::vector<std::string_view> seen_ids;
  for (std::size_t k = 0; k < models_seen.size(); ++k)
    if (models_seen[k]) seen_ids.push_back(usage.model_ids[k]);
  std::sort(seen_ids.begin(), seen_ids.end());
  OrderedJson available = OrderedJson::array();
  for (std::string_view m : seen_ids) available.push_back(m);
  return available;
}

OrderedJson parse_errors_json(const std::vector<std::string>& parse_errors) {
  OrderedJson errors = OrderedJson::array();
  for (std::size_t i = 0; i < parse_errors.size() && i < kParseErrorLimit; ++i) {
    errors.push_back(parse_errors[i]);
  }
  return errors;
}

}  // namespace

OrderedJson build_usage_dashboard(const PricedUsage& usage, const DashboardQuery& query,
                                  std::int64_t generated_at) {
  const Scope scope = scope_of(usage, query);
  const Rows rows = rows_of(usage, scope);
  Sums sums = sums_of(usage, rows, scope.hourly_on);

  OrderedJson doc = OrderedJson::object();
  doc["pricingSource"] = pricing_source();
  doc["pricingDate"] = pricing_date();
  doc["summary"] = summary_json(sums.summary);
  doc["prevSummary"] = scope.previous ? summary_json(sums.prev_summary) : OrderedJson(nullptr);
  doc["byApp"] = by_app_json(sums.by_app);
  doc["daily"] = daily_json(sums.daily);
  doc["hourly"] = hourly_json(sums.hourly, scope.shift);
  doc["models"] = models_json(usage, sums.groups);
  doc["recent"] = recent_json(usage, sums.newest);
  doc["availableModels"] = available_models_json(usage, sums.models_seen);
  doc["filesScanned"] = usage.scan.files_scanned;
  doc["deferredFiles"] = usage.scan.deferred_files;
  doc["parseErrors"] = parse_errors_json(usage.scan.parse_errors);
  doc["generatedAt"] = generated_at;
  return doc;
}

namespace {

// The documents of the last few queries over the current answer: the page asks
// the same few again (a refresh, a tool or model filter and back), and while
// no transcript changed only the time of the answer differs.
struct DocumentMemo {
  static constexpr std::size_t kKept = 8;
  std::mutex mu;
  std::shared_ptr<const PricedUsage> usage;
  std::vector<std::pair<DashboardQuery, OrderedJson>> docs;
};

DocumentMemo& document_memo() {
  static DocumentMemo memo;
  return memo;
}

}  // namespace

Result<OrderedJson> get_usage_dashboard(const std::filesystem::path& data_dir,
                                        const DashboardQuery& query) {
  // The cache file is asked for once the document is made: its writer
  // would take cores from the document's threads.
  std::function<void()> save_later;
  struct SaveAtReturn {
    std::function<void()>& save;
    ~SaveAtReturn() {
      if (save) save();
    }
  } save_at_return{save_later};
  auto usage = priced_usage_requests(data_dir, &save_later);
  if (!usage) return std::move(usage).take_error();
  const auto now = static_cast<std::int64_t>(foundation::now_millis() / 1000);
  DocumentMemo& memo = document_memo();
  {
    std::lock_guard lock(memo.mu);
    if (memo.usage == *usage) {
      for (const auto& [q, doc] : memo.docs) {
        if (!(q == query)) continue;
        OrderedJson out = doc;
        out["generatedAt"] = now;
        return out;
      }
    }
  }
  OrderedJson doc = build_usage_dashboard(**usage, query, now);
  std::lock_guard lock(memo.mu);
  if (memo.usage != *usage) {
    memo.usage = *usage;
    memo.docs.clear();
  }
  if (memo.docs.size() >= DocumentMemo::kKept) memo.docs.erase(memo.docs.begin());
  memo.docs.emplace_back(query, doc);
  return doc;
}

}  // namespace lumenhold::usage_stats
