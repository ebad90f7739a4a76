#!/usr/bin/env bash
# Velmora takes the terminal over (alternate screen, cursor hidden, title
# "Velmora") and gives it back when it is interrupted: Ctrl+C, SIGTERM
# and SIGHUP all end it with status 0, with the earlier screen, a visible
# cursor, the title given back and a tty that echoes and edits lines again.
set -u
. "$(dirname "$0")/lib.sh"

# Pane state as tmux sees it: "title|alternate screen on|cursor visible".
pane_state() { tmux display -p -t "$1" '#{pane_title}|#{alternate_on}|#{cursor_flag}'; }

# Whether tmux passes titles set by the program on (tmux 3.4 made it an option).
titles=1
[ "$(tmux show -gv allow-set-title 2>/dev/null)" = off ] && titles=0

wait_taken_over() {
  local s=$1 i st
  for ((i = 0; i < 100; i++)); do
    st=$(pane_state "$s")
    [[ $st == *"|1|0" ]] && break
    sleep 0.1
  done
  [[ $st == *"|1|0" ]] || e2e_fail "$s: no alternate screen with hidden cursor ($st)"
  ((titles)) && [[ $st != "Velmora|"* ]] && e2e_fail "$s: title while running is not Velmora ($st)"
  return 0
}

check_given_back() {
  local s=$1 status=$2 st i
  [ "$status" = 0 ] || e2e_fail "$s: exit status $status, expected 0"
  st=$(pane_state "$s")
  [[ $st == *"|0|1" ]] || e2e_fail "$s: alternate screen or hidden cursor left behind ($st)"
  ((titles)) && [[ $st == "Velmora|"* ]] && e2e_fail "$s: title not given back ($st)"
  # Cooked mode with echo: the typed line appears, and the tty's own erase
  # removes the last character (in cbreak mode it would echo as ^?).
  e2e_keys "$s" "given-backX" BSpace
  e2e_wait_for "$s" "given-back"
  for ((i = 0; i < 50; i++)); do
    e2e_screen "$s" | grep -qE 'given-back(X|\^)' || return 0
    sleep 0.1
  done
  e2e_fail "$s: the terminal does not edit lines after exit"
}

# The pid of velmora under the pane's shell, however deep the wrapper.
velmora_pid() {
  local todo=("$(tmux display -p -t "$1" '#{pane_pid}')") p c
  while [ ${#todo[@]} -gt 0 ]; do
    p=${todo[0]}
    todo=("${todo[@]:1}")
    [ "$(ps -o comm= -p "$p" 2>/dev/null)" = velmora ] && { echo "$p"; return 0; }
    for c in $(ps -o pid= --ppid "$p" 2>/dev/null); do todo+=("$c"); done
  done
  return 1
}

e2e_start_lab c
wait_taken_over c
e2e_keys c C-c
check_given_back c "$(e2e_wait_exit c)"

# SIGTERM, and SIGHUP as when the terminal window is closed.
for sig in TERM HUP; do
  s=sig$sig
  e2e_start_lab "$s"
  wait_taken_over "$s"
  pid=$(velmora_pid "$s") || e2e_fail "$s: velmora process not found"
  kill -"$sig" "$pid"
  check_given_back "$s" "$(e2e_wait_exit "$s")"
done

echo "PASS: console given back after Ctrl+C, SIGTERM and SIGHUP"
