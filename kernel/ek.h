// The event kernel: processes, events, polling, services and the argument
// buffer. Everything runs on one thread; handlers run to completion.
#pragma once

#include "kernel/limits.h"
#include "kernel/types.h"

inline constexpr u8 EK_ID_ALL = EK_MAX_PROCESSES;
inline constexpr u8 EK_PRIORITY_DEFAULT = 127;

// Fixed kernel events. Numbers below 129 are private to a receiver; 136 and
// up are handed out by ek_new_event_number.
enum : u8 {
  EK_EV_START = 129,
  EK_EV_REPLACE = 130,
  EK_EV_CONTINUE = 131,
  EK_EV_EXITED = 133,
  EK_EV_EXIT = 134,
  EK_EV_SERVICE_REPLACE = 135,
};
inline constexpr u8 EK_FIRST_DYNAMIC_EVENT = 136;

using ek_event_handler = void (*)(u8 ev, ek_data data);
using ek_poll_handler = void (*)();

// Static record of a process, owned by its module. Field order is fixed.
struct ek_process {
  ek_process* next;
  u8 id;                        // EK_ID_ALL in every static initialiser
  const char* name;
  u8 priority;
  ek_event_handler event_handler;
  ek_poll_handler poll_handler;
  const void* interface;        // a service's function table, else null
};

// Initialiser helper so records read as one line in their modules.
constexpr ek_process ek_process_record(const char* name, ek_event_handler ev,
                                       ek_poll_handler poll = nullptr,
                                       const void* iface = nullptr) {
  return ek_process{nullptr, EK_ID_ALL, name, EK_PRIORITY_DEFAULT, ev, poll, iface};
}

extern ek_process* ek_process_list;
extern ek_process* ek_current;

void ek_init();
u8 ek_launch(ek_process* p);
u8 ek_queue_event(u8 receiver, u8 ev, ek_data data);
void ek_deliver_now(u8 receiver, u8 ev, ek_data data);
void ek_finish();
void ek_replace(ek_process* q, ek_data data);
u8 ek_new_event_number();
u8 ek_find_process(const char* name);
ek_process* ek_process_by_id(u8 id);
u8 ek_run_once();

// Called after each event a process's handler was given, queued or delivered
// at once, with that process's id (the handler may have finished it). The
// TCP/IP process sets it: a program that acted on an event (a key, a widget,
// a resolved name) may have something to send now, and is polled for it at
// once rather than at the next tick. Cleared by ek_init.
using ek_delivery_hook = void (*)(u8 id);
void ek_set_delivery_hook(ek_delivery_hook hook);

// Argument buffer: one start argument at a time. Requests above EK_ARG_SIZE
// are refused with null.
void* ek_arg_alloc(u16 size);
void ek_arg_free(void* ptr);

// Count of queued events (for the main loop's idle test and for tests).
u8 ek_queued_count();
// Whether an event ev with this data still waits in the queue (to any
// receiver): a sender that must not run ahead of its receiver waits on it.
[[nodiscard]] bool ek_event_queued(u8 ev, ek_data data);

// Services: processes found by name that offer a table of operations.
struct ek_service_ref {
  const char* name;
  u8 id;  // cached id, EK_ID_ALL until found
};

u8 ek_service_publish(const char* name, ek_process* p);
const void* ek_service_lookup(ek_service_ref* ref);
