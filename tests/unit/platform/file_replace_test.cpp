// The atomic replace where something other than a file stands: a link to a
// device, a FIFO, a socket or a folder is refused before any temporary file
// is made, and the node stays what it was.
#include "platform/file_replace.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "unit/support/odd_files.h"
#include "unit/support/temp_home.h"

namespace lumenhold::platform {
namespace {

namespace fs = std::filesystem;
using testing::OddFile;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Node {
  mode_t type = 0;
  dev_t numbers = 0;
  ino_t inode = 0;
  bool operator==(const Node&) const = default;
};
Node node_at(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return {st.st_mode & S_IFMT, st.st_rdev, st.st_ino};
}

TEST(FileReplace, ALinkToWhatIsNoFileIsRefusedBeforeAnyTemporaryFile) {
  // A name that leaves no room for a temporary name beside it: the folder
  // takes no temporary file, as for a user who may not write there.
  const std::string no_room_for_a_temp_name(230, 'n');
  struct Case {
    const char* what;
    std::optional<OddFile> odd;  // nullopt: a folder
    std::string name;            // of what the link ends at
    int hops;                    // links before it; 0: it stands at the name itself
    bool refused;
  };
  const Case cases[] = {
      {"a link to a device", OddFile::kDevice, "null", 1, true},
      {"a link to a link to a device", OddFile::kDevice, "null", 2, true},
      {"a link to a device in a folder that takes no temporary file", OddFile::kDevice,
       no_room_for_a_temp_name, 1, true},
      {"a link to a FIFO", OddFile::kFifo, "pipe", 1, true},
      {"a link to a socket", OddFile::kSocket, "sock", 1, true},
      {"a link to a folder", std::nullopt, "folder", 1, true},
      {"a device at the name itself", OddFile::kDevice, "env.sh", 0, true},
      // Only a name in the program's own folder: replaced, as before.
      {"a FIFO at the name itself", OddFile::kFifo, "env.sh", 0, false},
      {"a socket at the name itself", OddFile::kSocket, "env.sh", 0, false},
  };
  std::optional<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    const fs::path devices = home.root() / "devices";
    const fs::path config = home.home() / ".config/lumenhold";
    fs::create_directories(devices);
    fs::create_directories(config);
    const fs::path odd = (c.hops == 0 ? config : devices) / c.name;
    if (c.odd) {
      if (auto why = testing::make_odd_file(odd, *c.odd)) {
        skipped = why;
        continue;
      }
    } else {
      fs::create_directories(odd);
    }
    const Node before = node_at(odd);
    const fs::path written = config / "env.sh";
    if (c.hops == 2) {
      fs::create_symlink(odd, devices / "hop");
      fs::create_symlink(devices / "hop", written);
    } else if (c.hops == 1) {
      fs::create_symlink(odd, written);
    }
    const auto devices_before = names_in(devices);

    const auto failure = replace_file(written, "export KEY='sk-secret'\n", 0600, false);
    if (!c.refused) {
      EXPECT_FALSE(failure.has_value());
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
      continue;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->err, 0);
    EXPECT_FALSE(failure->at_rename);
    ASSERT_EQ(failure->not_regular_target, odd);
    const std::string told = c.hops == 0 ? written.string() + " 不是普通文件，未写入"
                                         : "符号链接 " + written.string() + " 指向的 " +
                                               odd.string() + " 不是普通文件，未写入";
    EXPECT_EQ(replace_failure_text(written, *failure), told);
    EXPECT_EQ(node_at(odd), before) << "the node is what it was";
    EXPECT_EQ(names_in(devices), devices_before) << "no temporary file beside it";
    EXPECT_EQ(names_in(config), std::vector<std::string>{"env.sh"});
    EXPECT_EQ(fs::is_symlink(written), c.hops > 0);
  }
  if (skipped) GTEST_SKIP() << "the other cases passed; " << *skipped;
}

// The data folder's pointer: a link there is replaced by the file, and what
// it named (an outside file, a device) keeps what it had.
TEST(FileReplace, NotFollowingLinksReplacesTheLinkItself) {
  struct Case {
    const char* what;
    std::optional<OddFile> odd;  // nullopt: a file of the user's
  };
  const Case cases[] = {
      {"a link to an outside file", std::nullopt},
      {"a link to a device", OddFile::kDevice},
  };
  std::optional<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    const fs::path outside = home.root() / "outside/target";
    if (c.odd) {
      if (auto why = testing::make_odd_file(outside, *c.odd)) {
        skipped = why;
        continue;
      }
    } else {
      testing::write_file(outside, "the user's own");
    }
    const Node before = node_at(outside);
    const fs::path pointer = home.home() / "data_dir_override.txt";
    fs::create_symlink(outside, pointer);

    ASSERT_FALSE(replace_file(pointer, "/mnt/data", 0644, true, false, {},
                              /*follow_links=*/false)
                     .has_value());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pointer)));
    EXPECT_EQ(testing::read_file(pointer), "/mnt/data");
    EXPECT_EQ(node_at(outside), before);
    if (!c.odd) {
      EXPECT_EQ(testing::read_file(outside), "the user's own");
    }
    EXPECT_EQ(names_in(outside.parent_path()), std::vector<std::string>{"target"});
  }
  if (skipped) GTEST_SKIP() << "the other cases passed; " << *skipped;
}

}  // namespace
}  // namespace lumenhold::platform
