// The packet driver: the stack's one link to the LAN. It hands every frame
// its link reads to the stack, and the stack sends through its "Packet
// driver" service interface (net/pktdrv_service.h).
//
// The driver is portable; what talks to a host (or to a test's memory) is a
// link back-end, a small table chosen once by the code that boots the
// system: main picks, by the command line, the host's capture link
// (drivers/pktdrv_capture.h), a TAP device (drivers/pktdrv_tap.h) or
// user-mode NAT (drivers/pktdrv_nat.h); tests and the fuzz target the memory
// link (drivers/pktdrv_mem.h). The capture link borrows the adapter's
// hardware address, so Velmora shows on the LAN as a second host behind
// that adapter, with an IP address of its own; the others use a locally
// administered address of Velmora's own.
//
// Every failure of the link is fatal: the exit hook gives the console back,
// the message is printed unchanged on standard output and the program exits
// with status 1.
#pragma once

#include <span>

#include "kernel/ek.h"
#include "net/net.h"
#include "net/pktdrv_service.h"
#include "platform/platform.h"

// What a link is opened with.
struct pktdrv_open_arg {
  const char* text;     // the command-line argument for the link, as given (may be null)
  ip_addr addr;         // that argument as an address, for a link chosen by address
  const char* program;  // the program's name as started, for messages that say how to run it
};

// A link back-end: the only code that reaches a network interface.
struct pktdrv_link {
  // The argument is the IPv4 address of the host adapter to share: the
  // driver refuses anything else with the usage text, and logs the address,
  // before it opens the link.
  bool by_address;
  // Opens the link and writes the hardware address Velmora is to use to hw
  // (6 bytes). Returns null when open, else the fatal message. Logs what it
  // finds on the debug log.
  const char* (*open)(const pktdrv_open_arg& arg, u8* hw);
  // Becomes readable when a frame may be waiting; PLAT_NO_WAIT if the link
  // has nothing to wait on.
  plat_wait_handle (*wait_handle)();
  // Takes one waiting frame and never blocks: 1 with *frame = the captured
  // bytes (valid until the next call) and *wire_len = the frame's length on
  // the wire, 0 when nothing waits, -1 on failure.
  int (*read)(std::span<const u8>* frame, u32* wire_len);
  // Sends one whole frame: 0, or -1 on failure.
  int (*send)(std::span<const u8> frame);
  void (*close)();
};

// The driver's start argument.
struct pktdrv_config {
  const pktdrv_link* link;  // null: the driver runs without a link
  const char* program;      // argv[0]; null reads as "velmora"
  const char* adapter;      // the command-line argument for the link, or null
};

// Boot: keeps a copy of config (its texts must outlive the driver) and
// publishes the driver as the service "Packet driver". The link is opened
// when the process gets its start event.
void pktdrv_start(const pktdrv_config& config);

// The command-line argument as the adapter's address: four decimal parts of
// 0 to 255 separated by ".", without leading zeros, and nothing else. False
// for null or anything else. Needs nothing started, so the command line can
// be checked before the terminal is taken over.
[[nodiscard]] bool pktdrv_parse_address(const char* text, ip_addr* addr);

extern ek_process pktdrv_process;
extern const pktdrv_interface pktdrv_service;

// The service's output operation: gathers data_len bytes from data behind
// the header_len bytes at header, puts the Ethernet header in front
// (arp_output) and sends pkt_buf. A packet that would not fit pkt_buf is
// not sent.
void pktdrv_output(u8* header, u16 header_len, const u8* data, u16 data_len);

// True while the last poll took a frame: more may be waiting, so the main
// loop must not sleep.
[[nodiscard]] bool pktdrv_frame_waiting();

// The fatal messages, printed unchanged. The capture links use the ones
// about finding the adapter.
inline constexpr const char* PKTDRV_USAGE = "usage: %s <ip addr of ethernet card to share>\n";
inline constexpr const char* PKTDRV_MSG_NO_INTERFACE = "no interface found with ip addr specified on cmdline\n";
inline constexpr const char* PKTDRV_MSG_NO_ADAPTER = "no adapter found with ip addr specified on cmdline\n";
inline constexpr const char* PKTDRV_MSG_NOT_ETHERNET =
    "ip addr specified on cmdline does not belong to an ethernet card\n";
inline constexpr const char* PKTDRV_MSG_ADAPTER_LIST = "error on access to adapter list\n";
inline constexpr const char* PKTDRV_MSG_ADAPTER_LIST_SIZE = "error on access to adapter list size\n";
inline constexpr const char* PKTDRV_MSG_LIBRARY = "error on access to winpcap library\n";
// The Windows capture link's word for a missing capture library, in terms
// a Windows user can act on.
inline constexpr const char* PKTDRV_MSG_NO_NPCAP =
    "Npcap is not installed: install it from the Npcap web site (no WinPcap-compatible mode needed), then start "
    "Velmora again\n";
inline constexpr const char* PKTDRV_MSG_READ = "error on read\n";
inline constexpr const char* PKTDRV_MSG_SEND = "error on send\n";
inline constexpr const char* PKTDRV_MSG_PERMISSION =
    "no permission to capture on %s: run it as root, or give it raw network access with "
    "'sudo setcap cap_net_raw,cap_net_admin+ep %s'\n";
