// What the toolbox store knows of a chat channel's card: the rules a channel
// hands in (its ChannelCardRules, a member of its descriptor in the mobile
// bridge), and the credential fields a card holds as a map the rules name.
// The store names no channel: the card list of a fresh file, the names a
// channel is also written as, the default value of a field (a platform's
// host), which fields are secrets, when a QR code is no longer shown and
// when the page draws one all come from the rules kept here.
//
// The rules are kept for the process (keep_channel_card_rules): the state
// file is one per program, and its cards are shared by every bridge's
// channels. A bridge's register_channel keeps the rules of its channel.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumenhold::codex_toolbox {

struct MobileChannelBinding;

// A card's credential fields by their JSON name ("appId"); a field set empty
// is no field, so two cards with the same values compare equal.
class CardFields {
 public:
  // "" when the card has no such field.
  const std::string& get(std::string_view key) const;
  void set(std::string_view key, std::string value);
  const std::map<std::string, std::string, std::less<>>& all() const { return values_; }

  bool operator==(const CardFields&) const = default;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// One credential field a channel keeps on its card.
struct CardField {
  std::string key;  // the JSON name: "appSecret"
  // Encrypted on disk, shown to the page as "*" (when not empty).
  bool secret = false;
  // Part of the bot's identity: a new value forgets the card's owner.
  bool names_bot = false;
  // Needed, not blank, before the channel may connect.
  bool needed = false;
  // The value a blank field reads as (a platform's host); may be empty.
  std::function<std::string()> default_value;
};

struct ChannelCardRules {
  std::string key;                   // the card's channel name: "wechat"
  std::vector<std::string> aliases;  // other names for it, lower case: "wx"
  // Where its card stands among the cards of a fresh file (lower first).
  int rank = 0;
  std::vector<CardField> fields;
  // Whether a card's QR code is still shown; empty: always. A code that is
  // not is cleared and the QR status becomes `qr_expired_status`.
  std::function<bool(const MobileChannelBinding& card)> qr_still_shown;
  std::string qr_expired_status;
  // Whether the page can draw a kept code (an image, a link it can open);
  // empty: it can. The snapshot carries the outcome (qr_code_shown).
  std::function<bool(const MobileChannelBinding& card)> qr_drawable;
};

// Keeps `rules` for its key, replacing any kept before under the same key.
void keep_channel_card_rules(ChannelCardRules rules);
// The kept rules, by rank (then by the order they were first kept).
std::vector<std::shared_ptr<const ChannelCardRules>> kept_channel_card_rules();
// The rules kept for `channel` (a normalised name); nullptr when none are.
std::shared_ptr<const ChannelCardRules> find_channel_card_rules(std::string_view channel);

// Every credential field any kept channel names, each key once, first seen
// first; `keep` picks the kind (secret, names_bot, with a default).
std::vector<std::string> card_field_keys(bool (*keep)(const CardField&));
// The fields some kept channel marks secret, and those that name a bot.
std::vector<std::string> secret_card_fields();
std::vector<std::string> bot_card_fields();
bool is_secret_card_field(std::string_view key);

// Trimmed, ASCII lower-cased, and a kept channel's alias made its key.
std::string normalize_channel_name(std::string_view channel);

// The default of `key` on a card of `channel` (normalised); "" when none.
std::string card_field_default(std::string_view channel, std::string_view key);

}  // namespace lumenhold::codex_toolbox
