// "Processes": lists the running kernel processes with their ids and asks
// the one whose id the user types to exit.
#pragma once

#include <array>

#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

void processes_init(void* arg);
extern const program_descriptor processes_program;

extern program_instance processes_instance;

// Rows of the list: processes beyond the 13th in list order are not shown.
inline constexpr u8 PROCESSES_ROWS = 13;
// The program asks itself to fill the list again with this private event,
// queued behind the exit request of a kill so that it runs after the killed
// process has handled it.
inline constexpr u8 PROCESSES_EV_REFRESH = 0;

// The window and its controls, for tests.
extern vwt_window processes_window;
extern vwt_textentry processes_pid_entry;
extern vwt_button processes_ok;
extern vwt_button processes_update;
extern vwt_button processes_close;
