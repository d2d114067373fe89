// Shared pieces of the skills tests: environment overrides, loopback fakes
// of the outside hosts that log every request in arrival order, and ZIP
// archives built on the spot.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "unit/support/loopback_http_server.h"
#include "unit/support/scoped_env.h"

namespace lumenhold::testing {

// Four fakes (raw, api, web, mirror) behind the outside-hosts variables.
// Answers come from `routes` ("raw /o/r/main/SKILL.md" -> raw response);
// anything else is a 404. Every request is logged as "<host> <METHOD> <target>".
class FakeHosts {
 public:
  FakeHosts();
  ~FakeHosts();

  void route(const std::string& host, const std::string& target, std::string response);
  std::string base(const std::string& host) const;  // "http://127.0.0.1:PORT"
  std::vector<std::string> log() const;
  std::vector<SeenRequest> requests() const;  // all hosts, arrival order

 private:
  void handle(const std::string& host, const SeenRequest& r, LoopbackHttpServer::Connection& c);

  mutable std::mutex mutex_;
  std::map<std::string, std::string> routes_;
  std::vector<std::string> log_;
  std::vector<SeenRequest> seen_;
  std::map<std::string, std::unique_ptr<LoopbackHttpServer>> servers_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

struct ZipItem {
  std::string name;
  std::string content;
  bool symlink = false;
  bool stored = false;  // no compression
};

// Writes an archive of the items, in order.
void write_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items);

// Relative paths of every file below `dir`, sorted.
std::vector<std::string> files_below(const std::filesystem::path& dir);

}  // namespace lumenhold::testing
