#include "profiles/store_notices.h"

#include <map>
#include <mutex>

namespace lumenhold::profiles {

namespace {

std::mutex& notices_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::vector<std::string>>& notices() {
  static std::map<std::string, std::vector<std::string>> n;
  return n;
}

}  // namespace

void post_store_notice(const std::string& store_file, std::string text) {
  std::lock_guard lock(notices_mutex());
  notices()[store_file].push_back(std::move(text));
}

std::vector<std::string> take_store_notices(const std::string& store_file) {
  std::lock_guard lock(notices_mutex());
  auto it = notices().find(store_file);
  if (it == notices().end()) return {};
  std::vector<std::string> out = std::move(it->second);
  notices().erase(it);
  return out;
}

foundation::OrderedJson with_notices(foundation::OrderedJson answer,
                                     const std::vector<std::string>& notices) {
  if (notices.empty()) return answer;
  std::string joined;
  for (const auto& n : notices) joined += (joined.empty() ? "" : "；") + n;
  answer["notice"] = joined;
  return answer;
}

}  // namespace lumenhold::profiles
