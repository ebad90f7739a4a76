// "Sample": the smallest complete desktop program, to copy when a new one
// is added. The system does not register it; only its test does.
//
// A new program is a folder apps/<name>/ with this pair of files under its
// own prefix, and one line for its descriptor in boot.cpp's table, at its
// place in the menu order.
#pragma once

#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

// The descriptor's entry, and the descriptor for the boot table. Nothing
// else is exported: the window and its widgets are the program's own, and
// its test finds them by what they show (tests/support/gui_fixture.h).
void sample_init(void* arg);
extern const program_descriptor sample_program;
