// The packet driver: the stack's one link to the LAN. It shares a host
// Ethernet adapter through libpcap, borrows the adapter's hardware address
// and hands every frame it reads to the stack; the stack sends through its
// "Packet driver" service interface (net/tcpip.h).
//
// The adapter is the one whose IPv4 address is the program's command-line
// argument. Every failure of the host interfaces is fatal: the console is
// given back, the message is printed on standard output and the program
// exits with status 1.
#pragma once

#include <span>

#include "kernel/ek.h"
#include "net/tcpip.h"

struct pcap_if;
struct ifaddrs;

// Boot: publishes the driver as the service "Packet driver". The adapter is
// opened when the process gets its start event, from boot_argv[1].
void pktdrv_start(void* arg);

extern ek_process pktdrv_process;
extern const pktdrv_interface pktdrv_service;

// The service's output operation: gathers data_len bytes from data behind
// the header_len bytes at header, puts the Ethernet header in front
// (arp_output) and sends pkt_buf.
void pktdrv_output(u8* header, u16 header_len, const u8* data, u16 data_len);

// One received frame, as the poll handler hands it on: frame = the captured
// bytes, wire_len = the frame's length on the wire. Frames longer than
// pkt_buf, cut short by the capture, shorter than an Ethernet header or sent
// from the adapter's own address are dropped; IPv4 goes to tcpip_input and
// ARP to arp_input, whose reply is sent at once.
void pktdrv_receive(std::span<const u8> frame, u32 wire_len);

// True while the last poll took a frame: more may be waiting, so the main
// loop must not sleep.
[[nodiscard]] bool pktdrv_frame_waiting();

// Where frames are sent: the open capture handle, or a test's wire. Returns
// -1 on failure, which is fatal.
using pktdrv_send_fn = int (*)(const u8* frame, u16 len);
void pktdrv_set_sender(pktdrv_send_fn send);

// Choosing the adapter, over the host's lists (kept apart from opening it so
// they can be given made-up lists). addr is the IPv4 address in network order.
// pktdrv_find_device walks libpcap's device list and looks at every IPv4
// address of each device (the first one is often IPv6 or none); it returns
// the device's name or null, logging each device and address it sees.
[[nodiscard]] const char* pktdrv_find_device(const pcap_if* devices, u32 addr);

enum : u8 {
  PKTDRV_ETH_FOUND = 0,
  PKTDRV_ETH_NO_ADAPTER = 1,    // no interface has the address
  PKTDRV_ETH_NOT_ETHERNET = 2,  // the interface is no Ethernet device
};
// pktdrv_find_ethaddr walks the interface list (getifaddrs) for the link
// entry of the interface holding addr and copies its 6-byte hardware address
// to hw on PKTDRV_ETH_FOUND.
[[nodiscard]] u8 pktdrv_find_ethaddr(const ifaddrs* list, u32 addr, u8* hw);

// The fatal messages, printed unchanged.
inline constexpr const char* PKTDRV_USAGE = "usage: %s <ip addr of ethernet card to share>\n";
inline constexpr const char* PKTDRV_MSG_NO_INTERFACE = "no interface found with ip addr specified on cmdline\n";
inline constexpr const char* PKTDRV_MSG_NO_ADAPTER = "no adapter found with ip addr specified on cmdline\n";
inline constexpr const char* PKTDRV_MSG_NOT_ETHERNET =
    "ip addr specified on cmdline does not belong to an ethernet card\n";
inline constexpr const char* PKTDRV_MSG_ADAPTER_LIST = "error on access to adapter list\n";
inline constexpr const char* PKTDRV_MSG_READ = "error on read\n";
inline constexpr const char* PKTDRV_MSG_SEND = "error on send\n";
inline constexpr const char* PKTDRV_MSG_PERMISSION =
    "no permission to capture on %s: run it as root, or give it raw network access with "
    "'sudo setcap cap_net_raw,cap_net_admin+ep %s'\n";
