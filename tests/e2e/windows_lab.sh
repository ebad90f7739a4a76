#!/usr/bin/env bash
# velmora.exe under wine in the lab, as the Linux build runs there: wine's
# wpcap.dll captures on the shared adapter through the host's libpcap, and
# its adapter list gives that adapter's hardware address. The desktop shows
# in wine's console with the title "Velmora", a LAN peer's ping is answered,
# "Web server" started from the menu serves its front page to curl on the
# LAN and logs the request in its window, and Ctrl+C ends it with status 0
# and the console given back (cleared, title restored).
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_windows.sh"
e2e_lab_up

e2e_start_exe_lab w
e2e_wait_for w "Desktop" 60
e2e_wait_for w "Command shell"
titles=1
[ "$(tmux show -gv allow-set-title 2>/dev/null)" = off ] && titles=0
title=$(tmux display -p -t w '#{pane_title}')
((titles)) && [ "$title" != Velmora ] && e2e_fail "title while running is '$title', not Velmora"
echo "title while running: '$title'"
for ((i = 0; i < 100; i++)); do
  grep -q "set_ethaddr:  ethernetaddr: " "$E2E_TMP/velmora.log" && break
  sleep 0.1
done
grep -q "set_ethaddr:  ethernetaddr: " "$E2E_TMP/velmora.log" || e2e_fail "no hardware address in the debug log"

# The first frames wait for ARP; the peer tries a few times.
for ((i = 0; i < 10; i++)); do e2e_lan_ping 10.10.0.11 1 && break; sleep 0.5; done
ping=$(e2e_lab lan ping -n -c 5 -i 0.2 -W 2 -s 300 -p 5aa5c33c 10.10.0.11) || { echo "$ping"; e2e_fail "no ping reply"; }
echo "$ping" | tail -n 2
echo "$ping" | grep -q " 5 received" || e2e_fail "not every ping was answered"
echo "$ping" | grep -Eq "wrong data|DUP!" && e2e_fail "a reply came back changed or twice"

e2e_menu_choose w "Web server"
e2e_wait_for w "Latest requests"
front=
for ((i = 0; i < 20; i++)); do
  # The page ends with a zero byte, as the server stores it.
  front=$(e2e_lab lan curl -s -m 5 "http://10.10.0.11/" | tr -d '\0') && [ -n "$front" ] && break
  sleep 0.5
done
grep -qF "Welcome to the Velmora web server!" <<<"$front" || e2e_fail "curl did not get the front page: '${front:0:200}'"
e2e_wait_for w "10.10.0.2: 200 /" 5

e2e_keys w C-c
status=$(e2e_wait_exit w 30)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
e2e_screen w | grep -q '[^ ]' && e2e_fail "the console was not cleared"
title=$(tmux display -p -t w '#{pane_title}')
((titles)) && [ "$title" = Velmora ] && e2e_fail "the title was not given back"
echo "title after: '$title'"
echo "PASS: velmora.exe under wine in the lab: desktop, ping, web server from the menu, Ctrl+C with status 0"
