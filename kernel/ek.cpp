// Event kernel. The scheduler of the whole system: a list of processes
// polled on every run step, and a 32-entry ring of queued events of which one
// is delivered per step, so the main loop gets to look at the console between
// events.
#include "kernel/ek.h"

#include <array>
#include <cstring>

#include "kernel/check.h"

ek_process* ek_process_list;
ek_process* ek_current;

namespace {

struct ek_queued {
  u8 ev;
  ek_data data;
  u8 receiver;
};

std::array<ek_process*, EK_MAX_PROCESSES> ek_slots;
std::array<ek_queued, EK_QUEUE_SIZE> ek_queue;
u8 ek_queue_oldest;
u8 ek_queue_count;
u8 ek_next_event;

alignas(std::max_align_t) unsigned char ek_arg_buffer[EK_ARG_SIZE];
bool ek_arg_taken;
ek_delivery_hook ek_hook;

bool ek_listed(const ek_process* p) {
  for (const ek_process* q = ek_process_list; q != nullptr; q = q->next) {
    if (q == p) return true;
  }
  return false;
}

// Highest priority first; among equals the newest first (it goes in front
// of the first process whose priority is less than or equal to its own).
// A record linked a second time would make the list a loop that every walk
// follows for ever.
void ek_insert(ek_process* p) {
  ek_check(!ek_listed(p), "a process record is launched only while it is not running");
  ek_process** link = &ek_process_list;
  while (*link != nullptr && (*link)->priority > p->priority) link = &(*link)->next;
  p->next = *link;
  *link = p;
}

// The unlinked record keeps its next link: a walk that is calling it reads
// that link after the handler returns, so a handler may finish itself.
void ek_unlink(ek_process* p) {
  for (ek_process** link = &ek_process_list; *link != nullptr; link = &(*link)->next) {
    if (*link == p) {
      *link = p->next;
      return;
    }
  }
}

bool ek_running(const ek_process* p) {
  return p->id < EK_MAX_PROCESSES && ek_slots[p->id] == p;
}

// The slot table and the list describe the same processes: a record in a
// slot is listed under that slot's id.
void ek_check_slot(const ek_process* p, u8 id) {
  ek_check(p->id == id && ek_listed(p), "an event goes only to a process in the process list");
}

// Calls p's handler and returns the record to visit next. Records met on a
// stale link (finished by an earlier handler of the same walk) are passed
// over without a call.
ek_process* ek_call(ek_process* p, u8 ev, ek_data data) {
  if (ek_running(p)) {
    ek_current = p;
    const u8 id = p->id;
    if (p->event_handler != nullptr) p->event_handler(ev, data);
    if (ek_hook != nullptr) ek_hook(id);
  }
  return p->next;
}

}  // namespace

void ek_init() {
  ek_slots.fill(nullptr);
  ek_process_list = nullptr;
  ek_current = nullptr;
  ek_queue_oldest = 0;
  ek_queue_count = 0;
  ek_next_event = EK_FIRST_DYNAMIC_EVENT;
  ek_arg_taken = false;
  ek_hook = nullptr;
}

u8 ek_launch(ek_process* p) {
  ek_check(!ek_running(p), "a process record is launched only while it is not running");
  u8 id = 0;
  while (id < EK_MAX_PROCESSES && ek_slots[id] != nullptr) ++id;
  if (id == EK_MAX_PROCESSES) return EK_ID_ALL;
  ek_slots[id] = p;
  ek_insert(p);
  p->id = id;
  ek_queue_event(id, EK_EV_START, p);
  return id;
}

u8 ek_queue_event(u8 receiver, u8 ev, ek_data data) {
  if (ek_queue_count == EK_QUEUE_SIZE) return 1;
  u8 slot = static_cast<u8>((ek_queue_oldest + ek_queue_count) % EK_QUEUE_SIZE);
  ek_queue[slot] = ek_queued{ev, data, receiver};
  ++ek_queue_count;
  return 0;
}

