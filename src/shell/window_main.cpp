// Entry of the window program: the program with the GTK window host, started
// by lumenhold in place of itself when a window is wanted.
#include <string>
#include <vector>

#include "shell/gtk/window_host.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  return lumenhold::shell::run(std::vector<std::string>(argv, argv + argc),
                               lumenhold::shell::gtk::make_window_host);
}
