/*
 * Keeps the card rules that channels register in one process-wide list guarded by a mutex, and
 * answers questions about card fields from it. Registration adds or replaces an entry; lookups
 * hand out shared pointers to constant rules, so a caller can go on using an entry after it has
 * been replaced. The field-key queries, alias handling and defaults all draw on that list, so
 * their answers depend on which channels have registered by then.
 */
#include "codex_toolbox/channel_card.h"

#include <algorithm>
#include <mutex>

#include "foundation/ascii.h"
#include "foundation/text.h"

namespace lumenhold::codex_toolbox {

namespace {

struct KeptRules {
  std::mutex mutex;
  std::vector<std::shared_ptr<const ChannelCardRules>> rules;  // first kept first
};

KeptRules& kept() {
  // Left allocated on purpose: a static object would be destroyed at exit while a worker might
  // still lock its mutex.
  static KeptRules* instance = new KeptRules;  // used by detached workers up to the exit
  return *instance;
}

}  // namespace

const std::string& CardFields::get(std::string_view key) const {
  // The shared empty string lets a missing field be returned by reference. A reference to a real
  // value lasts until that field is erased or the card goes away.
  static const std::string kNone;
  auto it = values_.find(key);
  return it == values_.end() ? kNone : it->second;
}

void CardFields::set(std::string_view key, std::string value) {
  auto it = values_.find(key);
  // Storing "" would leave an entry in the map, and a card with a blank field would then differ
  // from one that lacks it.
  if (value.empty()) {
    if (it != values_.end()) values_.erase(it);
  } else if (it != values_.end()) {
    it->second = std::move(value);
  } else {
    values_.emplace(std::string(key), std::move(value));
  }
}

void keep_channel_card_rules(ChannelCardRules rules) {
  auto entry = std::make_shared<const ChannelCardRules>(std::move(rules));
  KeptRules& k = kept();
  std::lock_guard lock(k.mutex);
  for (auto& e : k.rules) {
    if (e->key == entry->key) {
      // Replaced in place, so a channel that registers again keeps its position among channels of
      // equal rank.
      e = std::move(entry);
      return;
    }
  }
  k.rules.push_back(std::move(entry));
}

std::vector<std::shared_ptr<const ChannelCardRules>> kept_channel_card_rules() {
  std::vector<std::shared_ptr<const ChannelCardRules>> out;
  {
    KeptRules& k = kept();
    std::lock_guard lock(k.mutex);
    // The pointers are copied under the lock and sorted after it is released. The stable sort
    // keeps registration order within a rank: A(2), B(1), C(1) comes out as B, C, A.
    out = k.rules;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a->rank < b->rank; });
  return out;
}

std::shared_ptr<const ChannelCardRules> find_channel_card_rules(std::string_view channel) {
  KeptRules& k = kept();
  std::lock_guard lock(k.mutex);
  for (const auto& e : k.rules) {
    if (e->key == channel) return e;
  }
  return nullptr;
}

std::vector<std::string> card_field_keys(bool (*keep)(const CardField&)) {
  std::vector<std::string> out;
  for (const auto& rules : kept_channel_card_rules()) {
    for (const CardField& f : rules->fields) {
      // A null `keep` takes every field. Being a plain function pointer, it accepts lambdas
      // without captures.
      if (keep && !keep(f)) continue;
      if (std::find(out.begin(), out.end(), f.key) == out.end()) out.push_back(f.key);
    }
  }
  return out;
}

std::vector<std::string> secret_card_fields() {
  return card_field_keys([](const CardField& f) { return f.secret; });
}

std::vector<std::string> bot_card_fields() {
  return card_field_keys([](const CardField& f) { return f.names_bot; });
}

// Asks about the key across all channels: if one channel marks it secret, it counts as secret on
// every card.
bool is_secret_card_field(std::string_view key) {
  const std::vector<std::string> secrets = secret_card_fields();
  return std::find(secrets.begin(), secrets.end(), key) != secrets.end();
}

std::string normalize_channel_name(std::string_view channel) {
  // Lower-casing comes before the search because aliases are kept in lower case: " WX " becomes
  // "wx" and then, through the alias, "wechat". A name that is no alias, such as a key itself or
  // an unknown channel, is returned in its cleaned form.
  std::string name = foundation::ascii_lower(foundation::trim(channel));
  KeptRules& k = kept();
  std::lock_guard lock(k.mutex);
  for (const auto& e : k.rules) {
    if (std::find(e->aliases.begin(), e->aliases.end(), name) != e->aliases.end()) return e->key;
  }
  return name;
}

std::string card_field_default(std::string_view channel, std::string_view key) {
  auto rules = find_channel_card_rules(channel);
  if (!rules) return "";
  for (const CardField& f : rules->fields) {
    // The callback runs after the lookup has released the lock, so it may itself query the kept
    // rules without deadlocking. A field without a default is passed over and ends in "".
    if (f.key == key && f.default_value) return f.default_value();
  }
  return "";
}

}  // namespace lumenhold::codex_toolbox
