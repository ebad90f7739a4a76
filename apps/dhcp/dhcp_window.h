// "DHCP client": a button that starts the DHCP client, its status, and the
// four values it obtained. The values keep their texts between openings and
// change only when a configuration completes.
#pragma once

#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

void dhcp_window_init(void* arg);

extern program_instance dhcp_window_instance;

extern vwt_window dhcp_window;
extern vwt_button dhcp_window_request_button;

// Registered as "DHCP client", shown on the desktop.
extern const program_descriptor dhcp_window_program;
