#!/usr/bin/env bash
# A second `lab/lab run` in a lab that a run already uses is refused with a
# message naming the lab and how to choose another name, and the first run
# goes on answering (two would share 10.10.0.11 and its hardware address).
# A lab name in capitals is refused with a message that says lower-case.
# The first run is scripts/run's, which starts Velmora in the tree's files/
# folder, so that what it saves and downloads stays out of the sources.
set -u
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || e2e_skip "the lab needs root"

export VELMORA_LAB=t$(($$ % 100000))
export VELMORA_LAB_RUN=$E2E_TMP/lab
E2E_LAB_UP=1

e2e_start first env VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN" VELMORA_BIN="$E2E_VELMORA" \
  "$E2E_SRC/scripts/run"
e2e_wait_for first "Desktop" 60
e2e_lan_ping 10.10.0.11 2 || e2e_fail "the first run does not answer"
vpid=$(pgrep -x velmora -s "$(ps -o sid= -p "$(tmux display -p -t first '#{pane_pid}')" | tr -d ' ')")
[ "$(readlink "/proc/$vpid/cwd")" = "$(realpath "$E2E_SRC")/files" ] ||
  e2e_fail "Velmora works in $(readlink "/proc/$vpid/cwd"), not in the tree's files/ folder"

out=$(VELMORA_BIN="$E2E_VELMORA" timeout 20 "$E2E_LAB_SCRIPT" run </dev/null 2>&1) && e2e_fail "a second run in the same lab started"
grep -qF "lab '$VELMORA_LAB' is in use by another run" <<<"$out" || e2e_fail "no word of the lab in use: $out"
grep -qF "VELMORA_LAB=" <<<"$out" || e2e_fail "no word of how to choose another name: $out"
e2e_lan_ping 10.10.0.11 2 || e2e_fail "the first run stopped answering after the refusal"
[ "$(pgrep -c -x velmora -s "$(ps -o sid= -p "$(tmux display -p -t first '#{pane_pid}')" | tr -d ' ')")" -eq 1 ] ||
  e2e_fail "not exactly one Velmora in the first run's session"

out=$(VELMORA_LAB=Two "$E2E_LAB_SCRIPT" status 2>&1) && e2e_fail "a lab name in capitals was taken"
grep -qF "lower-case" <<<"$out" || e2e_fail "the refusal of a name in capitals does not say lower-case: $out"

e2e_keys first C-c
e2e_wait_exit first >/dev/null
echo "PASS: a second run in a used lab is refused, the first goes on"
