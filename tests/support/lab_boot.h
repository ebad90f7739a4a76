// For the test programs that run inside the lab: the whole system booted on
// the real packet driver, sharing the given adapter, with the memory console
// in place of the terminal.
#pragma once

void lab_boot_on_adapter(const char* adapter);
