// In-memory link back-end (see pktdrv_mem.h). Fixed storage: a ring of
// PKTDRV_MEM_QUEUE frames of at most one pkt_buf each.
#include "drivers/pktdrv_mem.h"

#include <cstring>

#include "drivers/pktdrv_ring.h"

namespace {

// Stands in for a network adapter: frames queued by a caller come out through the link's read, and
// frames the driver sends go to the sink. The state is file-wide, so pktdrv_mem_reset comes first,
// to set the hardware address and clear leftovers; reads then yield frames only once the link is
// open.
pktdrv_ring<PKTDRV_MEM_QUEUE> mem_queue;
u8 mem_hw[6];
bool mem_open;
ip_addr mem_addr;
const char* mem_open_failure;
bool mem_read_fails;
pktdrv_mem_sink mem_sink;

const char* mem_link_open(const pktdrv_open_arg& arg, u8* hw) {
  // A refused open leaves hw, mem_open and mem_addr untouched, and repeats until the message is
  // cleared.
  if (mem_open_failure != nullptr) return mem_open_failure;
  mem_open = true;
  mem_addr = arg.addr;
  std::memcpy(hw, mem_hw, sizeof mem_hw);
  return nullptr;
}

plat_wait_handle mem_link_wait_handle() { return PLAT_NO_WAIT; }

int mem_link_read(std::span<const u8>* frame, u32* wire_len) {
  // Tested before the open flag, so the fault shows on a closed link too; queued frames stay
  // queued.
  if (mem_read_fails) return -1;
  if (!mem_open) return 0;
  return pktdrv_ring_pop(mem_queue, frame, wire_len) ? 1 : 0;
}

int mem_link_send(std::span<const u8> frame) { return mem_sink != nullptr ? mem_sink(frame) : 0; }

// Queued frames, faults and the sink outlast a close.
void mem_link_close() { mem_open = false; }

}  // namespace

const pktdrv_link pktdrv_mem_link = {true, mem_link_open, mem_link_wait_handle, mem_link_read, mem_link_send,
                                     mem_link_close};

void pktdrv_mem_reset(const u8* hw) {
  pktdrv_ring_clear(mem_queue);
  std::memcpy(mem_hw, hw, sizeof mem_hw);
  mem_open = false;
  mem_addr = NET_IP_ANY;
  mem_open_failure = nullptr;
  mem_read_fails = false;
  mem_sink = nullptr;
}

void pktdrv_mem_set_sink(pktdrv_mem_sink sink) { mem_sink = sink; }

bool pktdrv_mem_queue(std::span<const u8> frame, u32 wire_len) { return pktdrv_ring_push(mem_queue, frame, wire_len); }

void pktdrv_mem_receive(std::span<const u8> frame, u32 wire_len) {
  // When the queue is full the handler does not run, so this call drains nothing.
  if (!pktdrv_mem_queue(frame, wire_len)) return;
  // The handler must run with the driver as current process; the caller's is put back afterwards.
  ek_process* saved = ek_current;
  ek_current = &pktdrv_process;
  pktdrv_process.poll_handler();
  ek_current = saved;
}

void pktdrv_mem_receive(std::span<const u8> frame) { pktdrv_mem_receive(frame, static_cast<u32>(frame.size())); }

// Only the pointer is kept, so the text must outlive its use.
void pktdrv_mem_fail_open(const char* message) { mem_open_failure = message; }

void pktdrv_mem_fail_read(bool on) { mem_read_fails = on; }

bool pktdrv_mem_is_open() { return mem_open; }

ip_addr pktdrv_mem_opened_addr() { return mem_addr; }
