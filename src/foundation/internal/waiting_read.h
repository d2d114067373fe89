// A read that waits for the socket's next readiness without first trying to
// read at once, as every queued read of Asio's reactor does. That first try
// finds nothing where the caller knows nothing can have come yet: the reply
// to a request just sent, or the client's next bytes just after its request
// was read. It costs a system call a request on each side of the proxy.
//
// Sound only where the socket's last readiness cannot have been taken while
// no read was queued for it, so the caller must know that:
//  - the io_context is run by one thread, and the read is queued by the
//    handler that saw the socket's last read (or its reactor has not run
//    since a read was last queued on it);
//  - that last read left nothing behind: it came back short of its room.
// Even then an end of stream that came with the last bytes is not signalled
// again: a caller that must see it checks once itself (a peek).
//
// It rests on the internals of Asio's epoll reactor as Boost 1.74 has them;
// with any other Boost, or another reactor, it is an ordinary read.
#pragma once

#include <cstddef>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/version.hpp>

#include "foundation/spare_blocks.h"

#if BOOST_VERSION == 107400 && defined(BOOST_ASIO_HAS_EPOLL) && \
    !defined(BOOST_ASIO_ENABLE_HANDLER_TRACKING)
#define LUMENHOLD_WAITING_READ 1
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/detail/socket_ops.hpp>
#endif

namespace lumenhold::foundation::internal {

class WaitingReads {
 public:
  explicit WaitingReads(boost::asio::io_context& io)
#ifdef LUMENHOLD_WAITING_READ
      : reactor_(&boost::asio::use_service<boost::asio::detail::reactor>(io))
#endif
  {
    (void)io;
  }

  // Whether reads here skip the first try (false: they are ordinary reads).
  static constexpr bool skips_first_try() {
#ifdef LUMENHOLD_WAITING_READ
    return true;
#else
    return false;
#endif
  }

  // Calls `handler(error_code, bytes)` once, as async_read_some would.
  template <typename Handler>
  void read(boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer into,
            Handler&& handler) const;

 private:
#ifdef LUMENHOLD_WAITING_READ
  boost::asio::detail::reactor* reactor_;
#endif
};

#ifdef LUMENHOLD_WAITING_READ
namespace waiting_read_detail {

namespace ad = boost::asio::detail;

// The socket's descriptor, state and reactor entry (a protected member of
// every Asio socket, reached through a class derived from it).
struct SocketAccess : boost::asio::ip::tcp::socket {
  static auto& implementation(boost::asio::ip::tcp::socket& s) {
    return (s.*(&SocketAccess::impl_)).get_implementation();
  }
};

template <typename Handler>
class WaitingReadOp : public ad::reactor_op {
 public:
  WaitingReadOp(ad::socket_type fd, boost::asio::mutable_buffer into, Handler&& handler)
      : reactor_op(boost::system::error_code(), &WaitingReadOp::perform_read,
                   &WaitingReadOp::complete_read),
        fd_(fd),
        into_(into),
        handler_(std::move(handler)) {}

  // The reactor's try when the read is queued: passed over once.
  bool skip = true;

  static void destroy(WaitingReadOp* op) {
    op->~WaitingReadOp();
    SpareBlocks<sizeof(WaitingReadOp)>::give(op);
  }

 private:
  static status perform_read(reactor_op* base) {
    auto* op = static_cast<WaitingReadOp*>(base);
    if (op->skip) {
      op->skip = false;
      return not_done;
    }
    return ad::socket_ops::non_blocking_recv1(op->fd_, op->into_.data(), op->into_.size(), 0, true,
                                              op->ec_, op->bytes_transferred_)
               ? done
               : not_done;
  }

  // `owner` is null when the io_context is destroyed with the read queued.
  static void complete_read(void* owner, ad::scheduler_operation* base,
                            const boost::system::error_code&, std::size_t) {
    auto* op = static_cast<WaitingReadOp*>(base);
    Handler handler(std::move(op->handler_));
    const boost::system::error_code ec = op->ec_;
    const std::size_t n = op->bytes_transferred_;
    destroy(op);
    if (owner) handler(ec, n);
  }

  ad::socket_type fd_;
  boost::asio::mutable_buffer into_;
  Handler handler_;
};

}  // namespace waiting_read_detail

template <typename Handler>
void WaitingReads::read(boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer into,
                        Handler&& handler) const {
  namespace ad = boost::asio::detail;
  using Op = waiting_read_detail::WaitingReadOp<std::decay_t<Handler>>;
  auto& impl = waiting_read_detail::SocketAccess::implementation(socket);
  // Its block kept per thread: a request has up to three of these reads
  // under way, besides Asio's own operations.
  Op* op = new (SpareBlocks<sizeof(Op)>::take())
      Op(impl.socket_, into, std::decay_t<Handler>(std::forward<Handler>(handler)));
  if (!(impl.state_ & ad::socket_ops::non_blocking) &&
      !ad::socket_ops::set_internal_non_blocking(impl.socket_, impl.state_, true, op->ec_)) {
    reactor_->post_immediate_completion(op, true);
    return;
  }
  // The reactor tries a queued read at once (the op passes that over) unless
  // the socket has reached its end; either way the op waits in its queue,
  // with no change to the registration.
  reactor_->start_op(ad::reactor::read_op, impl.socket_, impl.reactor_data_, op, true, true);
  // Queued or posted, never run yet: one thread runs this reactor.
  op->skip = false;
}
#else
template <typename Handler>
void WaitingReads::read(boost::asio::ip::tcp::socket& socket, boost::asio::mutable_buffer into,
                        Handler&& handler) const {
  socket.async_read_some(into, std::forward<Handler>(handler));
}
#endif

}  // namespace lumenhold::foundation::internal
