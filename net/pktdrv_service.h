// The "Packet driver" service as the stack sees it: the record the TCP/IP
// process looks up by name and sends every packet through. The driver that
// publishes it lives in drivers/; the stack knows only this table.
#pragma once

#include "kernel/types.h"

inline constexpr const char* PKTDRV_SERVICE_NAME = "Packet driver";
// The stack checks the version byte and sends nothing unless it is this.
inline constexpr u8 PKTDRV_INTERFACE_VERSION = 1;

// output(header, header_len, data, data_len): header = pkt_buf + 14 (the IP
// header), header_len = min(pkt_len, 40), data = app_data, data_len =
// pkt_len - 40 or 0. The driver gathers data_len bytes from data to header +
// header_len, calls arp_output and sends pkt_buf, pkt_len bytes.
struct pktdrv_interface {
  u8 version;
  void (*output)(u8* header, u16 header_len, const u8* data, u16 data_len);
};
