#include "platform/opener.h"

#include "platform/process.h"

namespace lumenhold::platform {

Status xdg_open(const std::string& target) { return spawn_detached({"xdg-open", target}); }

}  // namespace lumenhold::platform
