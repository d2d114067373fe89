// Program entry.
#include <string>
#include <vector>

#include "shell/startup.h"

// Copies the arguments into strings and returns run's exit code.
int main(int argc, char** argv) {
  return lumenhold::shell::run(std::vector<std::string>(argv, argv + argc));
}
