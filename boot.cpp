// The system is brought up in one fixed order. Three places depend on it:
// the kernel first; the resolver allocates its event number before the
// toolkit does; the toolkit and the program handler exist before programs are
// registered (registering adds menu entries and desktop icons).
#include "boot.h"

#include "apps/about/about.h"
#include "apps/calc/calc.h"
#include "apps/dhcp/dhcp_window.h"
#include "apps/netsetup/netsetup.h"
#include "apps/processes/processes.h"
#include "fs/fs.h"
#include "kernel/ek.h"
#include "net/net.h"
#include "net/tcpip.h"
#include "netsvc/dns.h"
#include "platform/platform.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

int boot_argc;
char** boot_argv;

void boot_system(const boot_options& options) {
  ek_init();
  tcpip_start(nullptr);
  dns_start(nullptr);
  con_use_backend(options.console);
  con_init();
  vwt_init();
  fs_start(nullptr);
  program_handler_init();
  host_addr = net_ip(10, 10, 0, 11);
  netmask = net_ip(255, 255, 255, 0);
  router_addr = net_ip(192, 168, 0, 1);
  const ip_addr dns_default = net_ip(192, 168, 0, 1);
  dns_set_server(&dns_default);
  // network defaults, pktdrv_start, program registrations
  // The desktop programs in menu order; the icons fill the desktop from the
  // bottom right in the same order, so each goes at its place in the list.
  program_register(&netsetup_program, "Network setup", 1);
  program_register(&dhcp_window_program, "DHCP client", 1);
  program_register(&calc_program, "Calculator", 1);
  program_register(&processes_program, "Processes", 1);
  program_register(&about_program, "About Velmora", 0);
  (void)options.packet_driver;
}

void boot_loop_pass(u32 wait_ms) {
  while (ek_run_once() != 0) {
  }
  if (con_quit_requested() != 0) {
    con_restore();
    plat_exit(0);
  }
  if (con_check_resize() != 0) {
    vwt_redraw_all();
  }
  plat_wait(wait_ms);
}

void boot_main_loop() {
  int h = con_wait_handle();
  if (h >= 0) plat_wait_add(h);
  for (;;) boot_loop_pass(1);
}
