// One call of a program command, as a page host hands it to the dispatcher.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "foundation/json.h"

namespace lumenhold::commands {

// A call whose payload is not a JSON value. With `parse_error` set it was
// meant to be one (the serve host: a body that does not parse as JSON, with
// the parser's text and place), and every command refuses it.
struct RawBytes {
  std::string data;
  std::string parse_error;
};

using Payload = std::variant<foundation::OrderedJson, RawBytes>;

// The outcome the page receives: the compact JSON of the result, or the error
// text, unchanged.
struct Reply {
  bool ok = false;
  std::string body;
  // A rejected call's file or folder, when its error names one (Error::path).
  std::string path;

  static Reply resolved(std::string json) { return {true, std::move(json), {}}; }
  static Reply rejected(std::string error, std::string path = {}) {
    return {false, std::move(error), std::move(path)};
  }
};

// {"ok":true,"result":<body>} or {"ok":false,"error":"<text>"[,"path":"<path>"]}:
// how both hosts hand a reply to their bridge script.
inline std::string reply_answer_json(const Reply& reply) {
  if (reply.ok) return "{\"ok\":true,\"result\":" + reply.body + "}";
  std::string out =
      "{\"ok\":false,\"error\":" + foundation::to_compact_json(foundation::OrderedJson(reply.body));
  if (!reply.path.empty())
    out += ",\"path\":" + foundation::to_compact_json(foundation::OrderedJson(reply.path));
  return out + "}";
}

// The one-shot channel back to the page's pending call. Completing it a second
// time does nothing; hosts complete it on whatever thread the reply arrives.
class ReplyChannel {
 public:
  ReplyChannel() = default;
  explicit ReplyChannel(std::function<void(Reply)> deliver) : deliver_(std::move(deliver)) {}

  void complete(Reply reply) {
    if (auto deliver = std::exchange(deliver_, nullptr)) deliver(std::move(reply));
  }
  void resolve(std::string json) { complete(Reply::resolved(std::move(json))); }
  void reject(std::string error, std::string path = {}) {
    complete(Reply::rejected(std::move(error), std::move(path)));
  }

 private:
  std::function<void(Reply)> deliver_;
};

struct CommandCall {
  std::string name;
  Payload args = foundation::OrderedJson::object();
  ReplyChannel reply;
};

// The text a host rejects a call with when the dispatcher does not handle it.
inline std::string command_not_found(const std::string& name) {
  return "Command " + name + " not found";
}

}  // namespace lumenhold::commands
