/* A stand-in for Npcap's wpcap.dll, built by windows_cmdline.sh with the
   cross compiler and placed only in System32\Npcap of the test's wine
   prefix: the one adapter it lists shows that velmora.exe loaded it from
   there. Opening a capture fails; the listing is all it is for. */
#include <stddef.h>
#include <string.h>

struct fake_sockaddr_in {
  unsigned short family;
  unsigned short port;
  unsigned char addr[4];
  unsigned char zero[8];
};
struct fake_addr {
  struct fake_addr* next;
  struct fake_sockaddr_in* addr;
  void* netmask;
  void* broadaddr;
  void* dstaddr;
};
struct fake_if {
  struct fake_if* next;
  char* name;
  char* description;
  struct fake_addr* addresses;
  unsigned flags;
};

static struct fake_sockaddr_in fake_in = {2, 0, {10, 99, 0, 1}, {0}};
static struct fake_addr fake_address = {NULL, &fake_in, NULL, NULL, NULL};
static struct fake_if fake_device = {NULL, "\\Device\\NPF_{FAKE}", "Npcap folder test adapter", &fake_address, 0};

__declspec(dllexport) int pcap_findalldevs(struct fake_if** list, char* err) {
  (void)err;
  *list = &fake_device;
  return 0;
}
__declspec(dllexport) void pcap_freealldevs(struct fake_if* list) { (void)list; }
__declspec(dllexport) void* pcap_open_live(const char* device, int snaplen, int promisc, int ms, char* err) {
  (void)device, (void)snaplen, (void)promisc, (void)ms;
  strcpy(err, "the test's wpcap.dll opens nothing");
  return NULL;
}
__declspec(dllexport) int pcap_next_ex(void* p, void** header, const unsigned char** data) {
  (void)p, (void)header, (void)data;
  return -1;
}
__declspec(dllexport) int pcap_sendpacket(void* p, const unsigned char* frame, int size) {
  (void)p, (void)frame, (void)size;
  return -1;
}
