// Notices for the page about a tool's store: what start-up found (a switch
// rolled back after a crash) reaches the next load answer of that store.
#pragma once

#include <string>
#include <vector>

#include "foundation/json.h"

namespace lumenhold::profiles {

void post_store_notice(const std::string& store_file, std::string text);
// The notices posted for the store since the last call, oldest first.
std::vector<std::string> take_store_notices(const std::string& store_file);

// A load answer with "notice" (the texts joined with "；") when there are any.
foundation::OrderedJson with_notices(foundation::OrderedJson answer,
                                     const std::vector<std::string>& notices);

}  // namespace lumenhold::profiles
