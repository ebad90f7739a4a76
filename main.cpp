// Velmora: one native console program. The boot code picks the real back-ends
// here; tests pick the memory console and their own packet driver instead.
#include "boot.h"
#include "console/con_ncurses.h"

int main(int argc, char** argv) {
  boot_argc = argc;
  boot_argv = argv;
  boot_system(boot_options{&con_ncurses_backend, true});
  boot_main_loop();
}
