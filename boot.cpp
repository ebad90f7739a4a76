// The system is brought up in one fixed order. Three places depend on it:
// the kernel first; the resolver allocates its event number before the
// toolkit does; the toolkit and the program handler exist before programs are
// registered (registering adds menu entries and desktop icons).
#include "boot.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "apps/about/about.h"
#include "apps/browser/browser.h"
#include "apps/calc/calc.h"
#include "apps/dhcp/dhcp_window.h"
#include "apps/editor/editor.h"
#include "apps/email/email.h"
#include "apps/ftp/ftp.h"
#include "apps/irc/irc_window.h"
#include "apps/netsetup/netsetup.h"
#include "apps/processes/processes.h"
#include "apps/shell/shell.h"
#include "apps/telnet/telnet.h"
#include "apps/webserver/webserver.h"
#include "drivers/pktdrv.h"
#include "fs/fs.h"
#include "kernel/check.h"
#include "kernel/clock.h"
#include "kernel/ek.h"
#include "net/net.h"
#include "net/tcpip.h"
#include "netsvc/dns.h"
#include "platform/platform.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

namespace {

struct boot_program {
  const program_descriptor* program;
  const char* name;  // its "Velmora" menu entry, and its icon's title
  u8 show_on_desktop;
};

// The desktop programs in registration order, which is the menu's order and
// the order in which the icons fill the desktop from the bottom right: a
// program is one line at its place.
constexpr std::array boot_programs{
    boot_program{&netsetup_program, "Network setup", 1},
    boot_program{&dhcp_window_program, "DHCP client", 1},
    boot_program{&browser_program, "Web browser", 1},
    boot_program{&webserver_program, "Web server", 1},
    boot_program{&ftp_program, "FTP client", 1},
    boot_program{&telnet_program, "Telnet", 1},
    boot_program{&email_program, "E-mail", 1},
    boot_program{&irc_program, "IRC client", 1},
    boot_program{&editor_program, "Editor", 1},
    boot_program{&calc_program, "Calculator", 1},
    boot_program{&processes_program, "Processes", 1},
    boot_program{&shell_program, "Command shell", 1},
    boot_program{&about_program, "About Velmora", 0},
};
static_assert(boot_programs.size() <= PROGRAM_MAX, "the registry would refuse the last programs");

}  // namespace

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
  // Any stop (a fatal error of the driver, a broken rule) gives the
  // terminal back before its message.
  ek_set_exit_hook(con_restore);
  if (options.driver.link != nullptr) {
    pktdrv_start(options.driver);
  }
  for (const boot_program& p : boot_programs) program_register(p.program, p.name, p.show_on_desktop);
}

// The main loop's wait. The loop may sleep longer than 1 ms only while
// nothing at all is pending -- no queued event, no redraw, no key, no frame
// that may still be waiting -- and never past the TCP/IP process's next
// 500 ms tick, which drives every retransmission, ageing and application
// poll (the resolver's and the DHCP client's retries included). Every other
// wake-up (a key, a frame, a signal) ends the wait through the descriptors
// and signals the platform waits on, so a longer sleep changes nothing a
// user or a peer can see; it only stops the loop from spinning 1000 times a
// second while idle.

u32 boot_idle_wait(u32 max_ms) {
  if (max_ms <= 1) return max_ms;
  // More frames may be queued behind the one just taken: read on at once.
  if (pktdrv_frame_waiting()) return 0;
  if (ek_queued_count() != 0 || vwt_redraw_pending() || con_key_pending() != 0) return 1;
  const u32 tick = tcpip_next_tick_ms();
  if (tick == 0) return 1;
  return std::min<u32>(max_ms, tick);
}

namespace {

// After a frame the loop spins (passes without a wait) for a short while
// before it sleeps: the next frame of the same exchange (the request after
// our SYN-ACK, the acknowledgement of a piece) comes back within a round
// trip, tens of microseconds on a LAN, while going to sleep and being woken
// costs more than that again. The spin follows traffic only: an idle system
// never spins, and a spin ends after BOOT_SPIN_US however busy the passes
// are. The clock is the host's monotonic one, finer than the kernel's
// milliseconds.
//
// On a machine whose processors are all taken, spinning is the wrong way
// round: the host's scheduler counts the spin against us, and the next
// wake-up waits behind other programs (ab against the web server fell to a
// third with every core busy). An empty pass takes a microsecond or two; one
// that took far longer was interrupted by the host, and then the loop spins
// no more for BOOT_SPIN_PAUSE_MS.
using boot_spin_clock = std::chrono::steady_clock;
boot_spin_clock::time_point boot_spin_until;
boot_spin_clock::time_point boot_spin_paused_until;
bool boot_spun;  // the last pass ended in a spin, at:
boot_spin_clock::time_point boot_spun_at;

u32 boot_spin(u32 wait) {
  const boot_spin_clock::time_point now = boot_spin_clock::now();
  const bool took = pktdrv_frame_waiting();
  if (boot_spun && !took && now - boot_spun_at > std::chrono::microseconds(BOOT_SPIN_PREEMPTED_US)) {
    boot_spin_until = now;
    boot_spin_paused_until = now + std::chrono::milliseconds(BOOT_SPIN_PAUSE_MS);
  }
  boot_spun = false;
  if (took) {
    if (now >= boot_spin_paused_until) boot_spin_until = now + std::chrono::microseconds(BOOT_SPIN_US);
    return wait;
  }
  if (wait == 0 || now >= boot_spin_until) return wait;
  boot_spun = true;
  boot_spun_at = now;
  return 0;
}

}  // namespace

void boot_loop_pass(u32 wait_ms) {
  // The interrupt is looked at after every run step, not only once the
  // queue is empty: a process that keeps posting itself events (long work
  // done one piece per event, or two that answer each other for ever) must
  // not keep Ctrl+C from giving the terminal back.
  for (;;) {
    const u8 waiting = ek_run_once();
    if (con_quit_requested() != 0) {
      con_restore();
      plat_exit(0);
    }
    if (waiting == 0) break;
  }
  if (con_check_resize() != 0) {
    vwt_redraw_all();
  }
  const u32 wait = boot_spin(boot_idle_wait(wait_ms));
  // Drawing done outside the toolkit's poll step (a program's
  // vwt_window_redraw) reaches the terminal at the next flush; before a long
  // sleep that flush happens here.
  if (wait > 1) con_flush();
  // Nothing to wait for when a frame may already be waiting: the next pass
  // reads it, and a look at the descriptors would only cost a system call.
  if (wait > 0) plat_wait(wait);
}

void boot_main_loop() {
  plat_wait_add(con_wait_handle());
  for (;;) boot_loop_pass(BOOT_IDLE_WAIT_MAX_MS);
}
