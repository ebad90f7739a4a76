// "Command shell": a scrolling output area and a one-line command entry.
// Seven commands, each recognised by its first character: list the
// processes, ask one to exit, list the current directory, start a program
// file (a request the program loader does not carry out), help and quit.
#pragma once

#include <array>

#include "fs/fs.h"
#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 SHELL_COLS = 46;
inline constexpr u8 SHELL_ROWS = 22;
inline constexpr u8 SHELL_ENTRY_LEN = 44;

void shell_init(void* arg);
extern const program_descriptor shell_program;
extern ek_process shell_process;
extern u8 shell_pid;  // EK_ID_ALL while not running
