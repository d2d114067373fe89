// Each way of writing a file that blocks on a FIFO in its place, or follows
// a link to nothing and makes its target.
#include <fstream>

#include "platform/file_handle.h"

void writes(const char* path) {
  std::ofstream out(path, std::ios::binary);
  std::wofstream wide(path);
  FILE* f = fopen(path, "ab");
  const int fd = creat(path, 0600);
  auto appended = lumenhold::platform::FileHandle::open(path, {.write = true, .append = true});
  auto written = lumenhold::platform::open_regular_file_to_write(path, {.append = true});
}
