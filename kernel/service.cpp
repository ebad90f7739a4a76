// Named services: a process found by name whose interface record other
// processes call directly. Replacement keeps the id, so cached ids stay good.
#include "kernel/ek.h"
#include "kernel/log.h"

u8 ek_service_publish(const char* name, ek_process* p) {
  u8 id = ek_find_process(name);
  if (id == EK_ID_ALL) {
    log_line2("ek-service: starting ", name);
    return ek_launch(p);
  }
  log_line2("ek-service: replacing ", name);
  ek_deliver_now(id, EK_EV_SERVICE_REPLACE, p);
  return id;
}

const void* ek_service_lookup(ek_service_ref* ref) {
  if (ref->id == EK_ID_ALL) {
    ref->id = ek_find_process(ref->name);
    if (ref->id == EK_ID_ALL) return nullptr;
  }
  // The slot, not the cache, decides: a service told to exit leaves it empty.
  ek_process* p = ek_process_by_id(ref->id);
  return p != nullptr ? p->interface : nullptr;
}
