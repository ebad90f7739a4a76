#include "kernel/check.h"

#include <cstdio>

#include "kernel/log.h"
#include "platform/platform.h"

namespace {

ek_exit_hook_fn ek_exit_hook;
bool ek_stopping;

// The file name without its folders: the message names the source file,
// not where it was built.
const char* ek_base_name(const char* path) {
  const char* base = path;
  for (const char* c = path; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') base = c + 1;
  }
  return base;
}

}  // namespace

void ek_set_exit_hook(ek_exit_hook_fn hook) { ek_exit_hook = hook; }

void ek_stop(const char* text, int status) {
  // A rule broken while the hook restores the console must not run the
  // hook again (it would recurse), only end.
  if (!ek_stopping) {
    ek_stopping = true;
    if (ek_exit_hook != nullptr) ek_exit_hook();
  }
  std::fputs(text, stdout);
  plat_exit(status);
}

void ek_check_failed(const char* rule, const char* file, int at_line) {
  char line[LOG_LINE_SIZE];
  std::snprintf(line, sizeof line, "velmora: broken rule: %s (%s:%d)\n", rule, ek_base_name(file), at_line);
  log_format("%s", line);
  ek_stop(line, EK_CHECK_EXIT_STATUS);
}
