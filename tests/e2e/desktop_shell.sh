#!/usr/bin/env bash
# The command shell in a real terminal, in the lab: started from the F10
# menu, it shows its help and the process list, refuses a kill without a
# number, lets F10 and Esc Esc open and close the menu from its entry, runs
# two pasted lines one after the other, lists a folder of files of known
# sizes with their block total, stops a listing when a command is typed
# while it runs, reports run and exec, and exec closes it; Ctrl+C ends the
# system with status 0.
set -u
. "$(dirname "$0")/lib.sh"
e2e_lab_up shell

# Velmora lists its current directory: three files of 1, 3 and 10 blocks,
# and enough empty ones that a listing lasts well past the keys that stop
# it (one entry per run step) without changing the total.
dir=$E2E_TMP/files
mkdir -p "$dir"
head -c 100 /dev/zero >"$dir/a.txt"
head -c 1500 /dev/zero >"$dir/b.dat"
head -c 5000 /dev/zero >"$dir/c.bin"
(cd "$dir" && seq -f 'empty%05g' 1 20000 | xargs touch)

# The session starts in the folder; the paths used from there are made whole.
E2E_VELMORA=$(realpath "$E2E_VELMORA")
E2E_LAB_SCRIPT=$(realpath "$E2E_LAB_SCRIPT")
cd "$dir" || e2e_fail "no folder $dir"
e2e_start_lab shell
cd / || exit 1

# shell_line SESSION TEXT: types a command line and Enter.
shell_line() { e2e_keys "$1" -l "$2"; e2e_keys "$1" Enter; }

e2e_wait_for shell "Desktop"
e2e_menu_choose shell "Command shell"
e2e_wait_for shell "Velmora command shell"
e2e_wait_for shell "Type '?' and return for help"

shell_line shell "help"
e2e_wait_for shell "> help"
e2e_wait_for shell "exec - start program & exit shell"
e2e_wait_for shell "?    - show this help"

shell_line shell "ps"
e2e_wait_for shell "Processes:"
e2e_wait_for shell " Command shell"
e2e_wait_for shell " Packet driver"
e2e_wait_for shell " Filesystem"

shell_line shell "kill x"
e2e_wait_for shell "> kill x"
e2e_wait_for shell "Invalid process number"

# F10 reaches the menu straight from the command line being edited, and Esc
# then Esc closes it again.
menu_open() { e2e_screen shell | awk 'NR == 2 && substr($0, 2, 13) == "Network setup" { found = 1 } END { exit !found }'; }
e2e_keys shell F10
for ((i = 0; i < 50; i++)); do menu_open && break; sleep 0.1; done
menu_open || e2e_fail "F10 from the shell's entry did not open the menu"
e2e_keys shell Escape Escape
for ((i = 0; i < 50; i++)); do menu_open || break; sleep 0.1; done
menu_open && e2e_fail "Esc Esc did not close the menu"

# Two lines pasted at once run one after the other, not as one.
e2e_keys shell "k"
e2e_keys shell -l $'ill y\rrun\r'
e2e_wait_for shell "Must supply a program name"
screen=$(e2e_screen shell)
grep -qE '\|> kill y +\|' <<<"$screen" || e2e_fail "the first pasted line is not the command it was"
grep -qE '\|> run +\|' <<<"$screen" || e2e_fail "the second pasted line did not run on its own"

# A command is its whole name: pwd is not ps.
shell_line shell "pwd"
e2e_wait_for shell "Unknown command: pwd"

# "Disk directory:" scrolls away within milliseconds here: the total is
# what stays.
shell_line shell "ls"
e2e_wait_for shell "Total number of blocks:  14" 120
screen=$(e2e_screen shell)
grep -qF "Directory stopped" <<<"$screen" && e2e_fail "a listing left alone was stopped"

# A command typed while the next listing runs stops it before its output.
shell_line shell "ls"
# The first listing's lines are still on the screen: the second has begun
# once its entries have scrolled the first one's total away.
e2e_wait_gone shell "Total number of blocks:"
shell_line shell "?"
e2e_wait_for shell "Directory stopped"
e2e_wait_for shell "?    - show this help"
sleep 1
screen=$(e2e_screen shell)
tail=$(grep -A2 -F "Directory stopped" <<<"$screen")
grep -qF "Available commands:" <<<"$tail" || e2e_fail "the help did not follow the stop"
grep -qF "  0 empty" <<<"$(grep -A20 -F "Available commands:" <<<"$screen")" && e2e_fail "the listing went on after the stop"

shell_line shell "run game.prg"
e2e_wait_for shell "No program named game.prg"

# exec starts the program by its name and closes the shell's window.
shell_line shell "exec calculator"
e2e_wait_gone shell "Type '?' and return for help"
e2e_wait_for shell "[Calc]"

e2e_keys shell C-c
status=$(e2e_wait_exit shell)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: command shell help, ps, kill, ls, run and exec in a terminal"
