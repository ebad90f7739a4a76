// The debug log, with a limit on repeated lines: of one kind, the first
// LOG_BURST lines in a LOG_WINDOW_MS window are written and the rest only
// counted; once the window is over, one line says how many were left out
// ("log: 1234 more lines like "tcp: bad checksum." left out."), at the
// next line of any kind or at the next log_flush. Without it a peer that
// floods us with bad segments floods the log as well (a 20 s SYN flood wrote
// 75 MB).
//
// A kind is the finished line itself, known by a 32-bit hash of its text: a
// repeated drop reason is one kind, while the start-up trace, whose lines
// differ, is never cut. The lines a peer can make us repeat all have fixed
// texts.
#include "kernel/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/clock.h"
#include "platform/platform.h"

namespace {

struct log_kind {
  u32 hash;
  bool used;
  u32 start;         // when its window began
  u16 written;       // lines written in the window
  u32 left_out;      // lines counted since the window filled
  char sample[LOG_SAMPLE_SIZE];  // the line, without its newline, cut
};

log_sink_fn log_sink;
log_kind log_kinds[LOG_KINDS];

void log_emit(const char* line) {
  if (log_sink != nullptr) {
    log_sink(line);
  } else {
    plat_debug_output(line);
  }
}

void log_report(log_kind& k) {
  if (k.left_out == 0) return;
  char line[LOG_LINE_SIZE];
  std::snprintf(line, sizeof line, "log: %lu more lines like \"%s\" left out.\n",
                static_cast<unsigned long>(k.left_out), k.sample);
  k.left_out = 0;
  log_emit(line);
}

// Reports every window that is over; the kinds keep their places until a
// new kind needs one.
void log_report_over(u32 now) {
  for (log_kind& k : log_kinds) {
    if (k.used && now - k.start >= LOG_WINDOW_MS) log_report(k);
  }
}

// FNV-1a: a few operations per byte, and lines are short.
u32 log_hash(const char* s) {
  u32 h = 2166136261u;
  for (; *s != '\0'; ++s) h = (h ^ static_cast<u8>(*s)) * 16777619u;
  return h;
}

log_kind& log_kind_of(const char* line, u32 now) {
  u32 h = log_hash(line);
  log_kind* place = &log_kinds[0];
  for (log_kind& k : log_kinds) {
    if (k.used && k.hash == h) return k;
    if (!place->used) continue;
    if (!k.used || now - k.start > now - place->start) place = &k;
  }
  // A new kind takes a free place, else that of the kind whose window began
  // longest ago, once its count is told.
  log_report(*place);
  *place = log_kind{};
  place->hash = h;
  place->used = true;
  place->start = now;
  std::size_t n = std::strcspn(line, "\n");
  if (n >= sizeof place->sample) n = sizeof place->sample - 1;
  std::memcpy(place->sample, line, n);
  place->sample[n] = '\0';
  return *place;
}

void log_limited(const char* line) {
  u32 now = clock_ms();
  log_report_over(now);
  log_kind& k = log_kind_of(line, now);
  if (now - k.start >= LOG_WINDOW_MS) {
    k.start = now;
    k.written = 0;
  }
  if (k.written >= LOG_BURST) {
    ++k.left_out;
    return;
  }
  ++k.written;
  log_emit(line);
}

}  // namespace

void log_set_sink(log_sink_fn sink) {
  log_sink = sink;
  for (log_kind& k : log_kinds) k = log_kind{};
}

void log_flush() { log_report_over(clock_ms()); }

void log_format(const char* fmt, ...) {
  char line[LOG_LINE_SIZE];
  va_list ap;
  va_start(ap, fmt);
  // vsnprintf cuts at the buffer's size and always terminates.
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  log_limited(line);
}

void log_line(const char* text) { log_format("%s\n", text); }

void log_line2(const char* a, const char* b) { log_format("%s%s\n", a, b); }
