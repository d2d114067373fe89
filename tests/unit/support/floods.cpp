#include "unit/support/floods.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "unit/support/codings.h"

namespace lumenhold::testing {

namespace {

// Written in large pieces, so that the socket stays full and a client reads
// on and on without a pause.
constexpr std::size_t kPiece = 1024 * 1024;

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + (status < 400 ? " OK" : " Error") + "\r\n";
}

}  // namespace

const char* flood_name(Flood kind) {
  switch (kind) {
    case Flood::kEndless:
      return "endless";
    case Flood::kDeclared:
      return "declared";
    case Flood::kUndeclared:
      return "undeclared";
    case Flood::kGzipBomb:
      return "gzip bomb";
  }
  return "?";
}

void FloodWriter::answer(LoopbackHttpServer::Connection& c, Flood kind, int status,
                         std::uint64_t declared) {
  const std::string piece(kPiece, 'x');
  // Every byte that went, a piece cut short by the client's close included.
  const auto send = [&](std::string_view bytes) {
    const std::uint64_t before = c.sent();
    const bool whole = c.write(bytes);
    written_ += c.sent() - before;
    return whole;
  };
  switch (kind) {
    case Flood::kEndless: {
      if (!c.write(status_line(status) + "Transfer-Encoding: chunked\r\n\r\n")) return;
      const auto chunk_of = [](std::string_view bytes) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return size + std::string(bytes) + "\r\n";
      };
      // A small piece first, so that a clock racing once the body has begun
      // races before a small cap is reached; then chunks smaller than any
      // caller's cap (a chunk's size line past the cap is refused at once,
      // before a clock could race), many to a write to keep the socket full.
      begun_ = true;
      if (!send(chunk_of(std::string_view(piece).substr(0, 4096)))) return;
      std::string chunks;
      while (chunks.size() < kPiece)
        chunks += chunk_of(std::string_view(piece).substr(0, 16 * 1024));
      while (send(chunks)) {
      }
      return;
    }
    case Flood::kDeclared:
    case Flood::kUndeclared: {
      const std::string length = kind == Flood::kDeclared
                                     ? "Content-Length: " + std::to_string(declared) + "\r\n"
                                     : std::string("Connection: close\r\n");
      if (!c.write(status_line(status) + length + "\r\n")) return;
      const std::uint64_t total = kind == Flood::kDeclared ? declared : kFloodBytes;
      for (std::uint64_t sent = 0; sent < total;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, total - sent));
        if (!send(std::string_view(piece).substr(0, n))) return;
        sent += n;
      }
      return;
    }
    case Flood::kGzipBomb: {
      static const std::string bomb = gzip_bomb(kFloodBytes >> 20);
      if (!c.write(status_line(status) + "Content-Encoding: gzip\r\nContent-Length: " +
                   std::to_string(bomb.size()) + "\r\n\r\n"))
        return;
      for (std::size_t at = 0; at < bomb.size(); at += kPiece)
        if (!send(std::string_view(bomb).substr(at, kPiece))) return;
      return;
    }
  }
}

std::function<std::uint64_t()> clock_racing_after(const FloodWriter& flood, std::uint64_t after) {
  auto hours = std::make_shared<std::atomic<std::uint64_t>>(0);
  return [&flood, after, hours] {
    if (flood.written() >= after || (after <= 1 && flood.begun())) ++*hours;
    const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::uint64_t>(real.count()) + hours->load() * 3'600'000;
  };
}

}  // namespace lumenhold::testing
