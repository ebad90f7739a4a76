#include "tests/support/lab_boot.h"

#include <string>

#include "boot.h"
#include "console/con_mem.h"

void lab_boot_on_adapter(const char* adapter) {
  // The driver reads its adapter from the command line, which must outlive
  // the boot.
  static std::string adapter_arg;
  adapter_arg = adapter;
  static char program_name[] = "velmora";
  static char* argv[] = {program_name, nullptr, nullptr};
  argv[1] = adapter_arg.data();
  boot_argc = 2;
  boot_argv = argv;
  con_mem_reset(80, 25);
  boot_system(boot_options{&con_mem_backend, true});
}
