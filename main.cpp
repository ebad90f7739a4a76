// Velmora: one native console program. The real back-ends are picked here,
// in one place: the terminal and the packet driver's link. Tests pick the
// memory console and the memory link instead.
//
// --help and --version are answered before the console is taken over; any
// other argument is the packet driver's (the adapter's IPv4 address).
#include <cstdio>
#include <cstring>

#include "boot.h"
#include "console/con_ncurses.h"
#include "drivers/pktdrv_capture.h"

namespace {

constexpr const char* main_keys =
    "\n"
    "Keys:\n"
    "  F10 (or Esc then 0)         open the menu bar; again closes it\n"
    "  Tab                         move the focus to the next widget\n"
    "  Ctrl+Tab (or Esc then Tab)  move the focus to the previous widget\n"
    "  Shift+Tab                   raise the bottom window (next window)\n"
    "  Enter                       activate the focused widget or menu item\n"
    "  cursor keys                 move in menus, text entries and while moving a window\n"
    "  Esc Esc                     cancel the Esc prefix\n"
    "  Ctrl+C                      leave Velmora; the terminal is given back\n";

// The packet driver's link and its argument. Other links (a TAP device,
// user-mode NAT) are chosen here by their options.
pktdrv_config main_link(int argc, char** argv) {
  return pktdrv_config{&pktdrv_capture_link, argv[0], argc > 1 ? argv[1] : nullptr};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(PKTDRV_USAGE, argv[0]);
    std::fputs(main_keys, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Velmora %s\n", VELMORA_VERSION);
    return 0;
  }
  boot_system(boot_options{&con_ncurses_backend, main_link(argc, argv)});
  boot_main_loop();
}
