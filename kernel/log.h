// The debug log: one-line diagnostics on the host's debugger output. On this
// host that is standard error when it is not a terminal (so the log never
// draws over the desktop); with standard error on the terminal the lines are
// dropped.
#pragma once

#include "kernel/limits.h"

void log_line(const char* text);
void log_line2(const char* a, const char* b);
void log_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes the counts of lines left out whose windows are over (see log.cpp);
// the TCP/IP process calls it every tick, so a count is told within a tick
// of its window's end even when nothing else is logged.
void log_flush();

// Where finished lines go. Tests install a sink to read them; null restores
// the host output. Either way the limit on repeated lines starts afresh.
using log_sink_fn = void (*)(const char* line);
void log_set_sink(log_sink_fn sink);
