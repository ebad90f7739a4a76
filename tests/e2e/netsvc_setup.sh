#!/usr/bin/env bash
# In the lab: an address typed into "Network setup" and applied with "Ok"
# answers a LAN ping at once, and the old one falls silent; a second opening
# shows it.
set -u
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || e2e_skip "the lab needs root"
LAB=$E2E_SRC/lab/lab
[ -x "$LAB" ] || e2e_skip "no lab script"
export VELMORA_LAB=nssetup
trap '"$LAB" down >/dev/null 2>&1; e2e_cleanup' EXIT
"$LAB" up 2>"$E2E_TMP/lab.log" || { cat "$E2E_TMP/lab.log"; e2e_fail "the lab did not come up"; }

menu_choose() {
  local s=$1 name=$2 index
  e2e_keys "$s" F10
  e2e_wait_for "$s" "$name"
  index=$(e2e_screen "$s" | awk -v name="$name" 'NR > 1 && substr($0, 2, length(name)) == name { print NR - 2; exit }')
  [ -n "$index" ] || e2e_fail "$s: '$name' is not in the Velmora menu"
  for ((; index > 0; index--)); do e2e_keys "$s" Down; done
  e2e_keys "$s" Enter
}

lan_ping() { "$LAB" exec lan ping -n -q -c "$2" -W 2 "$1" >/dev/null 2>&1; }

# tmux starts the command with its server's environment, not ours.
e2e_start nssetup env VELMORA_LAB="$VELMORA_LAB" "$LAB" exec velmora "$E2E_VELMORA" 10.10.0.1
e2e_wait_for nssetup "Desktop"
lan_ping 10.10.0.11 3 || e2e_fail "10.10.0.11 does not answer before the change"

menu_choose nssetup "Network setup"
e2e_wait_for nssetup "TCP/IP config"
e2e_wait_for nssetup "|10.10.0.11"
# The focus starts on the address: empty it, type the new one, then Tab on
# to "Ok" over the other three entries, which stay as they are.
for ((i = 0; i < 16; i++)); do e2e_keys nssetup BSpace; done
e2e_keys nssetup -l "10.10.0.77"
e2e_keys nssetup Tab Tab Tab Tab Enter
for ((i = 0; i < 50; i++)); do
  e2e_screen nssetup | grep -qF "TCP/IP config" || break
  sleep 0.1
done
e2e_screen nssetup | grep -qF "TCP/IP config" && e2e_fail "the window did not close on Ok"

lan_ping 10.10.0.77 3 || e2e_fail "the typed address 10.10.0.77 does not answer"
if lan_ping 10.10.0.11 2; then e2e_fail "the old address 10.10.0.11 still answers"; fi

menu_choose nssetup "Network setup"
e2e_wait_for nssetup "|10.10.0.77"
e2e_wait_for nssetup "|255.255.255.0"

e2e_keys nssetup C-c
status=$(e2e_wait_exit nssetup)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: typed address applied"
