// The TAP link on Linux: /dev/net/tun in TAP mode, without the packet
// information header, so a read is one whole Ethernet frame and a write
// sends one.
//
// Opening: TUNSETIFF attaches the descriptor to the named device. Without
// CAP_NET_ADMIN the kernel only lets us attach to a device that exists and is
// ours; with it, a missing device is made (and goes when we close it), and we
// bring it up, since nobody else will. Whether the device existed before is
// looked up first, because the kernel answers EPERM both for "no such device"
// and for "not yours", and the two need different advice.
//
// The descriptor is non-blocking and is the link's wait handle. A read takes
// one byte more than pkt_buf holds: a frame longer than that is reported
// longer than it was kept, and the driver drops it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "drivers/pktdrv_tap.h"
#include "kernel/log.h"

namespace {

int tap_fd = -1;
int tap_adopted = -1;  // a test's descriptor for the next open; -1 for none
u8 tap_buf[NET_BUF_SIZE + 1];
bool tap_send_down_logged;

// Messages that carry the device's name are formatted here.
char tap_msg[512];

const char* tap_fail(const char* format, const char* name, int err) {
  std::snprintf(tap_msg, sizeof tap_msg, format, name, std::strerror(err), name);
  return tap_msg;
}

void tap_close() {
  if (tap_fd >= 0) close(tap_fd);
  tap_fd = -1;
}

// A device we made is down; the host still has to give it an address.
void tap_bring_up(const char* name) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name, std::strlen(name));
  if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) log_line2("tap: could not bring up ", name);
  }
  if (s >= 0) close(s);
  log_format("tap: made %s; give it an address (ip addr add 10.10.0.1/24 dev %s)\n", name, name);
}

// Attaches a new descriptor to the device; -1 with the message in *failed.
int tap_attach(const char* name, const char** failed) {
  const bool existed = if_nametoindex(name) != 0;
  const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *failed = tap_fail("cannot open /dev/net/tun for the TAP device %s: %s\n", name, errno);
    return -1;
  }
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name, std::strlen(name));
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
    const int err = errno;
    close(fd);
    if (err == EPERM && !existed) {
      *failed = tap_fail("no TAP device %s%.0s: make it once with 'sudo ip tuntap add mode tap user $USER name %s'\n",
                         name, err);
    } else if (err == EPERM) {
      *failed = tap_fail("no right to open the TAP device %s%.0s: it belongs to another user ('sudo ip tuntap add "
                         "mode tap user $USER name %s' makes one of yours)\n",
                         name, err);
    } else if (err == EINVAL) {
      *failed = tap_fail("%s is no TAP device (%s)\n", name, err);
    } else if (err == EBUSY) {
      *failed = tap_fail("the TAP device %s is in use by another program (%s)\n", name, err);
    } else {
      *failed = tap_fail("cannot open the TAP device %s: %s\n", name, err);
    }
    return -1;
  }
  if (!existed) tap_bring_up(name);
  return fd;
}

const char* tap_open(const pktdrv_open_arg& arg, u8* hw) {
  tap_close();
  const char* name = arg.text;
  if (!pktdrv_tap_name_ok(name)) return PKTDRV_MSG_TAP_NAME;
  if (tap_adopted >= 0) {
    tap_fd = tap_adopted;
    tap_adopted = -1;
  } else {
    const char* failed = nullptr;
    tap_fd = tap_attach(name, &failed);
    if (tap_fd < 0) return failed;
  }
  tap_send_down_logged = false;
  pktdrv_tap_hw_address(name, hw);
  log_format("tap: %s, ethernetaddr %02X-%02X-%02X-%02X-%02X-%02X\n", name, hw[0], hw[1], hw[2], hw[3], hw[4],
             hw[5]);
  return nullptr;
}

plat_wait_handle tap_wait_handle() { return tap_fd >= 0 ? plat_wait_handle{tap_fd} : PLAT_NO_WAIT; }

int tap_read(std::span<const u8>* frame, u32* wire_len) {
  if (tap_fd < 0) return 0;
  const ssize_t n = read(tap_fd, tap_buf, sizeof tap_buf);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return 0;
    log_line2("tap: read: ", std::strerror(errno));
    return -1;
  }
  if (n == 0) return 0;
  const std::size_t kept = static_cast<std::size_t>(n) < NET_BUF_SIZE ? static_cast<std::size_t>(n) : NET_BUF_SIZE;
  *frame = std::span<const u8>(tap_buf, kept);
  *wire_len = static_cast<u32>(n);
  return 1;
}

int tap_send(std::span<const u8> frame) {
  if (tap_fd < 0) return 0;
  const ssize_t n = write(tap_fd, frame.data(), frame.size());
  if (n == static_cast<ssize_t>(frame.size())) return 0;
  if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == ENOBUFS)) return 0;  // lost, as on a wire
  // The host took the device down (EIO): frames are lost until it is up
  // again, which is the host's to decide, not a reason to end.
  if (n < 0 && errno == EIO) {
    if (!tap_send_down_logged) log_line("tap: the device is down; frames are dropped until it is up");
    tap_send_down_logged = true;
    return 0;
  }
  log_line2("tap: write: ", n < 0 ? std::strerror(errno) : "cut short");
  return -1;
}

}  // namespace

const pktdrv_link pktdrv_tap_link = {false, tap_open, tap_wait_handle, tap_read, tap_send, tap_close};

void pktdrv_tap_adopt(int fd) { tap_adopted = fd; }
