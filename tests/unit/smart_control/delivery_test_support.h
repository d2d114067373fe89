// Shared by the delivery tests: a home of its own with the log on, the
// delivery waits on a test clock (a sleep only moves the clock), and the
// delivery log lines.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "smart_control/delivery_timings.h"
#include "smart_control/protocol.h"
#include "unit/codex_toolbox/toolbox_test_support.h"
#include "unit/support/server_pressure.h"

namespace lumenhold::smart_control {

class DeliveryTest : public testing::ToolboxTest {
 protected:
  DeliveryTest() {
    foundation::set_log_echo_for_tests(false);
    foundation::reset_logging_for_tests();
    foundation::init_logging();
    timings_.now = [this] { return milliseconds(clock_.load()); };
    timings_.sleep = [this](milliseconds d) { clock_ += d.count(); };
    timings_.kill_grace = milliseconds(500);
    apply();
  }
  ~DeliveryTest() override { foundation::reset_logging_for_tests(); }
  void apply() { control_.set_delivery_timings_for_tests(timings_); }

  // The log lines holding `tag`, as "I <from the tag on>" / "W …".
  std::vector<std::string> log_lines(const std::string& tag = "-control]") const {
    std::vector<std::string> out;
    const std::string text = testing::read_file(foundation::log_path());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const std::size_t level = line.find("] [");
      const std::size_t at = line.find('[', level + 3 + 1);
      if (level != std::string::npos && at != std::string::npos &&
          line.find(tag) != std::string::npos)
        out.push_back(line.substr(level + 3, 1) + " " +
                      line.substr(line.find("] ", level + 3) + 2));
      start = end + 1;
    }
    return out;
  }

  // A rollout file for `id` holding `replies` assistant replies.
  std::filesystem::path rollout(const std::string& id, const std::vector<std::string>& replies) {
    const auto dir = codex_home() / "sessions/2026/12/15";
    std::filesystem::create_directories(dir);
    const auto p = dir / ("rollout-2026-12-15T10-00-00-" + id + ".jsonl");
    std::string text;
    for (const auto& r : replies)
      text += R"({"payload":{"type":"message","role":"assistant","content":")" + r + "\"}}\n";
    testing::write_file(p, text);
    return p;
  }

  DeliveryTimings timings_;
  std::atomic<std::int64_t> clock_{0};
  // Delivers with timings_ (apply); outlives what a test's fakes run.
  ControlChannel control_;
};

}  // namespace lumenhold::smart_control
