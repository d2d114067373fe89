// Program entry. The hosts (window and serve) start here.
#include <cstdio>

#include "foundation/data_dir.h"
#include "foundation/log.h"

int main() {
  lumenhold::foundation::init_logging();
  std::printf("Lumenhold data directory: %s\n", lumenhold::foundation::data_dir().c_str());
  return 0;
}
