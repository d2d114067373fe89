/*
 * Runs local HTTP servers in place of the outside hosts and provides a ZIP writer and a directory
 * lister. Constructing FakeHosts starts one server per host and points an environment variable at
 * it, so the code under test finds the servers without being told. All servers feed one handler,
 * which logs the request and looks up the answer that route() stored. The servers and the test
 * share the routes and both logs, so one mutex guards them.
 */
#include "unit/skills/skills_test_support.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace lumenhold::testing {

namespace fs = std::filesystem;

FakeHosts::FakeHosts() {
  const std::pair<const char*, const char*> hosts[] = {{"raw", "LUMENHOLD_GITHUB_RAW_URL"},
                                                       {"api", "LUMENHOLD_GITHUB_API_URL"},
                                                       {"web", "LUMENHOLD_GITHUB_WEB_URL"},
                                                       {"mirror", "LUMENHOLD_DOWNLOAD_MIRROR_URL"}};
  for (const auto& [host, var] : hosts) {
    const std::string name = host;
    // The handler keeps its own copy of the name, because the loop variables end with each pass
    // while the server lives on.
    servers_[name] = std::make_unique<LoopbackHttpServer>(
        [this, name](const SeenRequest& r, LoopbackHttpServer::Connection& c) {
          handle(name, r, c);
        });
    env_.push_back(std::make_unique<ScopedEnv>(var, servers_[name]->url().c_str()));
  }
}

FakeHosts::~FakeHosts() {
  servers_.clear();  // stop serving before the routes go
}

void FakeHosts::route(const std::string& host, const std::string& target, std::string response) {
  std::lock_guard lock(mutex_);
  // The key has the same form that handle() builds. It includes any query string, and a second
  // route for the same key replaces the first.
  routes_[host + " " + target] = std::move(response);
}

// An unknown host name throws std::out_of_range, so a typo in a test does not pass as a 404.
std::string FakeHosts::base(const std::string& host) const { return servers_.at(host)->url(); }

std::vector<std::string> FakeHosts::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<SeenRequest> FakeHosts::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void FakeHosts::handle(const std::string& host, const SeenRequest& r,
                       LoopbackHttpServer::Connection& c) {
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    // Both logs grow under one lock, so equal positions describe the same request, and a request
    // is logged before it is answered.
    log_.push_back(host + " " + r.method + " " + r.target);
    seen_.push_back(r);
    auto it = routes_.find(host + " " + r.target);
    answer = it != routes_.end() ? it->second : LoopbackHttpServer::response(404, "Not Found");
  }
  // Writing happens after the lock is released, so a slow connection does not hold up the other
  // servers.
  c.write(answer);
}

void write_zip(const fs::path& path, const std::vector<ZipItem>& items) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& item : items) {
    // libzip keeps the buffer until zip_close; the items outlive it.
    zip_source_t* src = zip_source_buffer(za, item.content.data(), item.content.size(), 0);
    const zip_int64_t index = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(za));
    if (item.stored) zip_set_file_compression(za, index, ZIP_CM_STORE, 0);
    // ZIP keeps the Unix mode in the upper 16 bits of the external attributes. 0120777 is a
    // symbolic link with full permissions, and the item's content then serves as the link target.
    if (item.symlink)
      zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, (0120777u << 16));
  }
  // libzip writes the archive only here, so most write errors show up at this call.
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
}

std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), dir).generic_string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare the result with a literal
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace lumenhold::testing
