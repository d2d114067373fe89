// How often a merge into a tool's file (foundation::merge_into_file, as every
// switch writes) replaces an editor's save it never saw: the instant between
// its check that the file is still what it read and its rename over it.
//
//   build/file_merge_window [--merges N] [--pause-us U] [--size BYTES] [--dir DIR]
//
// An editor thread saves the file over and over as editors that save by
// rename do: a copy written beside it, then swapped in with
// renameat2(RENAME_EXCHANGE), so the editor gets back the file it replaced
// and can tell whether that was its own last save, a merge of it, or a merge
// of an older save (then its last save was lost), pausing U µs between saves.
// Meanwhile the main thread makes N merges, each adding one line to what it
// read. Prints the merges, the editor's saves and their period, the saves
// lost, and the window they imply: lost / merges × period. Nothing is
// written outside DIR (a fresh folder under TMPDIR by default, removed).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// "editor = N" of the text, -1 without one.
long editor_save_of(const std::string& text) {
  const auto at = text.find("editor = ");
  return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 9, nullptr, 10);
}

std::string editor_text(long save, std::size_t size) {
  std::string out = "# the user's file\n";
  while (out.size() < size) out += "key" + std::to_string(out.size()) + " = \"value\"\n";
  return out + "editor = " + std::to_string(save) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  long merges = 5000;
  long pause_us = 200;
  std::size_t size = 8192;
  std::optional<fs::path> dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--merges")
      merges = std::atol(argv[i + 1]);
    else if (a == "--pause-us")
      pause_us = std::atol(argv[i + 1]);
    else if (a == "--size")
      size = static_cast<std::size_t>(std::atol(argv[i + 1]));
    else if (a == "--dir")
      dir = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  const bool own_dir = !dir;
  if (own_dir) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp ? tmp : "/tmp") + "/file-merge-window-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    dir = tmpl;
  }
  const fs::path file = *dir / "config.toml";
  const fs::path copy = *dir / "config.toml.editor";
  put(file, editor_text(0, size));

  std::atomic<bool> stop{false};
  long saves = 0, lost = 0;
  std::thread editor([&] {
    for (long save = 1; !stop; ++save) {
      put(copy, editor_text(save, size));
      if (::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
        std::perror("renameat2(RENAME_EXCHANGE)");
        std::exit(1);
      }
      // What it replaced: its own last save, or a merge made from one.
      if (editor_save_of(slurp(copy)) != save - 1) ++lost;
      ::unlink(copy.c_str());
      saves = save;
      if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    }
  });

  std::vector<double> took;
  took.reserve(static_cast<std::size_t>(merges));
  long failed = 0;
  const auto began = Clock::now();
  for (long i = 0; i < merges; ++i) {
    const auto t0 = Clock::now();
    auto s = lumenhold::foundation::merge_into_file(
        file,
        [&](const lumenhold::foundation::VersionedRead& read)
            -> lumenhold::Result<std::optional<std::string>> {
          std::string text = read.bytes.value_or("");
          if (const auto at = text.find("merged = "); at != std::string::npos) text.resize(at);
          return std::optional<std::string>(text + "merged = " + std::to_string(i) + "\n");
        });
    took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!s) ++failed;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  stop = true;
  editor.join();

  std::sort(took.begin(), took.end());
  const double period_us = seconds * 1e6 / static_cast<double>(std::max(saves, 1L));
  const double per_merge = static_cast<double>(lost) / static_cast<double>(merges);
  std::printf("merges %ld (%ld gave up), median %.0f us, p90 %.0f us\n", merges, failed,
              took[took.size() / 2], took[took.size() * 9 / 10]);
  std::printf("editor saves %ld, one every %.1f us\n", saves, period_us);
  std::printf("saves lost %ld (%.2f%% of merges): window about %.1f us\n", lost, 100.0 * per_merge,
              per_merge * period_us);
  if (own_dir) fs::remove_all(*dir);
  return 0;
}
