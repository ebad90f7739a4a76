// The TAP link: a TAP device of the host (Linux), named on the command line
// (`velmora --tap NAME`). The host's own kernel is the peer on the other
// side: it reaches Velmora through the device's address, and Velmora sends
// its frames with a locally administered hardware address of its own.
//
// The device is one that exists (made once with `ip tuntap add mode tap user
// $USER name NAME`, so no root is needed to run), or one Velmora makes, when
// it has the right, and brings up; the host gives it an address.
#pragma once

#include "drivers/pktdrv.h"

// Only Linux builds have the link (VELMORA_HAVE_TAP); elsewhere it is null
// and --tap is refused with PKTDRV_MSG_NO_TAP_BUILD.
#if defined(VELMORA_HAVE_TAP)
extern const pktdrv_link pktdrv_tap_link;
inline constexpr bool PKTDRV_TAP_BUILT = true;
inline constexpr const pktdrv_link* PKTDRV_TAP_LINK = &pktdrv_tap_link;
#else
inline constexpr bool PKTDRV_TAP_BUILT = false;
inline constexpr const pktdrv_link* PKTDRV_TAP_LINK = nullptr;
#endif

// Longest device name the host takes (its IFNAMSIZ less the closing zero).
inline constexpr int PKTDRV_TAP_NAME_MAX = 15;

// A device name as the host takes one: 1 to 15 printable bytes, none of them
// '/', ':' or a space, and not "." or "..". '%' is refused as well: the
// kernel reads "tap%d" as a pattern and would make a new device under a name
// of its own instead of opening the one named.
[[nodiscard]] inline bool pktdrv_tap_name_ok(const char* name) {
  if (name == nullptr || name[0] == 0) return false;
  int n = 0;
  for (const char* p = name; *p != 0; ++p, ++n) {
    const char c = *p;
    if (n == PKTDRV_TAP_NAME_MAX || c <= ' ' || c > '~' || c == '/' || c == ':' || c == '%') return false;
  }
  return !(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)));
}

// Velmora's hardware address on the device: locally administered and
// unicast (first byte 0x02), the rest a hash of the device's name, so it is
// the same on every run (the host's neighbour cache stays right across a
// restart) and differs between two Velmoras on two devices.
inline void pktdrv_tap_hw_address(const char* name, u8* hw) {
  u32 h = 2166136261u;  // FNV-1a
  for (const char* p = name; *p != 0; ++p) h = (h ^ static_cast<u8>(*p)) * 16777619u;
  hw[0] = 0x02;
  hw[1] = 0x56;  // 'V'
  for (int i = 2; i < 6; ++i) hw[i] = static_cast<u8>(h >> (8 * (5 - i)));
}

#if defined(VELMORA_HAVE_TAP)
// Tests: the next open takes fd (a socketpair's end, say) as the opened
// device instead of opening one, and closes it when the link closes.
void pktdrv_tap_adopt(int fd);
#endif

inline constexpr const char* PKTDRV_MSG_TAP_NAME =
    "--tap needs the name of a TAP device: 1 to 15 printable characters, without '/', ':', '%' or spaces\n";
inline constexpr const char* PKTDRV_MSG_NO_TAP_BUILD = "this build has no TAP devices (they are Linux only)\n";
