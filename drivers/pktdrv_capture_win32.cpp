// The capture link on Windows: the packet-capture library wpcap.dll (any
// driver that provides it), loaded at run time, and the IP Helper's adapter
// list for the hardware address.
//
// Opening: the library is loaded and its four entry points looked up
// (pcap_findalldevs, pcap_open_live, pcap_next_ex, pcap_sendpacket); the
// argument's IPv4 address picks the capture device (pktdrv_wpcap_find_device),
// which is opened with a snapshot of pkt_buf's size, promiscuous mode off
// and a read time-out of -1, so that a read returns at once; the adapter
// list gives its hardware address (pktdrv_wpcap_find_ethaddr). A failure
// closes what was opened, releases the library and returns the message; the
// driver makes it fatal.
//
// Entry points beyond the four are used where the library has them:
// pcap_setnonblock (a read must never wait, whatever the time-out means to
// this library), pcap_getevent (the capture's event, which joins the main
// loop's wait so that a frame ends an idle wait at once), pcap_geterr for
// the log, and pcap_freealldevs and pcap_close to give back what was taken.
//
// Wine's wpcap.dll exports pcap_getevent as a stub that ends the process
// when called, so under wine (ntdll names its version) it is not called.
// Without a capture event the link's wait handle is a periodic timer of its
// own, so the idle main loop still looks for frames: every millisecond
// while frames come, every 10 ms once none has come for a tenth of a
// second. A conversation is served with the first pace, and an idle
// Velmora wakes a hundred times a second rather than a thousand (each wake
// costs wine several calls to its server).
#include <cstdio>
#include <cstring>

#include "drivers/pktdrv_capture.h"
#include "drivers/pktdrv_list.h"
#include "drivers/pktdrv_wpcap.h"
#include "kernel/log.h"
#include "platform/platform_win32.h"

namespace {

using win_proc = void (*)();
WIN_API win_handle __stdcall LoadLibraryA(const char* name);
WIN_API unsigned __stdcall GetSystemDirectoryA(char* buffer, unsigned size);
WIN_API win_bool __stdcall SetDllDirectoryA(const char* path);
WIN_API win_proc __stdcall GetProcAddress(win_handle module, const char* name);
WIN_API win_bool __stdcall FreeLibrary(win_handle module);
WIN_API win_handle __stdcall GetModuleHandleA(const char* name);
WIN_API win_handle __stdcall CreateWaitableTimerA(void* security, win_bool manual_reset, const char* name);
WIN_API win_bool __stdcall SetWaitableTimer(win_handle timer, const long long* due, long period_ms, void* completion,
                                            void* context, win_bool resume);
WIN_API unsigned long __stdcall GetAdaptersAddresses(unsigned long family, unsigned long flags, void* reserved,
                                                     pktdrv_win_adapter* list, unsigned long* size);

constexpr unsigned long CAP_AF_INET = 2;
constexpr unsigned long CAP_GAA_FLAG_SKIP_ANYCAST = 0x0002;
constexpr unsigned long CAP_GAA_FLAG_SKIP_MULTICAST = 0x0004;
constexpr unsigned long CAP_GAA_FLAG_SKIP_DNS_SERVER = 0x0008;
constexpr unsigned long CAP_ERROR_BUFFER_OVERFLOW = 111;
constexpr std::size_t CAP_ERRBUF_SIZE = 256;
constexpr int CAP_READ_TIMEOUT = -1;
constexpr long CAP_POLL_BUSY_MS = 1;
constexpr long CAP_POLL_IDLE_MS = 10;
constexpr u32 CAP_IDLE_AFTER_MS = 100;

// The library's frame header: a timeval of two 32-bit longs, then the
// captured and the wire length.
struct cap_pkthdr {
  s32 tv_sec;
  s32 tv_usec;
  u32 caplen;
  u32 len;
};
static_assert(sizeof(cap_pkthdr) == 16, "pcap_pkthdr on Windows");

using cap_findalldevs_fn = int (*)(pktdrv_wpcap_if** list, char* err);
using cap_freealldevs_fn = void (*)(pktdrv_wpcap_if* list);
using cap_open_live_fn = void* (*)(const char* device, int snaplen, int promisc, int timeout_ms, char* err);
using cap_next_ex_fn = int (*)(void* capture, cap_pkthdr** header, const u8** data);
using cap_sendpacket_fn = int (*)(void* capture, const u8* frame, int size);
using cap_setnonblock_fn = int (*)(void* capture, int on, char* err);
using cap_getevent_fn = win_handle (*)(void* capture);
using cap_geterr_fn = char* (*)(void* capture);
using cap_close_fn = void (*)(void* capture);

win_handle cap_library;
cap_findalldevs_fn cap_findalldevs;
cap_freealldevs_fn cap_freealldevs;
cap_open_live_fn cap_open_live;
cap_next_ex_fn cap_next_ex;
cap_sendpacket_fn cap_sendpacket;
cap_setnonblock_fn cap_setnonblock;
cap_getevent_fn cap_getevent;
cap_geterr_fn cap_geterr;
cap_close_fn cap_release;

void* cap_handle;
win_handle cap_timer;  // the timer in place of a capture event, or null
win_handle cap_wait;   // the link's wait handle: the event or the timer

// The adapter list, which has no fixed size: held here, since the system
// takes no heap after boot. A list that does not fit is refused.
constexpr std::size_t CAP_ADAPTERS_SIZE = 128 * 1024;
alignas(8) unsigned char cap_adapters[CAP_ADAPTERS_SIZE];

// Messages that carry the library's text are formatted here.
char cap_msg[512];
// The chosen device's name, kept past the device list's release.
char cap_device[512];

template <typename Fn>
Fn cap_entry(const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(cap_library, name));
}

