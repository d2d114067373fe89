// Result<T>: the value of a fallible operation, or the error text the user sees.
//
// Every fallible function of the program returns one of these. The error text
// is final: callers pass it on unchanged or put their own prefix in front, and
// the page shows it as it stands. No exception crosses an area's public face.
//
// Where callers must tell failures apart (a time-out from a refused
// connection, a certificate from a cut reply), the error carries its kind
// beside the text, so that no caller reads a kind back out of the words.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumenhold {

// What went wrong, as far as a caller may act on it. The network's failures
// carry one; kUnsorted is every failure that was given none.
enum class ErrorKind : std::uint8_t {
  kUnsorted,
  kTimedOut,      // a deadline passed: connecting, the head, the whole exchange
  kCancelled,     // stopped on the caller's side
  kNameNotFound,  // the host's name does not resolve
  kRefused,       // the host (or the proxy) takes no connection
  kProxy,         // the proxy did not open the way to the host, or broke off
  kProxyLogin,    // the proxy refused the credentials (or asked for some)
  kCertificate,   // the host's certificate is not trusted for its name
  kTls,           // TLS failed otherwise
  kCutReply,      // the connection failed or ended before the reply was whole
  kBadReply,      // a reply the program does not take (its framing, its redirects)
  kTooLarge,      // a reply past what the caller takes of it
  kBadUrl,        // a URL the client cannot request
};

// The error side of a Result. Built with `Err("text")` or `Err(kind, "text")`.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kUnsorted;
  // A few words where the failure has more to say than its kind (a proxy's
  // reason for refusing the tunnel: "the proxy refused: host unreachable"),
  // for a caller that words the failure by its kind alone; mostly empty.
  std::string detail;

  // The same failure in other words: kind and detail stay.
  Error reworded(std::string text) const { return Error{std::move(text), kind, detail}; }
};

inline Error Err(std::string message) {
  return Error{std::move(message), ErrorKind::kUnsorted, {}};
}
inline Error Err(ErrorKind kind, std::string message, std::string detail = {}) {
  return Error{std::move(message), kind, std::move(detail)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  ErrorKind error_kind() const { return std::get<1>(v_).kind; }
  const Error& failure() const { return std::get<1>(v_); }
  // Lets a caller forward the failure of a Result of another type.
  Error take_error() && { return std::move(std::get<1>(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  ErrorKind error_kind() const { return error_.kind; }
  const Error& failure() const { return error_; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace lumenhold
