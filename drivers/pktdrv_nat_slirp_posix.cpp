// The NAT link over libslirp (see pktdrv_nat.h for the virtual network).
//
// libslirp wants a main loop of its own: a set of descriptors to poll that
// changes with every call (slirp_pollfds_fill), timers, and a clock. The
// system's main loop waits on one handle per link, so the link keeps an
// epoll descriptor as that handle and services libslirp from its read call:
//
// - the epoll set holds libslirp's descriptors, with the events its last
//   fill asked for, and a timerfd armed for the earliest of libslirp's
//   timers and the timeout its fill gave; so the idle wait ends as soon as
//   libslirp has anything to do, and only then;
// - read: when the epoll set is ready, a timer is due, or a frame went into
//   libslirp since the last service (it may now want to write), the link
//   polls the descriptors of the last fill without waiting, hands the
//   results to slirp_pollfds_poll, runs the due timers, fills again and
//   brings the epoll set up to date; then it hands the driver one frame of
//   those libslirp has sent (send_packet), if any;
// - send: slirp_input, which may answer at once (ARP, DHCP) through
//   send_packet.
//
// Frames libslirp sends wait in a ring of PKTDRV_NAT_QUEUE frames; a frame
// that finds it full is dropped, as a wire would (TCP sends it again).
// libslirp's interface MTU is pkt_buf's, so it sends no larger frames;
// should one come, it is kept cut and reported at its length, and the
// driver drops it.
//
// The forwards follow Velmora's address: libslirp hands a forwarded
// connection to a fixed guest address, and DHCP or the network setup window
// change host_addr, so when it changes the forwards are made again for the
// new one.
#include <slirp/libslirp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <csignal>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "drivers/pktdrv_nat.h"
#include "drivers/pktdrv_nat_slirp_posix.h"
#include "drivers/pktdrv_ring.h"
#include "kernel/log.h"