const char* cap_error(const char* text) {
  std::snprintf(cap_msg, sizeof cap_msg, "%s\n", text != nullptr && text[0] != 0 ? text : "pcap error");
  return cap_msg;
}

void cap_unload() {
  if (cap_library != nullptr) (void)FreeLibrary(cap_library);
  cap_library = nullptr;
  cap_findalldevs = nullptr;
  cap_freealldevs = nullptr;
  cap_open_live = nullptr;
  cap_next_ex = nullptr;
  cap_sendpacket = nullptr;
  cap_setnonblock = nullptr;
  cap_getevent = nullptr;
  cap_geterr = nullptr;
  cap_release = nullptr;
}

void cap_close() {
  if (cap_handle != nullptr && cap_release != nullptr) cap_release(cap_handle);
  cap_handle = nullptr;
  if (cap_timer != nullptr) (void)CloseHandle(cap_timer);
  cap_timer = nullptr;
  cap_wait = nullptr;
  cap_unload();
}

// The timer's period, and when a frame was last read.
long cap_poll_ms;
u32 cap_frame_ms;

bool cap_pace(long period_ms) {
  if (cap_timer == nullptr || cap_poll_ms == period_ms) return true;
  const long long due = -10000LL * period_ms;  // relative, in 100 ns units
  if (SetWaitableTimer(cap_timer, &due, period_ms, nullptr, nullptr, 0) == 0) return false;
  cap_poll_ms = period_ms;
  cap_frame_ms = plat_clock_ms();
  return true;
}

