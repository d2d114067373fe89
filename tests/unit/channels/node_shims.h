// Fake `node` and `npm` programs on a PATH of their own, for the connector
// runtime's tests. The fake node runs the runner file with /bin/sh, so a
// test's runner is a shell script; both answer "--version" with exit 0.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "unit/support/scoped_env.h"
#include "unit/support/temp_home.h"
#include "unit/support/waits.h"

namespace lumenhold::testing {

class NodeShims {
 public:
  explicit NodeShims(const std::filesystem::path& bin)
      : bin_(bin), path_("PATH", (std::filesystem::create_directories(bin_), bin_.c_str())) {}

  // A program `name` in the shim folder running `body` (sh, with the
  // system's PATH inside).
  void add(std::string_view name, std::string_view body) {
    const std::filesystem::path p = bin_ / std::string(name);
    write_file(p, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + std::string(body) + "\n");
    ::chmod(p.c_str(), 0755);
  }
  void add_node(std::string_view name = "node") {
    add(name, "if [ \"$1\" = --version ]; then echo v20.0.0; exit 0; fi\nexec /bin/sh \"$1\"");
  }
  const std::filesystem::path& bin() const { return bin_; }

 private:
  std::filesystem::path bin_;
  ScopedEnv path_;
};

}  // namespace lumenhold::testing
