#!/usr/bin/env bash
# Telnet in a real terminal, in the lab: the host is given by name, so the
# resolver asks dnsmasq for it; busybox telnetd's login prompt appears in
# the area, a user name typed and sent is answered with the password
# prompt, and Disconnect closes the connection; Ctrl+C ends the system with
# status 0.
set -u
. "$(dirname "$0")/lib.sh"
e2e_lab_up telnet

e2e_start_lab t
e2e_wait_for t "Desktop"
e2e_menu_choose t "Telnet"
e2e_wait_for t "[Simple telnet]"

# The host field has the focus; the port says 23 already.
e2e_keys t -l "telnet.velmora.test"
e2e_keys t Tab Tab Enter
e2e_wait_for t "Connected" 20
e2e_wait_for t "login:" 20
grep -q "query\[A\] telnet.velmora.test from 10.10.0.11" "$(e2e_lab_log dnsmasq)" ||
  e2e_fail "the name was not asked of dnsmasq"

# To the line field past "Disconnect"; Enter ends the field and moves on to
# "Send".
e2e_keys t Tab Tab
e2e_keys t -l "velmora"
e2e_keys t Enter Enter
e2e_wait_for t "Password:" 20

# The sent line gave the focus back to the line field; "Disconnect" is the
# widget before it (Esc then Tab steps back).
e2e_keys t Escape Tab
e2e_keys t Enter
e2e_wait_for t "Closing..."
e2e_wait_for t "Connection closed" 20

e2e_keys t C-c
status=$(e2e_wait_exit t)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: telnet to the lab's server by name, its prompts, a line sent and answered, disconnected"
