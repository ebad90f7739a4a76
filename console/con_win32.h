// The console back-end on the Win32 console.
#pragma once

#include "console/con.h"

extern const con_backend con_win32_backend;
