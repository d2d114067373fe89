// Notices for the page about a tool's store: what start-up found (a switch
// rolled back after a crash), a damaged or unreadable file, a repair that
// could not be written, each reaching the next load answer of that store once.
#pragma once

#include <string>
#include <vector>

#include "foundation/json.h"
#include "foundation/store_file.h"

namespace lumenhold::profiles {

// One notice in the page's two languages.
struct StoreNotice {
  std::string zh;
  std::string en;
  bool operator==(const StoreNotice&) const = default;
};

void post_store_notice(const std::string& store_file, StoreNotice notice);
// The notices posted for the store since the last call, oldest first.
std::vector<StoreNotice> take_store_notices(const std::string& store_file);

// What the page should hear of a store file now: where the last save moved a
// damaged copy aside (once), and a file that cannot be read or is damaged.
// `meanwhile` says what the page shows instead ("列表暂按空列表显示",
// "the list shows as empty").
std::vector<StoreNotice> file_notices(const foundation::StoreFile& file,
                                      const StoreNotice& meanwhile);

// A load answer (an object) with "notice" (the Chinese texts joined with "；")
// and "noticeEn" (the English ones joined with "; ") when there are any.
foundation::OrderedJson with_notices(foundation::OrderedJson answer,
                                     const std::vector<StoreNotice>& notices);

}  // namespace lumenhold::profiles
