/*
 * Keeps messages for the page in a process-wide map, keyed by store file name, until a load answer
 * collects them. Posting appends and taking empties the entry, both under one mutex, so a posted
 * notice is handed out once. file_notices instead looks at the file at the moment of the call, so
 * a file that stays unreadable is reported again on the next load. with_notices then folds the
 * collected texts into the JSON answer.
 */
#include "profiles/store_notices.h"

#include <map>
#include <mutex>

namespace lumenhold::profiles {

namespace {

// Built on first use, so a post made during static initialisation finds it ready.
std::mutex& notices_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::vector<StoreNotice>>& notices() {
  static std::map<std::string, std::vector<StoreNotice>> n;
  return n;
}

}  // namespace

void post_store_notice(const std::string& store_file, StoreNotice notice) {
  std::lock_guard lock(notices_mutex());
  notices()[store_file].push_back(std::move(notice));
}

std::vector<StoreNotice> take_store_notices(const std::string& store_file) {
  std::lock_guard lock(notices_mutex());
  auto it = notices().find(store_file);
  if (it == notices().end()) return {};
  std::vector<StoreNotice> out = std::move(it->second);
  notices().erase(it);
  return out;
}

std::vector<StoreNotice> file_notices(const foundation::StoreFile& file,
                                      const StoreNotice& meanwhile) {
  std::vector<StoreNotice> out;
  if (auto moved = file.take_moved_aside()) {
    const std::string aside = foundation::path_text(*moved);
    out.push_back({"配置文件 " + file.file_name() + " 已损坏，原文件已另存为 " + aside,
                   "The configuration file " + file.file_name() +
                       " was damaged; the original was saved as " + aside});
  }
  const foundation::StoreFile::Read now = file.read();
  const std::string shown = foundation::path_text(file.path());
  // A refused read and damaged content are told apart because saving differs: the first blocks
  // changes, the second has the file kept aside and then replaced.
  if (now.state == foundation::LoadState::kUnreadable && now.read_failed) {
    out.push_back({"配置文件 " + shown + " 暂时无法读取（" + now.error + "）：" + meanwhile.zh +
                       "，原文件未改动，能读取前不接受修改",
                   "The configuration file " + shown + " cannot be read right now (" + now.error +
                       "): " + meanwhile.en +
                       ", the file is left as it is, and no change is taken until it can be read"});
  } else if (now.state == foundation::LoadState::kUnreadable) {
    out.push_back({"配置文件 " + shown + " 已损坏，无法读取：" + meanwhile.zh +
                       "，原文件未改动，下次保存前会另存一份",
                   "The configuration file " + shown +
                       " is damaged and cannot be read: " + meanwhile.en +
                       ", the file is left as it is and kept aside before the next save"});
  }
  return out;
}

foundation::OrderedJson with_notices(foundation::OrderedJson answer,
                                     const std::vector<StoreNotice>& notices) {
  // An answer that is not an object has no place for the two members and goes back unchanged.
  if (notices.empty() || !answer.is_object()) return answer;
  std::string zh, en;
  for (const auto& n : notices) {
    zh += (zh.empty() ? "" : "；") + n.zh;
    en += (en.empty() ? "" : "; ") + n.en;
  }
  answer["notice"] = zh;
  answer["noticeEn"] = en;
  return answer;
}

}  // namespace lumenhold::profiles