bool cap_under_wine() {
  const win_handle ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The capture's event, or else a periodic timer: null only when neither
// can be had.
win_handle cap_make_wait() {
  if (cap_getevent != nullptr && !cap_under_wine()) {
    const win_handle event = cap_getevent(cap_handle);
    if (win_handle_ok(event)) return event;
  }
  cap_timer = CreateWaitableTimerA(nullptr, 0, nullptr);
  if (cap_timer == nullptr) return nullptr;
  cap_poll_ms = 0;
  if (!cap_pace(CAP_POLL_BUSY_MS)) {
    (void)CloseHandle(cap_timer);
    cap_timer = nullptr;
  }
  return cap_timer;
}

// The message, and everything opened so far given back.
const char* cap_fail(const char* msg) {
  cap_close();
  return msg;
}

// Npcap installs its wpcap.dll in System32\Npcap unless its WinPcap-
// compatible mode was chosen, so that folder is searched first, as Npcap's
// guide for applications says; then the plain search path (WinPcap, or
// Npcap in compatible mode, or wine's own).
win_handle cap_load_library() {
  char folder[300] = {};
  const unsigned n = GetSystemDirectoryA(folder, sizeof folder - 8);
  if (n != 0 && n < sizeof folder - 8) {
    std::memcpy(folder + n, "\\Npcap", 7);
    if (SetDllDirectoryA(folder) != 0) {
      const win_handle npcap = LoadLibraryA("wpcap.dll");
      (void)SetDllDirectoryA(nullptr);
      if (npcap != nullptr) return npcap;
    }
  }
  return LoadLibraryA("wpcap.dll");
}

bool cap_load() {
  cap_library = cap_load_library();
  if (cap_library == nullptr) return false;
  cap_findalldevs = cap_entry<cap_findalldevs_fn>("pcap_findalldevs");
  cap_open_live = cap_entry<cap_open_live_fn>("pcap_open_live");
  cap_next_ex = cap_entry<cap_next_ex_fn>("pcap_next_ex");
  cap_sendpacket = cap_entry<cap_sendpacket_fn>("pcap_sendpacket");
  cap_freealldevs = cap_entry<cap_freealldevs_fn>("pcap_freealldevs");
  cap_setnonblock = cap_entry<cap_setnonblock_fn>("pcap_setnonblock");
  cap_getevent = cap_entry<cap_getevent_fn>("pcap_getevent");
  cap_geterr = cap_entry<cap_geterr_fn>("pcap_geterr");
  cap_release = cap_entry<cap_close_fn>("pcap_close");
  return cap_findalldevs != nullptr && cap_open_live != nullptr && cap_next_ex != nullptr && cap_sendpacket != nullptr;
}

// Picks the device by address and opens it into cap_handle; null, or the
// message.
const char* cap_open_device(u32 addr) {
  pktdrv_wpcap_if* devices = nullptr;
  char err[CAP_ERRBUF_SIZE] = {};
  if (cap_findalldevs(&devices, err) == -1) return cap_error(err);
  const char* device = pktdrv_wpcap_find_device(devices, addr);
  const bool kept = device != nullptr && std::snprintf(cap_device, sizeof cap_device, "%s", device) <
                                             static_cast<int>(sizeof cap_device);
  if (devices != nullptr && cap_freealldevs != nullptr) cap_freealldevs(devices);
  if (!kept) return PKTDRV_MSG_NO_INTERFACE;
  err[0] = 0;
  cap_handle = cap_open_live(cap_device, NET_BUF_SIZE, 0, CAP_READ_TIMEOUT, err);
  if (cap_handle == nullptr) return cap_error(err);
  err[0] = 0;
  if (cap_setnonblock != nullptr && cap_setnonblock(cap_handle, 1, err) == -1) return cap_error(err);
  return nullptr;
}

const char* cap_find_ethaddr(u32 addr, u8* hw) {
  constexpr unsigned long flags = CAP_GAA_FLAG_SKIP_ANYCAST | CAP_GAA_FLAG_SKIP_MULTICAST | CAP_GAA_FLAG_SKIP_DNS_SERVER;
  unsigned long size = 0;
  if (GetAdaptersAddresses(CAP_AF_INET, flags, nullptr, nullptr, &size) != CAP_ERROR_BUFFER_OVERFLOW || size == 0 ||
      size > sizeof cap_adapters) {
    return PKTDRV_MSG_ADAPTER_LIST_SIZE;
  }
  auto* list = reinterpret_cast<pktdrv_win_adapter*>(cap_adapters);
  if (GetAdaptersAddresses(CAP_AF_INET, flags, nullptr, list, &size) != 0) return PKTDRV_MSG_ADAPTER_LIST;
  switch (pktdrv_wpcap_find_ethaddr(list, addr, hw)) {
    case PKTDRV_WIN_ETH_FOUND: return nullptr;
    case PKTDRV_WIN_ETH_NOT_ETHERNET: return PKTDRV_MSG_NOT_ETHERNET;
    default: return PKTDRV_MSG_NO_ADAPTER;
  }
}

const char* cap_open(const pktdrv_open_arg& arg, u8* hw) {
  cap_close();
  u32 addr = 0;
  std::memcpy(&addr, &arg.addr, sizeof addr);
  if (!cap_load()) return cap_fail(PKTDRV_MSG_NO_NPCAP);
  if (const char* failed = cap_open_device(addr)) return cap_fail(failed);
  if (const char* failed = cap_find_ethaddr(addr, hw)) return cap_fail(failed);
  cap_wait = cap_make_wait();
  return nullptr;
}

plat_wait_handle cap_wait_handle() {
  return cap_handle != nullptr && cap_wait != nullptr ? plat_wait_handle{reinterpret_cast<std::intptr_t>(cap_wait)}
                                                      : PLAT_NO_WAIT;
}

void cap_log_error() {
  const char* text = cap_geterr != nullptr ? cap_geterr(cap_handle) : nullptr;
  log_line2("pktdrv: ", text != nullptr ? text : "pcap error");
}

int cap_read(std::span<const u8>* frame, u32* wire_len) {
  if (cap_handle == nullptr) return 0;
  cap_pkthdr* header = nullptr;
  const u8* data = nullptr;
  const int rc = cap_next_ex(cap_handle, &header, &data);
  if (rc == 0) {
    if (cap_timer != nullptr && plat_clock_ms() - cap_frame_ms >= CAP_IDLE_AFTER_MS) (void)cap_pace(CAP_POLL_IDLE_MS);
    return 0;
  }
  if (cap_timer != nullptr) {
    cap_frame_ms = plat_clock_ms();
    (void)cap_pace(CAP_POLL_BUSY_MS);
  }
  if (rc < 0 || header == nullptr || data == nullptr) {
    cap_log_error();
    return -1;
  }
  *frame = std::span<const u8>(data, header->caplen);
  *wire_len = header->len;
  return 1;
}

int cap_send(std::span<const u8> frame) {
  if (cap_handle == nullptr) return 0;
  if (cap_sendpacket(cap_handle, frame.data(), static_cast<int>(frame.size())) == 0) return 0;
  cap_log_error();
  return -1;
}

}  // namespace

