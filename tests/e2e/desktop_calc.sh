#!/usr/bin/env bash
# The desktop in a real terminal: F10 opens the "Velmora" menu, the
# calculator starts from it and adds 12 and 3, the process list opens next
# to it, and Ctrl+C ends the system with status 0.
set -u
. "$(dirname "$0")/lib.sh"

e2e_start_lab s
e2e_wait_for s "Desktop"
e2e_wait_for s "Calculator"

e2e_menu_choose s "Calculator"
e2e_wait_for s "[Calc]"
e2e_keys s 1 2 + 3 =
e2e_wait_for s "|          15|"

e2e_menu_choose s "Processes"
e2e_wait_for s "[Processes]"
e2e_wait_for s "Process listing"
e2e_wait_for s "Calculator"

e2e_keys s C-c
status=$(e2e_wait_exit s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: calculator and process list started from the Velmora menu"
