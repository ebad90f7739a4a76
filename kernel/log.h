// The debug log: one-line diagnostics on the host's debugger output. On this
// host that is standard error when it is not a terminal (so the log never
// draws over the desktop); with standard error on the terminal the lines are
// dropped.
#pragma once

#include "kernel/limits.h"

void log_line(const char* text);
void log_line2(const char* a, const char* b);
void log_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Where finished lines go. Tests install a sink to read them; null restores
// the host output.
using log_sink_fn = void (*)(const char* line);
void log_set_sink(log_sink_fn sink);