void ek_deliver_now(u8 receiver, u8 ev, ek_data data) {
  if (receiver >= EK_MAX_PROCESSES) return;
  ek_process* p = ek_slots[receiver];
  if (p == nullptr) return;
  ek_check_slot(p, receiver);
  if (p->event_handler == nullptr) return;
  ek_process* saved = ek_current;
  ek_current = p;
  p->event_handler(ev, data);
  if (ek_hook != nullptr) ek_hook(receiver);
  ek_current = saved;
}

void ek_finish() {
  ek_process* p = ek_current;
  if (p == nullptr) return;
  ek_check(ek_running(p), "a process finishes only while it runs");
  // The exiting process stays listed while the others hear of it. Each
  // handler may itself finish, so read the link after it returns.
  for (ek_process* q = ek_process_list; q != nullptr;) {
    q = q == p ? q->next : ek_call(q, EK_EV_EXITED, ek_data_from_int(p->id));
  }
  if (ek_running(p)) ek_slots[p->id] = nullptr;
  ek_unlink(p);
  ek_current = nullptr;
}

void ek_replace(ek_process* q, ek_data data) {
  ek_process* p = ek_current;
  if (p == nullptr) return;
  u8 id = p->id;
  ek_finish();
  ek_slots[id] = q;
  ek_insert(q);
  q->id = id;
  ek_queue_event(id, EK_EV_REPLACE, data);
}

// Numbers are never given back: past 255 the counter would wrap into the
// kernel's own and the receivers' private numbers.
u8 ek_new_event_number() {
  ek_check(ek_next_event != 0, "no more than 120 event numbers are handed out in a run");
  return ek_next_event++;
}

u8 ek_find_process(const char* name) {
  std::size_t n = std::strlen(name);
  for (ek_process* p = ek_process_list; p != nullptr; p = p->next) {
    if (p->name != nullptr && std::strncmp(p->name, name, n) == 0) return p->id;
  }
  return EK_ID_ALL;
}

ek_process* ek_process_by_id(u8 id) {
  for (ek_process* p = ek_process_list; p != nullptr; p = p->next) {
    if (p->id == id) return p;
  }
  return nullptr;
}

u8 ek_run_once() {
  u8 walked = 0;
  for (ek_process* p = ek_process_list; p != nullptr; p = p->next) {
    // More steps than slots: the list has become a loop.
    ek_check(++walked <= EK_MAX_PROCESSES, "the process list holds each running record once");
    if (p->poll_handler != nullptr && ek_running(p)) {
      ek_current = p;
      p->poll_handler();
    }
  }

  if (ek_queue_count == 0) return 0;
  ek_queued e = ek_queue[ek_queue_oldest];
  ek_queue_oldest = static_cast<u8>((ek_queue_oldest + 1) % EK_QUEUE_SIZE);
  --ek_queue_count;

  if (e.receiver == EK_ID_ALL) {
    for (ek_process* p = ek_process_list; p != nullptr;) p = ek_call(p, e.ev, e.data);
  } else if (e.receiver < EK_MAX_PROCESSES && ek_slots[e.receiver] != nullptr) {
    ek_check_slot(ek_slots[e.receiver], e.receiver);
    (void)ek_call(ek_slots[e.receiver], e.ev, e.data);
  }
  return ek_queue_count;
}

void* ek_arg_alloc(u16 size) {
  if (ek_arg_taken || size > EK_ARG_SIZE) return nullptr;
  ek_arg_taken = true;
  return ek_arg_buffer;
}

// Null is every start argument that was never allocated; any other pointer
// is a caller freeing what it does not own.
void ek_arg_free(void* ptr) {
  ek_check(ptr == nullptr || ptr == ek_arg_buffer, "only the argument buffer is given back to it");
  if (ptr == ek_arg_buffer) ek_arg_taken = false;
}

void ek_set_delivery_hook(ek_delivery_hook hook) { ek_hook = hook; }

u8 ek_queued_count() { return ek_queue_count; }

bool ek_event_queued(u8 ev, ek_data data) {
  for (u8 i = 0; i < ek_queue_count; ++i) {
    const ek_queued& e = ek_queue[(ek_queue_oldest + i) % EK_QUEUE_SIZE];
    if (e.ev == ev && e.data == data) return true;
  }
  return false;
}
