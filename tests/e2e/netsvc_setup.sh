#!/usr/bin/env bash
# In the lab: an address typed into "Network setup" and applied with "Ok"
# answers a LAN ping at once, and the old one falls silent; a second opening
# shows it.
set -u
. "$(dirname "$0")/lib.sh"
e2e_lab_up nssetup

e2e_start_lab nssetup
e2e_wait_for nssetup "Desktop"
e2e_lan_ping 10.10.0.11 3 || e2e_fail "10.10.0.11 does not answer before the change"

e2e_menu_choose nssetup "Network setup"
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

e2e_lan_ping 10.10.0.77 3 || e2e_fail "the typed address 10.10.0.77 does not answer"
if e2e_lan_ping 10.10.0.11 2; then e2e_fail "the old address 10.10.0.11 still answers"; fi

e2e_menu_choose nssetup "Network setup"
e2e_wait_for nssetup "|10.10.0.77"
e2e_wait_for nssetup "|255.255.255.0"

e2e_keys nssetup C-c
status=$(e2e_wait_exit nssetup)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: typed address applied"
