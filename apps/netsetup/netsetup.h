// "Network setup": shows the host address, netmask, router and DNS server
// in four text entries and applies what the user typed on "Ok".
#pragma once

#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

// The program's init function (its descriptor's entry): releases the
// argument and starts the window unless it is already open.
void netsetup_init(void* arg);

// Its pid is EK_ID_ALL while the window is not open.
extern program_instance netsetup_instance;

// The window and its entries, for tests.
extern vwt_window netsetup_window;
extern vwt_textentry netsetup_host_entry;
extern vwt_textentry netsetup_netmask_entry;
extern vwt_textentry netsetup_router_entry;
extern vwt_textentry netsetup_dns_entry;
extern vwt_button netsetup_ok_button;

// Registered as "Network setup", shown on the desktop.
extern const program_descriptor netsetup_program;
