/*
 * Cleans host text as adapter records are filled, and later prints those records in two passes, so
 * shareable adapters come first whatever the host's order. Printing passes the fields to %s as
 * they are, so each must already be terminated.
 */
#include "drivers/pktdrv_list.h"

namespace {

void pktdrv_list_one(std::FILE* out, const pktdrv_adapter_info& a) {
  std::fprintf(out, "  %s  (%s)\n", a.description[0] != '\0' ? a.description.data() : a.name.data(),
               a.wireless ? "Wi-Fi: sharing does not work on most Wi-Fi adapters" : "wired");
  if (a.description[0] != '\0') std::fprintf(out, "    device %s\n", a.name.data());
  for (u8 i = 0; i < a.addr_count && i < PKTDRV_LIST_ADDRS; ++i) {
    // The address is in network order, so its bytes in memory are already in dotted order on any
    // host.
    const auto* b = reinterpret_cast<const u8*>(&a.addrs[i]);
    std::fprintf(out, "    %u.%u.%u.%u\n", b[0], b[1], b[2], b[3]);
  }
}

}  // namespace

void pktdrv_list_text(std::span<char> field, const char* text) {
  if (field.empty()) return;
  std::size_t n = 0;
  // One byte stays free for the terminator: a 73-byte field takes at most 72 characters. Null text
  // leaves an empty string.
  for (; text != nullptr && text[n] != '\0' && n + 1 < field.size(); ++n) {
    // Unsigned, so that bytes from 0x80 up don't compare as negative and turn into '?'.
    const auto c = static_cast<unsigned char>(text[n]);
    field[n] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  field[n] = '\0';
}

int pktdrv_list_print(std::FILE* out, std::span<const pktdrv_adapter_info> adapters, const char* program) {
  int shareable = 0;
  for (const pktdrv_adapter_info& a : adapters) shareable += a.addr_count != 0 ? 1 : 0;
  if (shareable == 0) {
    std::fputs("No adapter with an IPv4 address was found: there is nothing to share.\n", out);
  } else {
    std::fprintf(out, "Adapters that can be shared (give one of the addresses: %s ADDRESS):\n", program);
    for (const pktdrv_adapter_info& a : adapters) {
      if (a.addr_count != 0) pktdrv_list_one(out, a);
    }
  }
  bool others = false;
  for (const pktdrv_adapter_info& a : adapters) {
    if (a.addr_count != 0) continue;
    if (!others) std::fputs("Without an IPv4 address (cannot be shared):\n", out);
    others = true;
    pktdrv_list_one(out, a);
  }
  return shareable != 0 ? 0 : 1;
}
