// Single instance: a lock file plus a Unix socket in XDG_RUNTIME_DIR (else
// /tmp/lumenhold-UID, 0700 and ours). The first process holds the lock and
// listens; a later one finds the lock taken, sends its argument list and
// working directory over the socket and exits.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace lumenhold::platform {

struct InstanceMessage {
  std::vector<std::string> args;  // the program path first
  std::string cwd;

  bool operator==(const InstanceMessage&) const = default;
};

// Called on the listener's own thread for every message of a later launch.
using InstanceHandler = std::function<void(InstanceMessage)>;

// The first instance's marker: owns the lock and the listening socket. Only
// processes of the same user may talk to it.
class InstanceMarker {
 public:
  virtual ~InstanceMarker() = default;
  // Gives the marker up for the rest of the process: stops listening, removes
  // the socket and releases the lock. Idempotent.
  virtual void release() = 0;
};

struct InstanceClaim {
  // Set when this process is the first instance.
  std::unique_ptr<InstanceMarker> marker;
};

// Claims the marker named by `app_id`. When another process holds it, the
// claim has no marker. Error: the runtime folder or the lock cannot be made.
Result<InstanceClaim> claim_single_instance(std::string_view app_id, InstanceHandler handler);

// Hands `message` to the first instance and waits until it has taken it.
// Error: no first instance answered.
Status send_to_first_instance(std::string_view app_id, const InstanceMessage& message);

// The wire form: counted, length-prefixed texts. Exposed for tests.
std::string encode_instance_message(const InstanceMessage& message);
Result<InstanceMessage> decode_instance_message(std::string_view bytes);

}  // namespace lumenhold::platform
