#!/usr/bin/env bash
# Velmora ends as Ctrl+C ends it, with status 0, when its terminal's input
# is lost: standard input at end of file (a pipe whose writer is gone), and
# a terminal that goes away without a hang-up reaching Velmora (its tmux
# session killed while SIGHUP is blocked, as a parent that does not pass the
# hang-up on leaves it). Before, the wait on the input returned at once and
# Velmora spun at a whole core for ever.
set -u
. "$(dirname "$0")/lib.sh"
e2e_lab_up lost

in_lab=(env VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN" "$E2E_LAB_SCRIPT" exec velmora)

# The pid of velmora among the session's processes.
velmora_pid() {
  local sid
  sid=$(ps -o sid= -p "$(tmux display -p -t "$1" '#{pane_pid}')" | tr -d ' ')
  pgrep -x velmora -s "$sid"
}

# Standard input at end of file; the terminal is there to be given back.
e2e_start eof sh -c 'true | "$@"' sh "${in_lab[@]}" "$E2E_VELMORA" 10.10.0.1
status=$(e2e_wait_exit eof 10)
[ "$status" = 0 ] || e2e_fail "eof: exit status $status, expected 0"
[ "$(tmux display -p -t eof '#{alternate_on}|#{cursor_flag}')" = "0|1" ] ||
  e2e_fail "eof: the terminal was not given back"
echo "ok: standard input at end of file ends Velmora with status 0"

# The terminal goes away; SIGHUP is blocked in Velmora (its handler would end
# it the ordinary way) and ignored by the shell that records its status.
status_file=$E2E_TMP/hangup.status
block_hup='import os, signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGHUP})
os.execv(sys.argv[1], sys.argv[1:])'
e2e_start hangup sh -c 'trap "" HUP; "$@"; echo $? > "$0"' "$status_file" \
  "${in_lab[@]}" /usr/bin/python3 -c "$block_hup" "$E2E_VELMORA" 10.10.0.1
e2e_wait_for hangup "Desktop"
pid=$(velmora_pid hangup) || e2e_fail "hangup: no velmora process in the session"
grep -q '^SigBlk:.*' "/proc/$pid/status" || e2e_fail "hangup: no signal mask of velmora"
tmux kill-session -t hangup
for ((i = 0; i < 100; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  cpu=$(ps -o %cpu= -p "$pid")
  kill -KILL "$pid"
  e2e_fail "hangup: velmora still runs 10 s after its terminal went away (CPU ${cpu}%)"
fi
for ((i = 0; i < 20; i++)); do
  [ -s "$status_file" ] && break
  sleep 0.1
done
[ "$(cat "$status_file" 2>/dev/null)" = 0 ] || e2e_fail "hangup: exit status '$(cat "$status_file" 2>/dev/null)', expected 0"
echo "ok: a terminal lost without a hang-up ends Velmora with status 0"

echo "PASS: a lost terminal ends Velmora"
