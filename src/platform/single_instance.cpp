/*
 * Decides by an exclusive flock which process comes first, then lets later ones pass it their
 * arguments over a Unix stream socket. claim_single_instance takes the lock before it touches the
 * socket path, binds and listens, and hands both descriptors to a Marker whose thread takes one
 * connection at a time. send_to_first_instance is the other end: it retries the connect, sends one
 * length-prefixed frame and waits for a one-byte reply. Both sides derive the path from
 * instance_runtime_dir and app_id, so they meet only when these agree.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "platform/file_handle.h"
#include "platform/known_folders.h"
#include "platform/os_error.h"

namespace lumenhold::platform {
namespace {

constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
// A first instance that holds the lock may still be binding its socket.
constexpr auto kConnectDeadline = std::chrono::seconds(5);
constexpr int kIoTimeoutMs = 5000;

// Appends v low byte first, whatever the machine's byte order: 258 becomes the bytes 2, 1, 0, 0.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

// The length is compared with what is left before anything is copied, so a prefix of 100 with 10
// bytes behind it fails before remove_prefix could run past the end.
bool get_text(std::string_view& in, std::string& out) {
  std::uint32_t n = 0;
  if (!get_u32(in, n) || in.size() < n) return false;
  out.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// The folder of the lock and socket.
Result<std::string> instance_runtime_dir() {
  // A relative value would name a different place in each working directory, so it falls through
  // to the /tmp folder just as an unset one does.
  if (auto dir = env_var("XDG_RUNTIME_DIR"); dir && !dir->empty() && (*dir)[0] == '/') return *dir;
  const std::string dir = "/tmp/lumenhold-" + std::to_string(::getuid());
  // An existing folder is accepted here, so its owner and mode are checked below: 0755 & 077
  // leaves 055 and is refused, 0700 leaves 0.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err(os_error_text(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Err(os_error_text(errno));
  // Someone else's folder, or a link, must not carry our socket.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return Err("unsafe runtime folder: " + dir);
  }
  return dir;
}

Result<sockaddr_un> socket_address(std::string_view app_id) {
  auto dir = instance_runtime_dir();
  if (!dir) return std::move(dir).take_error();
  const std::string path = *dir + "/" + std::string(app_id) + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return Err("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Waits for `events` on `fd` until `deadline_ms`; false on time-out or error.
bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (!wait_fd(fd, POLLOUT, kIoTimeoutMs)) return false;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Gathers exactly n bytes, as one recv may return part of them. Each wait gets a fresh five
// seconds; an end of stream before n bytes is a failure, while an n of 0 succeeds at once.
bool read_exact(int fd, std::string& out, std::size_t n) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    if (!wait_fd(fd, POLLIN, kIoTimeoutMs)) return false;
    const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

class Marker final : public InstanceMarker {
 public:
  Marker(int lock_fd, int listen_fd, std::string socket_path, InstanceHandler handler)
      : lock_fd_(lock_fd),
        listen_fd_(listen_fd),
        socket_path_(std::move(socket_path)),
        handler_(std::move(handler)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~Marker() override { release(); }

  // Order matters: the thread is joined before its descriptors are closed, and the socket path is
  // removed while the lock is still held. Unlinked after the unlock, the path could already belong
  // to the next process that claimed it.
  void release() override {
    if (released_) return;
    released_ = true;
    if (wake_[1] >= 0) {
      const char c = 0;
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
    ::flock(lock_fd_, LOCK_UN);
    ::close(lock_fd_);
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int rc = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (rc < 0 && errno == EINTR) continue;
      // A byte in the pipe ends the loop even when a connection is waiting too.
      if (rc < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      take(conn);
      ::close(conn);
    }
  }

  // Runs on the listener thread, handler included, so a further launch waits in the backlog until
  // this returns. A connection that fails a check is dropped without the reply byte, which the
  // sender reports as arguments not taken.
  void take(int conn) {
    // Only the same user may hand us arguments.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      return;
    }
    std::string head;
    std::string_view view;
    std::uint32_t size = 0;
    if (!read_exact(conn, head, 4)) return;
    view = head;
    get_u32(view, size);
    if (size > kMaxMessageBytes) return;
    std::string body;
    if (!read_exact(conn, body, size)) return;
    auto message = decode_instance_message(body);
    if (!message) return;
    // Acknowledged before the handler runs, so the sender need not wait for the handler's work.
    write_all(conn, "1");
    if (handler_) handler_(std::move(*message));
  }

  int lock_fd_;
  int listen_fd_;
  std::string socket_path_;
  InstanceHandler handler_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  bool released_ = false;
};

}  // namespace

// One argument "a" and the folder "/" give 14 bytes: count 1, length 1, "a", length 1, "/", with
// four bytes for each number.
std::string encode_instance_message(const InstanceMessage& message) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(message.args.size()));
  for (const std::string& a : message.args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  put_u32(out, static_cast<std::uint32_t>(message.cwd.size()));
  out += message.cwd;
  return out;
}

Result<InstanceMessage> decode_instance_message(std::string_view bytes) {
  InstanceMessage m;
  std::uint32_t count = 0;
  // Every text needs at least its four-byte length, so 20 bytes left allow a count of 5 at most;
  // this bounds the resize before a single text is read.
  if (!get_u32(bytes, count) || count > bytes.size() / 4) return Err("malformed instance message");
  m.args.resize(count);
  for (std::string& a : m.args) {
    if (!get_text(bytes, a)) return Err("malformed instance message");
  }
  if (!get_text(bytes, m.cwd) || !bytes.empty()) return Err("malformed instance message");
  return m;
}

Result<InstanceClaim> claim_single_instance(std::string_view app_id, InstanceHandler handler) {
  auto dir = instance_runtime_dir();
  if (!dir) return std::move(dir).take_error();
  const std::string lock_path = *dir + "/" + std::string(app_id) + ".lock";
  // A FIFO at the lock's name must not hold the start.
  auto opened = open_regular_file_to_write(lock_path);
  if (!opened) return std::move(opened).take_error();
  // From here the descriptor is closed by hand on the failure paths, or by the Marker that takes
  // it over.
  const int lock_fd = opened->release();
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(lock_fd);
    if (err == EWOULDBLOCK) return InstanceClaim{};
    return Err(os_error_text(err));
  }
  auto addr = socket_address(app_id);
  if (!addr) {
    ::close(lock_fd);
    return std::move(addr).take_error();
  }
  // A socket left by a process that died: we hold the lock, so it is stale.
  ::unlink(addr->sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The socket file gets its mode from the umask at bind: 0777 without 0177 is 0600. The mask is
  // process-wide, so it is put back right after.
  const mode_t old_mask = ::umask(0177);
  const bool bound =
      fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(fd, 8) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ::close(lock_fd);
    return Err(os_error_text(err));
  }
  return InstanceClaim{std::make_unique<Marker>(lock_fd, fd, addr->sun_path, std::move(handler))};
}

Status send_to_first_instance(std::string_view app_id, const InstanceMessage& message) {
  auto addr = socket_address(app_id);
  if (!addr) return std::move(addr).take_error();
  const auto deadline = std::chrono::steady_clock::now() + kConnectDeadline;
  int last_error = 0;
  auto pause = std::chrono::milliseconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Err(os_error_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      const std::string body = encode_instance_message(message);
      std::string frame;
      put_u32(frame, static_cast<std::uint32_t>(body.size()));
      frame += body;
      std::string ack;
      const bool ok = write_all(fd, frame) && read_exact(fd, ack, 1) && ack == "1";
      ::close(fd);
      if (ok) return Ok();
      return Err("the first instance did not take the arguments");
    }
    last_error = errno;
    ::close(fd);
    // The first instance holds the lock but may not listen yet.
    std::this_thread::sleep_for(pause);
    // Pauses run 10, 20, 40, 80, 160 and then 200 ms until the deadline.
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
  return Err("no first instance answered: " + os_error_text(last_error));
}

}  // namespace lumenhold::platform
