// `velmora --list`'s portable part: the records the capture back-ends fill
// and the text a user reads to choose the address to give.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/pktdrv_list.h"

namespace {

pktdrv_adapter_info adapter(const char* name, const char* description, std::initializer_list<u32> addrs,
                            bool wireless) {
  pktdrv_adapter_info a{};
  pktdrv_list_text(a.name, name);
  pktdrv_list_text(a.description, description);
  for (u32 v : addrs) a.addrs[a.addr_count++] = v;
  a.wireless = wireless;
  return a;
}

u32 ipv4(u8 a, u8 b, u8 c, u8 d) {
  const u8 bytes[4] = {a, b, c, d};
  u32 v = 0;
  std::memcpy(&v, bytes, 4);
  return v;
}

std::string printed(std::span<const pktdrv_adapter_info> list, int* status) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) {
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  *status = pktdrv_list_print(f, list, "velmora");
  std::rewind(f);
  std::string text;
  char buf[512];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(PktdrvList, SharableAdaptersFirstWithTheirAddressesAndKind) {
  const std::array<pktdrv_adapter_info, 3> list = {
      adapter("wlan0", "", {ipv4(192, 168, 1, 5)}, true),
      adapter("\\Device\\NPF_{1}", "Intel(R) Ethernet", {}, false),
      adapter("eth0", "", {ipv4(10, 10, 0, 1), ipv4(10, 10, 0, 9)}, false),
  };
  int status = -1;
  EXPECT_EQ(printed(list, &status),
            "Adapters that can be shared (give one of the addresses: velmora ADDRESS):\n"
            "  wlan0  (Wi-Fi: sharing does not work on most Wi-Fi adapters)\n"
            "    192.168.1.5\n"
            "  eth0  (wired)\n"
            "    10.10.0.1\n"
            "    10.10.0.9\n"
            "Without an IPv4 address (cannot be shared):\n"
            "  Intel(R) Ethernet  (wired)\n"
            "    device \\Device\\NPF_{1}\n");
  EXPECT_EQ(status, 0);
}

TEST(PktdrvList, NothingToShareIsStatusOne) {
  int status = -1;
  EXPECT_EQ(printed({}, &status), "No adapter with an IPv4 address was found: there is nothing to share.\n");
  EXPECT_EQ(status, 1);
  const std::array<pktdrv_adapter_info, 1> list = {adapter("eth1", "", {}, false)};
  EXPECT_NE(printed(list, &status).find("cannot be shared"), std::string::npos);
  EXPECT_EQ(status, 1);
}

TEST(PktdrvList, HostTextIsCutAndShownWithoutControlBytes) {
  pktdrv_adapter_info a{};
  pktdrv_list_text(a.name, "e\x1b[2Jth\x7f\n0");
  EXPECT_STREQ(a.name.data(), "e?[2Jth??0");
  pktdrv_list_text(a.description, std::string(200, 'x').c_str());
  EXPECT_EQ(std::strlen(a.description.data()), PKTDRV_LIST_TEXT);
  pktdrv_list_text(a.description, nullptr);
  EXPECT_STREQ(a.description.data(), "");
}

}  // namespace
