// `velmora --list`: the host's adapters as each capture back-end finds them,
// written out in one portable form so that a user can tell which address to
// give. Names and descriptions come from the host's drivers: they are cut
// and shown without control bytes.
#pragma once

#include <array>
#include <cstdio>
#include <span>

#include "kernel/types.h"

inline constexpr std::size_t PKTDRV_LIST_MAX = 32;       // adapters shown
inline constexpr std::size_t PKTDRV_LIST_ADDRS = 4;      // IPv4 addresses shown per adapter
inline constexpr std::size_t PKTDRV_LIST_TEXT = 72;      // characters of a name or description

struct pktdrv_adapter_info {
  std::array<char, PKTDRV_LIST_TEXT + 1> name;
  std::array<char, PKTDRV_LIST_TEXT + 1> description;  // empty when the driver gives none
  std::array<u32, PKTDRV_LIST_ADDRS> addrs;          // network order
  u8 addr_count;
  bool wireless;
};

// Copies a host's text into a record's field, cut to fit, every control
// byte (and DEL) shown as '?'.
void pktdrv_list_text(std::span<char> field, const char* text);

// Writes the list: adapters with an IPv4 address first (those can be
// shared), then the others; Wi-Fi adapters say that sharing rarely works
// on them. Returns the exit status for --list: 0, or 1 when nothing can be
// shared.
int pktdrv_list_print(std::FILE* out, std::span<const pktdrv_adapter_info> adapters, const char* program);

// The capture back-end's own part (pktdrv_capture_<platform>.cpp): reads the
// host's adapters into the records, returns how many, or -1 with a message
// on out when the list cannot be had.
int pktdrv_capture_adapters(std::span<pktdrv_adapter_info> adapters, std::FILE* out);
