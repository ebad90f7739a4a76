#include "kernel/log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

namespace {

log_sink_fn log_sink;

void log_emit(const char* line) {
  if (log_sink != nullptr) {
    log_sink(line);
  } else {
    plat_debug_output(line);
  }
}

}  // namespace

void log_set_sink(log_sink_fn sink) { log_sink = sink; }

void log_format(const char* fmt, ...) {
  char line[LOG_LINE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf cuts at the buffer's size and always terminates.
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  log_emit(line);
}

void log_line(const char* text) { log_format("%s\n", text); }

void log_line2(const char* a, const char* b) { log_format("%s%s\n", a, b); }
