// Program entry.
#include "shell/startup.h"

int main() { return lumenhold::shell::run(); }
