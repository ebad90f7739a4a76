// The terminal back-end on ncurses.
#pragma once

#include "console/con.h"

extern const con_backend con_ncurses_backend;
