/*
 * Finds the price of a model and works out what requests cost. The bundled JSON document is parsed
 * once into a table that lives as long as the process. A raw model name is normalized, expanded
 * into candidate spellings and looked up in that table, then in the built-in fallback map; the
 * answer is remembered per raw name. A record's cost comes from its own reported cost, from these
 * prices, or from the larger of the two when the report is partial. Summaries add up these costs
 * and the token counts.
 */
#include "usage_stats/pricing.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/ascii.h"
#include "foundation/text.h"
#include "usage_stats/internal/json_cursor.h"

namespace lumenhold::usage_stats {

extern const unsigned char kReferencePricingBytes[];
extern const std::size_t kReferencePricingSize;

namespace {

using internal::JsonCursor;

constexpr const char* kBrokenDocument = "bundled usage pricing must be valid";

// Reads one object whose listed keys may each appear once; `on_key` returns
// false on a bad value. Unknown keys are skipped.
template <std::size_t N, class F>
bool read_fields(JsonCursor& c, const std::array<std::string_view, N>& keys,
                 std::array<bool, N>& seen, F&& on_key) {
  // Refuses a value of another type before object() runs; keys that never appear are left false in
  // `seen` for the caller to judge.
  if (c.peek() != '{') return false;
  return c.object([&](std::string_view key) {
    for (std::size_t k = 0; k < N; ++k) {
      if (key != keys[k]) continue;
      // A repeated listed key fails the whole document, so no value silently replaces an earlier
      // one.
      if (seen[k]) return false;
      seen[k] = true;
      return on_key(k);
    }
    return c.skip_value();
  });
}

bool read_rate(JsonCursor& c, double& out) {
  std::string_view tok;
  bool integer = false;
  const char k = c.peek();
  // Only a minus sign or a digit can start a JSON number, so a text, null or an object is refused
  // here.
  if (k != '-' && (k < '0' || k > '9')) return false;
  if (!c.read_number(tok, integer)) return false;
  const auto v = internal::parse_double_token(tok);
  if (!v) return false;
  out = *v;
  return true;
}

// An explicit null leaves the rate empty, which later means "no known price" and is not the same
// as a rate of 0.
bool read_opt_rate(JsonCursor& c, std::optional<double>& out) {
  if (c.peek() == 'n') {
    out.reset();
    return c.read_literal("null");
  }
  double v = 0;
  if (!read_rate(c, v)) return false;
  out = v;
  return true;
}

bool read_pricing(JsonCursor& c, Pricing& p) {
  static constexpr std::array<std::string_view, 5> kKeys = {"input", "output", "cacheRead",
                                                            "cacheCreation", "cacheCreation1h"};
  std::array<bool, 5> seen{};
  const bool ok = read_fields(c, kKeys, seen, [&](std::size_t k) {
    switch (k) {
      case 0:
        return read_rate(c, p.input);
      case 1:
        return read_rate(c, p.output);
      case 2:
        return read_opt_rate(c, p.cache_read);
      case 3:
        return read_opt_rate(c, p.cache_creation);
      default:
        return read_opt_rate(c, p.cache_creation_1h);
    }
  });
  // Only the input and output rates are required; the three cache rates may be left out.
  return ok && seen[0] && seen[1];
}

bool read_tier(JsonCursor& c, PricingTier& t) {
  static constexpr std::array<std::string_view, 2> kKeys = {"above", "rates"};
  std::array<bool, 2> seen{};
  const bool ok = read_fields(c, kKeys, seen, [&](std::size_t k) {
    if (k == 1) return read_pricing(c, t.rates);
    std::string_view tok;
    bool integer = false;
    const char ch = c.peek();
    if (ch != '-' && (ch < '0' || ch > '9')) return false;
    if (!c.read_number(tok, integer) || !integer) return false;
    const auto v = internal::parse_u64_token(tok);
    // "-0" has neither fraction nor exponent and so passes the integer test; it is refused by its
    // spelling.
    if (!v || tok == "-0") return false;
    t.above = *v;
    return true;
  });
  return ok && seen[0] && seen[1];
}

bool read_model(JsonCursor& c, ReferenceModelPricing& m) {
  static constexpr std::array<std::string_view, 3> kKeys = {"model", "rates", "tiers"};
  std::array<bool, 3> seen{};
  const bool ok = read_fields(c, kKeys, seen, [&](std::size_t k) {
    switch (k) {
      case 0:
        return c.peek() == '"' && c.read_string(m.model);
      case 1:
        return read_pricing(c, m.entry.rates);
      default:
        if (c.peek() != '[') return false;
        return c.array([&] {
          PricingTier t;
          if (!read_tier(c, t)) return false;
          m.entry.tiers.push_back(std::move(t));
          return true;
        });
    }
  });
  // `tiers` may be left out, and the model then has its base rates at every prompt size.
  return ok && seen[0] && seen[1];
}

// The built-in document, its exact bytes.
std::string_view reference_pricing_document() {
  return {reinterpret_cast<const char*>(kReferencePricingBytes), kReferencePricingSize};
}

// The document is parsed on the first call only, which the language makes thread-safe for a local
// static. A failure is kept too, and every later call returns null; otherwise the pointer stays
// valid for the life of the process.
const ReferencePricing* built_in_pricing() {
  static const std::optional<ReferencePricing> doc = []() -> std::optional<ReferencePricing> {
    auto r = parse_reference_pricing(reference_pricing_document());
    if (!r) return std::nullopt;
    return std::move(r).value();
  }();
  return doc ? &*doc : nullptr;
}

// Fallback keys by their date-stripped form; the greatest key wins a tie.
const std::unordered_map<std::string, const ModelPriceEntry*>& stripped_fallback_index() {
  // Lets an undated name find a dated key. If "m-20250101" and "m-20250615" are both in the map,
  // both strip to "m", and the second wins because it compares greater. The index holds pointers
  // into the fallback map, not copies of its entries.
  static const auto index = [] {
    std::unordered_map<std::string, std::pair<std::string, const ModelPriceEntry*>> best;
    for (const auto& [key, entry] : foundation::builtin_price_map()) {
      const auto stripped = strip_date_suffix(key);
      if (!stripped) continue;
      auto it = best.find(*stripped);
      if (it == best.end() || key > it->second.first) best[*stripped] = {key, &entry};
    }
    std::unordered_map<std::string, const ModelPriceEntry*> out;
    for (auto& [k, v] : best) out.emplace(k, v.second);
    return out;
  }();
  return index;
}

// Each number must equal the length of its prefix, since it is used to cut the prefix off. The
// closing dot keeps "moonshot." from matching "moonshotai.x", so the order of the entries does not
// matter.
constexpr std::array<std::pair<std::string_view, std::size_t>, 7> kProviderPrefixes = {{
    {"openai.", 7},
    {"anthropic.", 10},
    {"google.", 7},
    {"moonshot.", 9},
    {"moonshotai.", 11},
    {"bedrock.", 8},
    {"global.", 7},
}};

// Matched against the start of what follows "claude-", so "gpt" covers any name that begins with
// it.
constexpr std::array<std::string_view, 36> kModelFamilyPrefixes = {
    "abab",    "ark-code", "arctic",  "astron",   "codex",    "command-r", "deepseek", "doubao",
    "ernie",   "gemini",   "gemma",   "glm",      "gpt",      "grok",      "hermes",   "hy3",
    "hunyuan", "jamba",    "kimi",    "lfm",      "llama",    "longcat",   "mercury",  "mimo",
    "minimax", "mistral",  "mixtral", "moonshot", "nemotron", "nova-",     "openai",   "qianfan",
    "qwen",    "seed-",    "solar",   "stepfun"};

// Compared with the whole text after the last hyphen, which is why "xhigh" needs an entry beside
// "high".
constexpr std::array<std::string_view, 8> kEffortSuffixes = {"low",   "max",   "none",   "high",
                                                             "xhigh", "ultra", "medium", "minimal"};

// Checks the shape and the digits, not the calendar: "-2025-99-99" passes too. The size is tested
// first, so the fixed offsets stay in range.
bool is_date_11(std::string_view t) {
  // "-YYYY-MM-DD"
  return t.size() == 11 && t[0] == '-' && foundation::is_ascii_digits(t.substr(1, 4)) &&
         t[5] == '-' && foundation::is_ascii_digits(t.substr(6, 2)) && t[8] == '-' &&
         foundation::is_ascii_digits(t.substr(9, 2));
}

// Counts UTF-8 characters by leaving out continuation bytes (10xxxxxx): a two-byte letter counts
// once.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}

const ModelPriceEntry* compute_model_pricing(std::string_view raw) {
  const std::string name = normalize_model_name(raw);
  // Placeholder names have no price. They are tested after normalizing, so "NULL" is caught as
  // well.
  if (name == "null" || name == "none" || name == "unknown") return nullptr;
  const std::vector<std::string> candidates = model_name_candidates(name);
  // Every candidate is tried in one table before the next table is used, so a shortened name in
  // the reference prices beats an exact match in the fallback map.
  for (const auto& c : candidates)
    if (const ModelPriceEntry* e = lookup_reference_price(c)) return e;
  const auto& fallback = foundation::builtin_price_map();
  for (const auto& c : candidates)
    if (auto it = fallback.find(c); it != fallback.end()) return &it->second;
  const auto& stripped = stripped_fallback_index();
  for (const auto& c : candidates)
    if (auto it = stripped.find(c); it != stripped.end()) return it->second;
  return nullptr;
}

// Refuses NaN, infinite and negative costs. A reported 0 is valid and counts as a known cost.
bool reported_cost_valid(const UsageRecord& r) {
  return r.reported_cost && std::isfinite(*r.reported_cost) && *r.reported_cost >= 0;
}

}  // namespace

Result<ReferencePricing> parse_reference_pricing(std::string_view text) {
  ReferencePricing doc;
  JsonCursor c(text);
  static constexpr std::array<std::string_view, 3> kKeys = {"source", "date", "models"};
  std::array<bool, 3> seen{};
  const bool ok = read_fields(c, kKeys, seen, [&](std::size_t k) {
    switch (k) {
      case 0:
        return c.peek() == '"' && c.read_string(doc.source);
      case 1:
        return c.peek() == '"' && c.read_string(doc.date);
      default:
        if (c.peek() != '[') return false;
        return c.array([&] {
          ReferenceModelPricing m;
          if (!read_model(c, m)) return false;
          doc.models.push_back(std::move(m));
          return true;
        });
    }
  });
  // All three keys must be present and nothing but white space may follow the object. Each failure
  // gives the same message, and no partly read document is returned.
  if (!ok || !seen[0] || !seen[1] || !seen[2] || !c.finish()) return Err(kBrokenDocument);
  return doc;
}

Result<const ReferencePricing*> load_reference_pricing() {
  if (const ReferencePricing* p = built_in_pricing()) return p;
  return Err(kBrokenDocument);
}

const std::unordered_map<std::string, ModelPriceEntry>& pricing_index() {
  static const auto index = [] {
    std::unordered_map<std::string, ModelPriceEntry> m;
    // When the document does not parse, the index stays empty and lookups go on to the fallback
    // map.
    if (const ReferencePricing* p = built_in_pricing()) {
      m.reserve(p->models.size());
      // If a model is listed twice, the later entry wins.
      for (const auto& model : p->models) m.insert_or_assign(model.model, model.entry);
    }
    return m;
  }();
  return index;
}

// An exact match on the key as given; callers normalize first. The pointer stays valid because the
// index never changes once built.
const ModelPriceEntry* lookup_reference_price(std::string_view key) {
  const auto& index = pricing_index();
  const auto it = index.find(std::string(key));
  return it == index.end() ? nullptr : &it->second;
}

std::string pricing_source() {
  const ReferencePricing* p = built_in_pricing();
  return p ? p->source : std::string();
}

std::string pricing_date() {
  const ReferencePricing* p = built_in_pricing();
  return p ? p->date : std::string();
}

// Order matters here. "router/Claude-X@20250101[1M]" loses everything up to the last slash, then
// "@" becomes "-", and only after lowercasing does "[1M]" match the mark that is cut off, which
// leaves "claude-x-20250101".
std::string normalize_model_name(std::string_view raw) {
  std::string_view t = raw;
  if (const auto slash = t.rfind('/'); slash != std::string_view::npos) t.remove_prefix(slash + 1);
  // Cut after the slash step, so a colon in the routing part does no harm: "a:b/c:d" gives "c",
  // not "a".
  if (const auto colon = t.find(':'); colon != std::string_view::npos) t = t.substr(0, colon);
  std::string s = foundation::trim(t);
  std::replace(s.begin(), s.end(), '@', '-');
  s = foundation::ascii_lower(s);
  while (s.ends_with("[1m]")) s.resize(s.size() - 4);
  // Trimmed again because cutting the mark can bare a space, as in "x [1m]".
  return foundation::trim(s);
}

// Takes off "-YYYY-MM-DD" or "-YYYYMMDD", and only when something is left before it. For
// "m-20250101" the last hyphen is at 1 and 10 - 1 - 1 = 8 digits follow, so the result is "m".
// Returns nothing when there is no such suffix.
std::optional<std::string> strip_date_suffix(std::string_view name) {
  if (char_count(name) > 11 && name.size() >= 11 && is_date_11(name.substr(name.size() - 11)))
    return std::string(name.substr(0, name.size() - 11));
  const auto dash = name.rfind('-');
  if (dash != std::string_view::npos && dash != 0 && name.size() - dash - 1 == 8 &&
      foundation::is_ascii_digits(name.substr(dash + 1)))
    return std::string(name.substr(0, dash));
  return std::nullopt;
}

// Returns the name itself first, then every spelling the rules below reach from it, each of them
// put through all the rules again. The stack is last in, first out, and callers take the first
// hit, so the order of the rules decides which price wins. "claude-gpt-x-high" gives itself,
// "claude-gpt-x", "gpt-x" and "gpt-x-high".
std::vector<std::string> model_name_candidates(std::string_view normalized) {
  std::vector<std::string> list;
  std::vector<std::string> stack{std::string(normalized)};
  while (!stack.empty()) {
    std::string t = std::move(stack.back());
    stack.pop_back();
    // Skips spellings reached by two routes. The loop ends because each rule either shortens the
    // name or, for dots, removes them all.
    if (t.empty() || std::find(list.begin(), list.end(), t) != list.end()) continue;
    list.push_back(t);
    // A view into the list's last string: nothing may be added to the list while the rules below
    // use it.
    const std::string_view v = list.back();
    const bool claude = char_count(v) >= 7 && v.starts_with("claude-");
    // 1. a router or region prefix before "claude-", or a provider prefix
    if (const auto pos = v.rfind("claude-"); pos != std::string_view::npos && pos != 0) {
      // The last "claude-" is taken, so any number of prefixes before it goes in one step.
      stack.emplace_back(v.substr(pos));
    } else if (char_count(v) >= 7) {
      for (const auto& [prefix, len] : kProviderPrefixes) {
        if (v.starts_with(prefix)) {
          stack.emplace_back(v.substr(len));
          break;
        }
      }
    }
    // 2. "claude-" in front of another family's name
    if (claude) {
      const std::string_view rest = v.substr(7);
      for (const auto& family : kModelFamilyPrefixes) {
        if (rest.starts_with(family)) {
          // The family is only tested for; the rest of the name is passed on whole.
          stack.emplace_back(rest);
          break;
        }
      }
    }
    // 3. a "-vN" version suffix
    if (const auto pos = v.rfind("-v");
        pos != std::string_view::npos && pos != 0 && foundation::is_ascii_digits(v.substr(pos + 2)))
      stack.emplace_back(v.substr(0, pos));
    // 4. a date suffix
    if (auto stripped = strip_date_suffix(v)) stack.push_back(std::move(*stripped));
    // 5. a reasoning-effort suffix
    if (const auto pos = v.rfind('-'); pos != std::string_view::npos && pos != 0) {
      const std::string_view suffix = v.substr(pos + 1);
      if (std::find(kEffortSuffixes.begin(), kEffortSuffixes.end(), suffix) !=
          kEffortSuffixes.end())
        stack.emplace_back(v.substr(0, pos));
    }
    // 6. dots where the price keys have hyphens
    if (claude && v.find('.') != std::string_view::npos) {
      std::string dashed(v);
      // "claude-x-4.5" becomes "claude-x-4-5"; names of other families keep their dots.
      std::replace(dashed.begin(), dashed.end(), '.', '-');
      stack.push_back(std::move(dashed));
    }
  }
  return list;
}

// Remembers answers by raw name, misses included as null, so an unknown model is worked out once
// and not for every record. Entries are never dropped. The pointers lead into tables that last as
// long as the process.
const ModelPriceEntry* find_model_pricing(std::string_view raw_model) {
  static std::mutex mu;
  static std::unordered_map<std::string, const ModelPriceEntry*> memo;
  std::string key(raw_model);
  {
    std::lock_guard lock(mu);
    if (auto it = memo.find(key); it != memo.end()) return it->second;
  }
  // Computed without the lock. Two threads may both work out a new name, but they reach the same
  // pointer, so the second store changes nothing.
  const ModelPriceEntry* found = compute_model_pricing(raw_model);
  std::lock_guard lock(mu);
  memo.insert_or_assign(std::move(key), found);
  return found;
}

// For the three apps named here the input count is taken to include cached tokens, so they are
// subtracted, stopping at 0 to keep the unsigned value from wrapping. An input of 1000 with 700
// read and 100 written leaves 200; with 1200 read it leaves 0.
std::uint64_t fresh_input_tokens(const UsageRecord& r) {
  if (r.app == "codex" || r.app == "gemini" || r.app == "grok") {
    std::uint64_t v = r.input_tokens;
    v = v > r.cache_read_tokens ? v - r.cache_read_tokens : 0;
    v = v > r.cache_creation_tokens ? v - r.cache_creation_tokens : 0;
    return v;
  }
  return r.input_tokens;
}

// Cached tokens are added back to the fresh ones, so each is counted once whatever the app: 200 +
// 700 + 100 = 1000.
std::uint64_t prompt_size(const UsageRecord& r) {
  return fresh_input_tokens(r) + r.cache_read_tokens + r.cache_creation_tokens;
}

// Returns nothing when the request used a kind of cache token that the chosen rates have no price
// for, so that it is not undercounted. A rate missing from a tier is not taken from the base
// rates.
std::optional<RequestCost> compute_request_cost(const ModelPriceEntry& entry,
                                                const UsageRecord& r) {
  const std::uint64_t size = prompt_size(r);
  const Pricing* rates = &entry.rates;
  const PricingTier* best = nullptr;
  // Takes the highest tier below the prompt size, in whatever order they are listed. The bound
  // itself is outside: with `above` at 200000, a prompt of 200000 keeps the base rates and 200001
  // gets the tier's, for all its tokens.
  for (const auto& tier : entry.tiers)
    if (tier.above < size && (!best || tier.above >= best->above)) best = &tier;
  if (best) rates = &best->rates;

  // Capped at the total written, so the subtraction below cannot wrap: 100 written with 150 marked
  // as one-hour gives 100 and 0.
  const std::uint64_t one_hour = std::min(r.cache_creation_tokens, r.cache_creation_1h_tokens);
  const std::uint64_t five_minute = r.cache_creation_tokens - one_hour;
  auto part = [](std::uint64_t tokens, double rate) {
    // Rates are per million tokens: 2000 tokens at 3.0 cost 0.006.
    return static_cast<double>(tokens) * rate / 1'000'000.0;
  };

  RequestCost cost;
  if (r.cache_read_tokens != 0) {
    if (!rates->cache_read) return std::nullopt;
    cost.cache_read = part(r.cache_read_tokens, *rates->cache_read);
  }
  double writes = 0;
  if (r.cache_creation_tokens > r.cache_creation_1h_tokens) {
    if (!rates->cache_creation) return std::nullopt;
    writes += part(five_minute, *rates->cache_creation);
  }
  if (one_hour != 0) {
    if (!rates->cache_creation_1h) return std::nullopt;
    writes += part(one_hour, *rates->cache_creation_1h);
  }
  cost.cache_creation = writes;
  cost.input = part(fresh_input_tokens(r), rates->input);
  cost.output = part(r.output_tokens, rates->output);
  return cost;
}

// A complete reported cost wins outright and `entry`, which may be null, is not used. Otherwise
// the price table is tried, and a partial report stands alone only when that gives no result. With
// neither, the cost stays empty.
EffectiveCost effective_cost(const UsageRecord& r, const ModelPriceEntry* entry) {
  EffectiveCost out;
  const bool valid = reported_cost_valid(r);
  if (valid && !r.cost_partial) {
    out.cost = *r.reported_cost;
    return out;
  }
  const std::optional<RequestCost> priced = entry ? compute_request_cost(*entry, r) : std::nullopt;
  if (priced) {
    const double sum = priced->total();
    // A partial report is a lower bound, so the larger figure is used. Reported 0.02 against a
    // computed 0.05 gives 0.05, no longer partial; reported 0.08 gives 0.08, still partial.
    out.cost = valid ? std::max(*r.reported_cost, sum) : sum;
    out.partial = r.cost_partial && valid && *r.reported_cost > sum;
    // The breakdown is set only when the cost is wholly computed, so its parts always belong to
    // the cost shown.
    if (!valid) out.breakdown = priced;
    return out;
  }
  if (valid) {
    out.cost = *r.reported_cost;
    out.partial = r.cost_partial;
  }
  return out;
}

EffectiveCost effective_cost(const UsageRecord& r) {
  // Saves the name lookup when the reported cost settles the matter.
  if (reported_cost_valid(r) && !r.cost_partial) return effective_cost(r, nullptr);
  return effective_cost(r, find_model_pricing(r.model.str()));
}

// The flag tells a request that cost 0 from one with no known cost, which also gives 0.
std::pair<double, bool> effective_request_cost(const UsageRecord& r) {
  const EffectiveCost c = effective_cost(r);
  return {c.cost.value_or(0), c.cost.has_value()};
}

bool is_partial_cost(const UsageRecord& r) { return effective_cost(r).partial; }

// The pointers must not be null. A request without a price still counts in the requests and tokens
// but adds 0 to the cost, so `unpriced_requests` shows how far the total can fall short.
UsageSummary summarize_usage_records(const std::vector<const UsageRecord*>& records) {
  UsageSummary s;
  for (const UsageRecord* r : records) {
    const EffectiveCost c = effective_cost(*r);
    ++s.total_requests;
    if (!c.cost) ++s.unpriced_requests;
    if (c.partial) ++s.partial_cost_requests;
    s.total_cost += c.cost.value_or(0);
    s.input_tokens += fresh_input_tokens(*r);
    s.output_tokens += r->output_tokens;
    s.cache_read_tokens += r->cache_read_tokens;
    s.cache_creation_tokens += r->cache_creation_tokens;
  }
  s.real_total_tokens =
      s.input_tokens + s.output_tokens + s.cache_read_tokens + s.cache_creation_tokens;
  // Output tokens take no part in the hit rate: 200 fresh, 100 written and 700 read give 700 /
  // 1000 = 0.7. With no prompt tokens at all the rate is 0, not a division by zero.
  const std::uint64_t denominator = s.input_tokens + s.cache_creation_tokens + s.cache_read_tokens;
  s.cache_hit_rate = denominator == 0 ? 0
                                      : static_cast<double>(s.cache_read_tokens) /
                                            static_cast<double>(denominator);
  return s;
}

}  // namespace lumenhold::usage_stats
