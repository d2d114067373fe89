// Each way of reading a file that blocks on a FIFO in its place.
#include <fstream>

#include "platform/file_handle.h"

void reads(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::fstream both(path);
  const int fd = ::open(path, 0);
  FILE* f = fopen(path, "rb");
  auto handle = lumenhold::platform::FileHandle::open(path, {.follow_links = false});
  auto zipped = zip_fopen_index(nullptr, 0, 0);
}