namespace {

// Descriptors libslirp may ask to poll at once: one per host socket (each
// of Velmora's connections, each UDP flow for some minutes, each forward).
constexpr int NAT_POLLS = 128;
// Timers libslirp may hold at once (with IPv6 off it makes none today).
constexpr int NAT_TIMERS = 8;

struct nat_timer {
  bool used;
  bool armed;
  SlirpTimerId id;
  void* cb_opaque;
  std::int64_t expire_ms;  // on nat_now_ms's clock
};

struct nat_watch {
  int fd;  // -1 while free
  u32 events;
};

Slirp* nat_slirp;
int nat_epoll = -1;
int nat_timerfd = -1;
bool nat_dirty;         // a frame went in, or libslirp asked to be looked at
std::int64_t nat_fill_deadline;  // when the last fill's timeout runs out; -1 for never
ip_addr nat_forward_to;
u32 nat_dropped;

pktdrv_ring<PKTDRV_NAT_QUEUE> nat_queue;

std::array<pollfd, NAT_POLLS> nat_polls;
int nat_poll_count;
bool nat_polls_overflowed;
std::array<nat_watch, NAT_POLLS> nat_watched;
std::array<nat_timer, NAT_TIMERS> nat_timers;

char nat_msg[256];

std::int64_t nat_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
std::int64_t nat_now_ms() { return nat_now_ns() / 1000000; }

void nat_arm(std::int64_t now_ms);

// libslirp has something to do at the next read: a frame went in (it may
// have answered, or now want to write to a socket the epoll set does not
// watch yet), or it asked to be looked at. The timerfd fires at once, so
// that an idle wait the main loop is about to begin ends straight away.
void nat_mark_dirty() {
  if (nat_dirty) return;
  nat_dirty = true;
  nat_arm(nat_now_ms());
}

// --- libslirp's callbacks ---------------------------------------------------

ssize_t nat_cb_send_packet(const void* buf, size_t len, void*) {
  pktdrv_nat_deliver(std::span<const u8>(static_cast<const u8*>(buf), len));
  return static_cast<ssize_t>(len);
}

void nat_cb_guest_error(const char* msg, void*) { log_line2("nat: ", msg); }

int64_t nat_cb_clock_get_ns(void*) { return nat_now_ns(); }

void* nat_cb_timer_new_opaque(SlirpTimerId id, void* cb_opaque, void*) {
  for (nat_timer& t : nat_timers) {
    if (t.used) continue;
    t = nat_timer{true, false, id, cb_opaque, 0};
    return &t;
  }
  // libslirp does not expect a refusal: the timer it gets never fires.
  log_line("nat: no timer left");
  static nat_timer never{true, false, SLIRP_TIMER_NUM, nullptr, 0};
  return &never;
}

void nat_cb_timer_free(void* timer, void*) { static_cast<nat_timer*>(timer)->used = false; }

void nat_cb_timer_mod(void* timer, int64_t expire_ms, void*) {
  nat_timer* t = static_cast<nat_timer*>(timer);
  t->armed = t->id != SLIRP_TIMER_NUM;
  t->expire_ms = expire_ms;
  nat_arm(nat_now_ms());
}

// A descriptor libslirp opens or closes: whatever the epoll set held under
// that number is forgotten, so a new socket that reuses a closed one's
// number is added afresh (the kernel dropped the old one from the set).
void nat_forget_watch(int fd) {
  for (nat_watch& w : nat_watched) {
    if (w.fd != fd) continue;
    (void)epoll_ctl(nat_epoll, EPOLL_CTL_DEL, fd, nullptr);
    w.fd = -1;
  }
}
void nat_cb_register_poll_fd(int fd, void*) { nat_forget_watch(fd); }
void nat_cb_unregister_poll_fd(int fd, void*) { nat_forget_watch(fd); }

void nat_cb_notify(void*) { nat_mark_dirty(); }

constexpr SlirpCb nat_callbacks = [] {
  SlirpCb cb{};
  cb.send_packet = nat_cb_send_packet;
  cb.guest_error = nat_cb_guest_error;
  cb.clock_get_ns = nat_cb_clock_get_ns;
  cb.timer_free = nat_cb_timer_free;
  cb.timer_mod = nat_cb_timer_mod;
  cb.register_poll_fd = nat_cb_register_poll_fd;
  cb.unregister_poll_fd = nat_cb_unregister_poll_fd;
  cb.notify = nat_cb_notify;
  cb.timer_new_opaque = nat_cb_timer_new_opaque;
  return cb;
}();

// --- the poll set -----------------------------------------------------------

constexpr struct {
  int slirp;
  short poll;
  u32 epoll;
} nat_event_map[] = {
    {SLIRP_POLL_IN, POLLIN, EPOLLIN},    {SLIRP_POLL_OUT, POLLOUT, EPOLLOUT}, {SLIRP_POLL_PRI, POLLPRI, EPOLLPRI},
    {SLIRP_POLL_ERR, POLLERR, EPOLLERR}, {SLIRP_POLL_HUP, POLLHUP, EPOLLHUP},
};

int nat_add_poll(int fd, int events, void*) {
  if (nat_poll_count == NAT_POLLS) {
    if (!nat_polls_overflowed) log_line("nat: too many host sockets to watch; some wait for the next look");
    nat_polls_overflowed = true;
    return -1;
  }
  short ev = 0;
  for (const auto& m : nat_event_map) {
    if ((events & m.slirp) != 0) ev = static_cast<short>(ev | m.poll);
  }
  nat_polls[static_cast<std::size_t>(nat_poll_count)] = pollfd{fd, ev, 0};
  return nat_poll_count++;
}

int nat_get_revents(int idx, void*) {
  if (idx < 0 || idx >= nat_poll_count) return 0;
  const short re = nat_polls[static_cast<std::size_t>(idx)].revents;
  int events = 0;
  for (const auto& m : nat_event_map) {
    if ((re & m.poll) != 0) events |= m.slirp;
  }
  return events;
}

u32 nat_epoll_events(short poll_events) {
  u32 ev = 0;
  for (const auto& m : nat_event_map) {
    if ((poll_events & m.poll) != 0) ev |= m.epoll;
  }
  return ev;
}

// Makes the epoll set hold exactly the descriptors of the last fill.
void nat_sync_watch() {
  for (nat_watch& w : nat_watched) {
    if (w.fd < 0) continue;
    bool kept = false;
    for (int i = 0; i < nat_poll_count && !kept; ++i) kept = nat_polls[static_cast<std::size_t>(i)].fd == w.fd;
    if (!kept) nat_forget_watch(w.fd);
  }
  for (int i = 0; i < nat_poll_count; ++i) {
    const pollfd& p = nat_polls[static_cast<std::size_t>(i)];
    const u32 events = nat_epoll_events(p.events);
    nat_watch* slot = nullptr;
    nat_watch* free_slot = nullptr;
    for (nat_watch& w : nat_watched) {
      if (w.fd == p.fd) slot = &w;
      if (w.fd < 0 && free_slot == nullptr) free_slot = &w;
    }
    epoll_event e{};
    e.events = events;
    e.data.fd = p.fd;
    if (slot != nullptr) {
      if (slot->events != events && epoll_ctl(nat_epoll, EPOLL_CTL_MOD, p.fd, &e) == 0) slot->events = events;
      continue;
    }
    if (free_slot == nullptr) continue;  // cannot happen: both tables hold NAT_POLLS
    if (epoll_ctl(nat_epoll, EPOLL_CTL_ADD, p.fd, &e) != 0 &&
        !(errno == EEXIST && epoll_ctl(nat_epoll, EPOLL_CTL_MOD, p.fd, &e) == 0)) {
      continue;
    }
    *free_slot = nat_watch{p.fd, events};
  }
}

// Arms the timerfd for the earliest of the timers and the fill's deadline,
// or for now while a look is owed.
void nat_arm(std::int64_t now_ms) {
  std::int64_t wake = nat_dirty ? now_ms : nat_fill_deadline;
  for (const nat_timer& t : nat_timers) {
    if (t.used && t.armed && (wake < 0 || t.expire_ms < wake)) wake = t.expire_ms;
  }
  itimerspec its{};
  if (wake >= 0) {
    // An absolute time on the same clock; one already past fires at once.
    const std::int64_t at = wake > now_ms ? wake : now_ms;
    its.it_value.tv_sec = static_cast<time_t>(at / 1000);
    its.it_value.tv_nsec = static_cast<long>(at % 1000) * 1000000 + 1;
  }
  (void)timerfd_settime(nat_timerfd, TFD_TIMER_ABSTIME, &its, nullptr);
}

void nat_fill(std::int64_t now_ms) {
  nat_poll_count = 0;
  u32 timeout = UINT32_MAX;
  slirp_pollfds_fill(nat_slirp, &timeout, nat_add_poll, nullptr);
  nat_fill_deadline = timeout == UINT32_MAX ? -1 : now_ms + timeout;
  nat_sync_watch();
  nat_arm(now_ms);
}

// One look at libslirp: its descriptors, its timers, then the next fill.
void nat_service() {
  std::uint64_t expirations = 0;
  (void)!read(nat_timerfd, &expirations, sizeof expirations);  // non-blocking: clears a fired timer
  nat_dirty = false;
  const int rc = nat_poll_count > 0 ? poll(nat_polls.data(), static_cast<nfds_t>(nat_poll_count), 0) : 0;
  slirp_pollfds_poll(nat_slirp, rc < 0 ? 1 : 0, nat_get_revents, nullptr);
  const std::int64_t now = nat_now_ms();
  for (nat_timer& t : nat_timers) {
    if (!t.used || !t.armed || t.expire_ms > now) continue;
    t.armed = false;
    slirp_handle_timer(nat_slirp, t.id, t.cb_opaque);
  }
  nat_fill(nat_now_ms());
}

bool nat_due() {
  if (nat_dirty) return true;
  epoll_event e{};
  return epoll_wait(nat_epoll, &e, 1, 0) > 0;
}

// --- forwards ---------------------------------------------------------------

in_addr nat_in(ip_addr a) {
  in_addr in{};
  std::memcpy(&in, &a, sizeof in);
  return in;
}

in_addr nat_loopback() {
  in_addr in{};
  in.s_addr = htonl(INADDR_LOOPBACK);
  return in;
}

// Forwards every port to `to`; null, or the message for the first port that
// could not be forwarded.
const char* nat_forward_all(ip_addr to) {
  for (const pktdrv_nat_forward& f : pktdrv_nat_forwards()) {
    errno = 0;
    if (slirp_add_hostfwd(nat_slirp, 0, nat_loopback(), f.host_port, nat_in(to), f.port) == 0) continue;
    const int err = errno;
    std::snprintf(nat_msg, sizeof nat_msg, "cannot forward host port %u to Velmora's port %u: %s\n", f.host_port,
                  f.port, err == EADDRINUSE ? "the port is already taken" : err != 0 ? std::strerror(err) : "refused");
    return nat_msg;
  }
  nat_forward_to = to;
  return nullptr;
}

void nat_follow_address() {
  if (net_ip_is_any(host_addr) || net_ip_eq(host_addr, nat_forward_to) || pktdrv_nat_forwards().empty()) return;
  for (const pktdrv_nat_forward& f : pktdrv_nat_forwards()) {
    (void)slirp_remove_hostfwd(nat_slirp, 0, nat_loopback(), f.host_port);
  }
  const char* failed = nat_forward_all(host_addr);
  if (failed != nullptr) log_line2("nat: ", failed);
  nat_forward_to = host_addr;  // tried once; not again on every read
  log_format("nat: forwards now reach %u.%u.%u.%u\n", net_ip_byte(host_addr, 0), net_ip_byte(host_addr, 1),
             net_ip_byte(host_addr, 2), net_ip_byte(host_addr, 3));
}

// --- the link ---------------------------------------------------------------

void nat_close() {
  if (nat_slirp != nullptr) slirp_cleanup(nat_slirp);
  nat_slirp = nullptr;
  if (nat_epoll >= 0) close(nat_epoll);
  if (nat_timerfd >= 0) close(nat_timerfd);
  nat_epoll = nat_timerfd = -1;
  pktdrv_ring_clear(nat_queue);
  nat_poll_count = 0;
  nat_polls_overflowed = false;
  for (nat_watch& w : nat_watched) w.fd = -1;
  for (nat_timer& t : nat_timers) t.used = false;
}

const char* nat_open(const pktdrv_open_arg&, u8* hw) {
  nat_close();
  // libslirp writes to its host sockets without MSG_NOSIGNAL: a host peer
  // that goes away while Velmora still sends (a browser closing a forwarded
  // connection early) would otherwise end the program with SIGPIPE. The
  // write then fails with EPIPE, which libslirp handles.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  (void)sigaction(SIGPIPE, &ignore, nullptr);
  nat_dirty = true;
  nat_fill_deadline = -1;
  nat_forward_to = NET_IP_ANY;
  nat_dropped = 0;
  nat_epoll = epoll_create1(EPOLL_CLOEXEC);
  nat_timerfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = nat_timerfd;
  if (nat_epoll < 0 || nat_timerfd < 0 || epoll_ctl(nat_epoll, EPOLL_CTL_ADD, nat_timerfd, &e) != 0) {
    std::snprintf(nat_msg, sizeof nat_msg, "cannot set up user-mode NAT: %s\n", std::strerror(errno));
    nat_close();
    return nat_msg;
  }

  SlirpConfig cfg{};
  cfg.version = 4;
  cfg.in_enabled = true;
  cfg.vnetwork = nat_in(PKTDRV_NAT_NETWORK);
  cfg.vnetmask = nat_in(PKTDRV_NAT_NETMASK);
  cfg.vhost = nat_in(PKTDRV_NAT_HOST);
  cfg.vdhcp_start = nat_in(PKTDRV_NAT_DHCP_FIRST);
  cfg.vnameserver = nat_in(PKTDRV_NAT_DNS);
  cfg.vhostname = "velmora";
  // Velmora's frames are at most pkt_buf; libslirp keeps its packets within
  // what the interface carries.
  cfg.if_mtu = NET_BUF_SIZE - NET_ETH_HLEN;
  cfg.if_mru = NET_BUF_SIZE - NET_ETH_HLEN;
  nat_slirp = slirp_new(&cfg, &nat_callbacks, nullptr);
  if (nat_slirp == nullptr) {
    nat_close();
    return "cannot set up user-mode NAT: libslirp refused its configuration\n";
  }
  const char* failed = nat_forward_all(host_addr);
  if (failed != nullptr) {
    nat_close();
    return failed;
  }
  std::memcpy(hw, PKTDRV_NAT_HW, sizeof PKTDRV_NAT_HW);
  log_format("nat: libslirp %s, network 192.168.0.0/24, DNS 192.168.0.1, host 192.168.0.2\n",
             slirp_version_string());
  return nullptr;
}

plat_wait_handle nat_wait_handle() { return nat_epoll >= 0 ? plat_wait_handle{nat_epoll} : PLAT_NO_WAIT; }

int nat_read(std::span<const u8>* frame, u32* wire_len) {
  if (nat_slirp == nullptr) return 0;
  nat_follow_address();
  if (nat_queue.count == 0 && nat_due()) nat_service();
  // libslirp sends only from within this link's calls, so the frame stays
  // in place until the driver has copied it.
  return pktdrv_ring_pop(nat_queue, frame, wire_len) ? 1 : 0;
}

int nat_send(std::span<const u8> frame) {
  if (nat_slirp == nullptr) return 0;
  slirp_input(nat_slirp, frame.data(), static_cast<int>(frame.size()));
  nat_mark_dirty();
  return 0;
}

}  // namespace

const pktdrv_link pktdrv_nat_link = {false, nat_open, nat_wait_handle, nat_read, nat_send, nat_close};

void pktdrv_nat_deliver(std::span<const u8> frame) {
  if (pktdrv_ring_push(nat_queue, frame, static_cast<u32>(frame.size()))) return;
  if (nat_dropped++ == 0) log_line("nat: frames for Velmora come faster than it reads them; dropping");
}

u32 pktdrv_nat_dropped() { return nat_dropped; }
