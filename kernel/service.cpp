// Named services: a process found by name whose interface record other
// processes call directly. Replacement keeps the id, so cached ids stay good.
#include <cstring>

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
  // The slot, not the cache, decides: a service told to exit leaves it
  // empty, and its id may since have gone to another process, whose table
  // (if any) must not be taken for the service's. A replacement keeps the
  // name, so the cache survives it.
  ek_process* p = ek_process_by_id(ref->id);
  if (p == nullptr) return nullptr;
  if (p->name == nullptr || std::strncmp(p->name, ref->name, std::strlen(ref->name)) != 0) {
    ref->id = EK_ID_ALL;
    return ek_service_lookup(ref);
  }
  return p->interface;
}
