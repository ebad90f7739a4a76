// Velmora: one native console program. The real back-ends are picked here,
// in one place: the console (per host) and the packet driver's link. Tests
// pick the memory console and the memory link instead.
//
// The command line is read before the terminal is taken over: a wrong one
// is answered with the usage text (or one line saying what is wrong) alone,
// never after the desktop has been drawn for an instant. The link's own
// failures come when the driver opens it.
#include <array>
#include <cstdio>
#include <cstring>

#include "boot.h"
#include "velmora_version.h"
#include "drivers/pktdrv_capture.h"
#include "drivers/pktdrv_list.h"
#include "drivers/pktdrv_nat.h"
#include "drivers/pktdrv_tap.h"
#include "platform/platform.h"
#if defined(_WIN32)
#include "console/con_win32.h"
#else
#include "console/con_ncurses.h"
#endif

namespace {

// The usage and the help, each line at most 80 columns (the program's own
// name aside). The forms a build lacks are not named; what sharing an
// adapter needs is the capture back-end's to say (pktdrv_capture_help).
void main_print_forms(const char* program) {
  std::printf(PKTDRV_USAGE, program);
  if (PKTDRV_TAP_BUILT) std::printf("       %s --tap NAME\n", program);
  if (PKTDRV_NAT_BUILT) std::printf("       %s --nat [--forward HOSTPORT:PORT]...\n", program);
  std::printf("       %s --list | --help | --version\n", program);
}

constexpr const char* main_tap_help =
    "  --tap NAME       use the host's TAP device NAME; the host reaches Velmora\n"
    "                   through it (make it once with\n"
    "                   sudo ip tuntap add mode tap user $USER name NAME)\n";

constexpr const char* main_nat_help =
    "  --nat            user-mode NAT, no privileges at all: DHCP, DNS and\n"
    "                   outgoing TCP and UDP go through the host's own sockets;\n"
    "                   the host is 192.168.0.2\n"
    "  --forward H:P    with --nat, TCP port H of the host's loopback reaches\n"
    "                   Velmora's port P (up to 8; --forward 8080:80 for its\n"
    "                   web server)\n";

constexpr const char* main_other_help =
    "  --list           the adapters that can be shared, with their addresses\n"
    "  --version        the version of this build\n";

constexpr const char* main_keys =
    "\n"
    "Keys:\n"
    "  F10 (or Esc then 0)    open the menu bar (also from a text entry);\n"
    "                         again closes it\n"
    "  Tab                    move the focus to the next widget\n"
    "  Ctrl+Tab, Esc Tab      move the focus to the previous widget\n"
    "  Shift+Tab              raise the bottom window (next window)\n"
    "  Enter                  activate the focused widget or menu item\n"
    "  cursor keys            move in menus, text entries and while moving a\n"
    "                         window\n"
    "  Esc Esc                close the open menu; end moving a window\n"
    "  Ctrl+C                 leave Velmora; the terminal is given back\n";

void main_print_help(const char* program) {
  main_print_forms(program);
  std::fputs("\n", stdout);
  std::fputs(pktdrv_capture_help, stdout);
  if (PKTDRV_TAP_BUILT) std::fputs(main_tap_help, stdout);
  if (PKTDRV_NAT_BUILT) std::fputs(main_nat_help, stdout);
  std::fputs(main_other_help, stdout);
  std::fputs(main_keys, stdout);
}

// --list: 0 when an adapter can be shared.
int main_list(const char* program) {
  static std::array<pktdrv_adapter_info, PKTDRV_LIST_MAX> adapters;
  const int n = pktdrv_capture_adapters(adapters, stdout);
  if (n < 0) return 1;
  return pktdrv_list_print(stdout, std::span<const pktdrv_adapter_info>(adapters.data(), static_cast<std::size_t>(n)),
                           program);
}

enum main_action : u8 {
  MAIN_RUN,
  MAIN_USAGE,
  MAIN_ERROR,  // main_command::error says what is wrong, in one line
  MAIN_HELP,
  MAIN_VERSION,
  MAIN_LIST,
};

struct main_command {
  main_action action;
  const pktdrv_link* link;
  const char* link_arg;  // the adapter's address or the TAP device's name; null for NAT
  const char* error;
};

std::array<pktdrv_nat_forward, PKTDRV_NAT_FORWARDS> main_forwards;
char main_error[160];

main_command main_fail(const char* format, const char* arg) {
  std::snprintf(main_error, sizeof main_error, format, arg);
  return main_command{MAIN_ERROR, nullptr, nullptr, main_error};
}

// --nat [--forward HOSTPORT:PORT]... from argv[2] on.
main_command main_read_nat(int argc, char** argv) {
  if (!PKTDRV_NAT_BUILT) return main_command{MAIN_ERROR, nullptr, nullptr, PKTDRV_MSG_NO_NAT_BUILD};
  std::size_t n = 0;
  for (int i = 2; i < argc; i += 2) {
    if (std::strcmp(argv[i], "--forward") != 0) {
      return main_fail("--nat takes only --forward HOSTPORT:PORT, not '%s'\n", argv[i]);
    }
    if (i + 1 == argc) return main_fail("%s needs HOSTPORT:PORT\n", argv[i]);
    pktdrv_nat_forward f{};
    if (!pktdrv_nat_parse_forward(argv[i + 1], &f)) {
      return main_fail("--forward wants HOSTPORT:PORT, two port numbers of 1 to 65535: '%s'\n", argv[i + 1]);
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (main_forwards[j].host_port == f.host_port) {
        return main_fail("--forward %s: that host port is forwarded already\n", argv[i + 1]);
      }
    }
    static_assert(PKTDRV_NAT_FORWARDS == 8, "the message says how many");
    if (n == main_forwards.size()) return main_fail("--forward %s: at most 8 forwards\n", argv[i + 1]);
    main_forwards[n++] = f;
  }
  // n stays within what the link keeps (the count is checked above).
  (void)pktdrv_nat_set_forwards(std::span<const pktdrv_nat_forward>(main_forwards.data(), n));
  return main_command{MAIN_RUN, PKTDRV_NAT_LINK, nullptr, nullptr};
}

// One of the three forms, -h or --help, --version or --list. No argument, or any
// other text, is answered with the usage text; a form given wrongly with a
// line that says what is wrong.
[[nodiscard]] main_command main_read_command_line(int argc, char** argv) {
  const main_command usage{MAIN_USAGE, nullptr, nullptr, nullptr};
  if (argc < 2) return usage;
  const char* arg = argv[1];
  if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
    return argc == 2 ? main_command{MAIN_HELP, nullptr, nullptr, nullptr} : usage;
  }
  if (std::strcmp(arg, "--version") == 0) {
    return argc == 2 ? main_command{MAIN_VERSION, nullptr, nullptr, nullptr} : usage;
  }
  if (std::strcmp(arg, "--list") == 0) {
    return argc == 2 ? main_command{MAIN_LIST, nullptr, nullptr, nullptr} : usage;
  }
  if (std::strcmp(arg, "--tap") == 0) {
    if (!PKTDRV_TAP_BUILT) return main_command{MAIN_ERROR, nullptr, nullptr, PKTDRV_MSG_NO_TAP_BUILD};
    if (argc != 3 || !pktdrv_tap_name_ok(argv[2])) {
      return main_command{MAIN_ERROR, nullptr, nullptr, PKTDRV_MSG_TAP_NAME};
    }
    return main_command{MAIN_RUN, PKTDRV_TAP_LINK, argv[2], nullptr};
  }
  if (std::strcmp(arg, "--nat") == 0) return main_read_nat(argc, argv);
  ip_addr addr{};
  if (argc != 2 || !pktdrv_parse_address(arg, &addr)) return usage;
  return main_command{MAIN_RUN, &pktdrv_capture_link, arg, nullptr};
}

// The packet driver's link and its argument, as the command line chose.
pktdrv_config main_link(const main_command& command, char** argv) {
  return pktdrv_config{command.link, argv[0], command.link_arg};
}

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
  const main_command command = main_read_command_line(argc, argv);
  switch (command.action) {
    case MAIN_USAGE:
      main_print_forms(program);
      std::fputs("--help tells more; --list shows the adapters that can be shared.\n", stdout);
      // Started on a console of its own (from Explorer), the window would
      // close before the text could be read: the adapters are shown too, and
      // it waits for a key.
      if (plat_console_own()) {
        std::fputs("\n", stdout);
        (void)main_list(program);
        plat_hold_console();
      }
      return 1;
    case MAIN_ERROR:
      std::fputs(command.error, stdout);
      plat_hold_console();
      return 1;
    case MAIN_HELP:
      main_print_help(program);
      return 0;
    case MAIN_VERSION:
      std::printf("Velmora %s\n", VELMORA_VERSION);
      return 0;
    case MAIN_LIST:
      return main_list(program);
    case MAIN_RUN:
      break;
  }
  boot_system(boot_options{main_console(), main_link(command, argv)});
  boot_main_loop();
}
