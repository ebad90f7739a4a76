// The host's capture link: a host Ethernet adapter shared through the
// platform's packet-capture library, chosen by its IPv4 address, whose
// hardware address Velmora borrows. Each platform has its own
// (pktdrv_capture_<platform>.cpp); the build takes the host's.
#pragma once

#include "drivers/pktdrv.h"

extern const pktdrv_link pktdrv_capture_link;

// What sharing an adapter needs on this host, for the help text: lines of
// at most 80 columns, each platform's own.
extern const char pktdrv_capture_help[];
