/*
 * Tells whether a kept connection still stands, asking TLS when it is on.
 */
#include "net/internal/transport.h"

#include "platform/network.h"

namespace lumenhold::net::internal {

bool Transport::still_open() {
  if (tls_) return tls_->still_open();
  return !platform::peer_has_left(tcp_.socket().native_handle());
}

}  // namespace lumenhold::net::internal
