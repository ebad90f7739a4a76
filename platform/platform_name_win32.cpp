// The platform's name on a Windows host.
#include "platform/platform.h"

const char plat_name[] = "win32";
