// The program's log, fresh for one test in the current (temporary) HOME.
//
// init_logging fixes the log path on its first call in a process, so without
// this a later test would log into the first test's HOME, long removed, and
// find nothing in its own. Create it after the test's TempHome; at the end the
// path is forgotten again. Header-only: the binaries that use it link
// foundation, the support library does not.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/data_dir.h"
#include "foundation/log.h"
#include "unit/support/temp_home.h"

namespace lumenhold::testing {

class ScopedLog {
 public:
  ScopedLog() {
    foundation::reset_data_dir_for_tests();
    foundation::reset_logging_for_tests();
    foundation::init_logging();
  }
  ~ScopedLog() { foundation::reset_logging_for_tests(); }
  ScopedLog(const ScopedLog&) = delete;
  ScopedLog& operator=(const ScopedLog&) = delete;

  // The whole log so far; a missing file fails the test rather than reading
  // as an empty log that "holds no secret".
  std::string text() const {
    const std::filesystem::path p = foundation::log_path();
    if (p.empty() || !std::filesystem::exists(p)) {
      ADD_FAILURE() << "no log file at '" << p.string() << "'";
      return {};
    }
    return read_file(p);
  }
};

}  // namespace lumenhold::testing
