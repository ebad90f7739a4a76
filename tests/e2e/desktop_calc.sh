#!/usr/bin/env bash
# The desktop in a real terminal: F10 opens the "Velmora" menu, the
# calculator starts from it and adds 12 and 3, the process list opens next
# to it, and Ctrl+C ends the system with status 0.
set -u
. "$(dirname "$0")/lib.sh"

# menu_choose SESSION NAME: F10, then Down to the entry and Enter. The
# entries are read off the drop-down (rows 1.., from column 1), since where
# an entry sits depends on the programs registered before it.
menu_choose() {
  local s=$1 name=$2 index
  e2e_keys "$s" F10
  e2e_wait_for "$s" "$name"
  index=$(e2e_screen "$s" | awk -v name="$name" 'NR > 1 && substr($0, 2, length(name)) == name { print NR - 2; exit }')
  [ -n "$index" ] || e2e_fail "$s: '$name' is not in the Velmora menu"
  for ((; index > 0; index--)); do e2e_keys "$s" Down; done
  e2e_keys "$s" Enter
}

e2e_start_lab s
e2e_wait_for s "Desktop"
e2e_wait_for s "Calculator"

menu_choose s "Calculator"
e2e_wait_for s "[Calc]"
e2e_keys s 1 2 + 3 =
e2e_wait_for s "|          15|"

menu_choose s "Processes"
e2e_wait_for s "[Processes]"
e2e_wait_for s "Process listing"
e2e_wait_for s "Calculator"

e2e_keys s C-c
status=$(e2e_wait_exit s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: calculator and process list started from the Velmora menu"
