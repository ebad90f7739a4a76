// Sizes of the kernel's fixed tables. Changing one changes what the whole
// system can hold at once; every table is static, so these are the only knobs.
#pragma once

#include "kernel/types.h"

// Process ids are one byte; EK_ID_ALL (= EK_MAX_PROCESSES) doubles as "none"
// and "everyone", so the table may not grow past 255 entries.
inline constexpr u8 EK_MAX_PROCESSES = 32;
static_assert(EK_MAX_PROCESSES < 255);

// The event ring's indices are u8 and wrap modulo the size.
inline constexpr u8 EK_QUEUE_SIZE = 32;
static_assert(EK_QUEUE_SIZE > 0 && EK_QUEUE_SIZE < 128);

// The argument buffer hands one start argument from a process to another.
// It holds the browser's 200-byte address; larger requests are refused
// (ek_arg_alloc returns null), so nobody can write past it.
inline constexpr u16 EK_ARG_SIZE = 256;
static_assert(EK_ARG_SIZE >= 200);

// One debug-log line, terminator included; longer messages are cut.
inline constexpr u16 LOG_LINE_SIZE = 1024;

// Repeated debug-log lines: of one kind, LOG_BURST per LOG_WINDOW_MS are
// written, the rest counted. LOG_KINDS kinds are followed at once; the
// count's line quotes LOG_SAMPLE_SIZE - 1 characters of a line left out.
inline constexpr u16 LOG_BURST = 5;
inline constexpr u32 LOG_WINDOW_MS = 1000;
inline constexpr u8 LOG_KINDS = 16;
inline constexpr u16 LOG_SAMPLE_SIZE = 64;
static_assert(LOG_SAMPLE_SIZE < LOG_LINE_SIZE);
