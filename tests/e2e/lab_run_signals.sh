#!/usr/bin/env bash
# `lab/lab run` brings a lab up for Velmora and takes it down again however
# the run ends: a hang-up (sent twice, as a closing terminal does), SIGINT
# or SIGTERM sent to the lab script alone, and the terminal itself going
# away (its tmux session killed). Each time Velmora ends, no server of the
# lab is left running and both namespaces are gone.
set -u
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || e2e_skip "the lab needs root"

export VELMORA_LAB=r$$
export VELMORA_LAB_RUN=$E2E_TMP/lab
# Taken down at exit by lib.sh if a case leaves it behind.
E2E_LAB_UP=1

# The lab script's shell in the session: the pane's shell runs it.
lab_pid() {
  local p
  for p in $(pgrep -P "$(tmux display -p -t "$1" '#{pane_pid}')"); do
    [[ $(ps -o args= -p "$p") == *"lab/lab run"* ]] && { echo "$p"; return 0; }
  done
  return 1
}

# Processes the lab started, by the pid files of its servers.
server_pids() { cat "$VELMORA_LAB_RUN"/*.pid 2>/dev/null; }

lab_gone() {
  local ns p
  for ns in "$VELMORA_LAB-velmora" "$VELMORA_LAB-lan"; do
    ip netns list | awk '{print $1}' | grep -qx -- "$ns" && return 1
  done
  for p in $1; do kill -0 "$p" 2>/dev/null && return 1; done
  return 0
}

# As many as the lab script names.
servers=$(bash -c 'eval "$(grep "^SERVERS=" "$1")"; echo ${#SERVERS[@]}' _ "$E2E_LAB_SCRIPT")
[ "$servers" -ge 6 ] || e2e_fail "the lab script names only $servers servers"

for how in HUP INT TERM hangup; do
  s=run$how
  e2e_start "$s" env VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN" VELMORA_BIN="$E2E_VELMORA" \
    "$E2E_LAB_SCRIPT" run
  e2e_wait_for "$s" "Desktop" 30
  pids=$(server_pids)
  [ "$(echo "$pids" | wc -w)" -eq "$servers" ] || e2e_fail "$s: the lab did not start its $servers servers ($pids)"
  vpid=$(pgrep -x velmora -s "$(ps -o sid= -p "$(tmux display -p -t "$s" '#{pane_pid}')" | tr -d ' ')")
  [ -n "$vpid" ] || e2e_fail "$s: no velmora process in the session"
  case $how in
    HUP)
      pid=$(lab_pid "$s") || e2e_fail "$s: no lab script found"
      kill -HUP "$pid"
      sleep 0.02
      kill -HUP "$pid" 2>/dev/null
      ;;
    INT | TERM)
      pid=$(lab_pid "$s") || e2e_fail "$s: no lab script found"
      kill -"$how" "$pid"
      ;;
    hangup) tmux kill-session -t "$s" ;;
  esac
  gone=0
  for ((i = 0; i < 150; i++)); do
    lab_gone "$pids $vpid" && { gone=1; break; }
    sleep 0.1
  done
  ((gone)) || e2e_fail "$s: the lab is still there 15 s after $how ($(ip netns list | grep -- "$VELMORA_LAB" | tr '\n' ' '))"
  if [ "$how" != hangup ]; then
    status=$(e2e_wait_exit "$s")
    [ "$status" = 0 ] || e2e_fail "$s: lab/lab run ended with status $status, expected Velmora's 0"
  fi
  echo "ok: $how takes the lab down"
done

echo "PASS: lab/lab run takes its lab down after SIGHUP, SIGINT, SIGTERM and a lost terminal"
