#include "tests/support/lab_boot.h"

#include <string>

#include "boot.h"
#include "console/con_mem.h"
#include "drivers/pktdrv_capture.h"

void lab_boot_on_adapter(const char* adapter) {
  // The driver keeps the argument's text, which must outlive the boot.
  static std::string adapter_arg;
  adapter_arg = adapter;
  con_mem_reset(80, 25);
  boot_system(boot_options{&con_mem_backend, pktdrv_config{&pktdrv_capture_link, "velmora", adapter_arg.c_str()}});
}
