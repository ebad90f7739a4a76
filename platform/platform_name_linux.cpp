// The platform's name on a Linux host.
#include "platform/platform.h"

const char plat_name[] = "linux";