const pktdrv_link pktdrv_capture_link = {true, cap_open, cap_wait_handle, cap_read, cap_send, cap_close};

int pktdrv_capture_adapters(std::span<pktdrv_adapter_info> adapters, std::FILE* out) {
  cap_close();
  if (!cap_load()) {
    std::fputs(PKTDRV_MSG_NO_NPCAP, out);
    return -1;
  }
  pktdrv_wpcap_if* devices = nullptr;
  char err[CAP_ERRBUF_SIZE] = {};
  if (cap_findalldevs(&devices, err) == -1) {
    std::fprintf(out, "The adapters could not be listed: %s\n", err);
    cap_unload();
    return -1;
  }
  constexpr u32 CAP_IF_LOOPBACK = 0x1;
  constexpr u32 CAP_IF_WIRELESS = 0x8;
  std::size_t n = 0;
  int walked = 0;
  for (const pktdrv_wpcap_if* d = devices; d != nullptr && n < adapters.size() && walked < 1024; d = d->next, ++walked) {
    if ((d->flags & CAP_IF_LOOPBACK) != 0) continue;
    pktdrv_adapter_info& a = adapters[n++];
    a = pktdrv_adapter_info{};
    pktdrv_list_text(a.name, d->name);
    pktdrv_list_text(a.description, d->description);
    a.wireless = (d->flags & CAP_IF_WIRELESS) != 0;
    int addrs = 0;
    for (const pktdrv_wpcap_addr* p = d->addresses; p != nullptr && addrs < 256; p = p->next, ++addrs) {
      if (p->addr == nullptr || p->addr->family != PKTDRV_WIN_AF_INET || a.addr_count == PKTDRV_LIST_ADDRS) continue;
      pktdrv_win_sockaddr_in in{};
      std::memcpy(&in, p->addr, sizeof in);
      a.addrs[a.addr_count++] = in.addr;
    }
  }
  if (devices != nullptr && cap_freealldevs != nullptr) cap_freealldevs(devices);
  cap_unload();
  return static_cast<int>(n);
}

const char pktdrv_capture_help[] =
    "  <ip addr ...>    share the wired Ethernet adapter that has this IPv4\n"
    "                   address (--list shows them; sharing does not work on\n"
    "                   most Wi-Fi adapters). It needs Npcap, from the Npcap\n"
    "                   web site (no WinPcap-compatible mode needed), and a\n"
    "                   user who may capture: if Npcap was installed with\n"
    "                   \"Restrict Npcap driver's access to Administrators\n"
    "                   only\", run Velmora as administrator.\n";
