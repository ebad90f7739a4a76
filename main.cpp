// Velmora: one native console program. The real back-ends are picked here,
// in one place: the console (per host) and the packet driver's link. Tests
// pick the memory console and the memory link instead.
//
// The command line is read before the terminal is taken over: a wrong one
// is answered with the usage text alone, never after the desktop has been
// drawn for an instant. The adapter's own failures come when the driver
// opens it.
#include <cstdio>
#include <cstring>

#include "boot.h"
#include "drivers/pktdrv_capture.h"
#if defined(_WIN32)
#include "console/con_win32.h"
#else
#include "console/con_ncurses.h"
#endif

namespace {

constexpr const char* main_keys =
    "\n"
    "Keys:\n"
    "  F10 (or Esc then 0)         open the menu bar (also from a text entry); again closes it\n"
    "  Tab                         move the focus to the next widget\n"
    "  Ctrl+Tab (or Esc then Tab)  move the focus to the previous widget\n"
    "  Shift+Tab                   raise the bottom window (next window)\n"
    "  Enter                       activate the focused widget or menu item\n"
    "  cursor keys                 move in menus, text entries and while moving a window\n"
    "  Esc Esc                     close the open menu; end moving a window\n"
    "  Ctrl+C                      leave Velmora; the terminal is given back\n";

enum main_action : u8 {
  MAIN_RUN,
  MAIN_USAGE,
  MAIN_HELP,
  MAIN_VERSION,
};

// One argument: the IPv4 address of the adapter to share, -h or --help, or
// --version. No argument, more than one, or any other text is refused.
[[nodiscard]] main_action main_read_command_line(int argc, char** argv) {
  if (argc != 2) return MAIN_USAGE;
  const char* arg = argv[1];
  if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) return MAIN_HELP;
  if (std::strcmp(arg, "--version") == 0) return MAIN_VERSION;
  ip_addr addr{};
  return pktdrv_parse_address(arg, &addr) ? MAIN_RUN : MAIN_USAGE;
}

// The packet driver's link and its argument. Other links (a TAP device,
// user-mode NAT) are chosen here by their options.
pktdrv_config main_link(char** argv) { return pktdrv_config{&pktdrv_capture_link, argv[0], argv[1]}; }

// The host's console: the Win32 console on Windows, a terminal through
// curses elsewhere.
const con_backend* main_console() {
#if defined(_WIN32)
  return &con_win32_backend;
#else
  return &con_ncurses_backend;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "velmora";
  switch (main_read_command_line(argc, argv)) {
    case MAIN_USAGE:
      std::printf(PKTDRV_USAGE, program);
      return 1;
    case MAIN_HELP:
      std::printf(PKTDRV_USAGE, program);
      std::fputs(main_keys, stdout);
      return 0;
    case MAIN_VERSION:
      std::printf("Velmora %s\n", VELMORA_VERSION);
      return 0;
    case MAIN_RUN:
      break;
  }
  boot_system(boot_options{main_console(), main_link(argv)});
  boot_main_loop();
}
