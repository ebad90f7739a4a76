#!/usr/bin/env bash
# Telnet in a real terminal, in the lab, against busybox telnetd (port 23,
# the host given by name, so the resolver asks dnsmasq) and inetutils
# telnetd (port 2323), both of which negotiate options and echo: the login
# prompt appears, the user name, password and a command go out key by key,
# the password never shows, the command's text shows once and its output
# follows; "exit" ends the session and the window says so.
set -u
. "$(dirname "$0")/lib.sh"
e2e_lab_up telnet

# session SERVER PORT: one run of Velmora: Telnet to the port by name,
# login, a command, exit. The host field has the focus, the port says 23.
session() {
  local server=$1 port=$2
  tmux kill-session -t t 2>/dev/null
  rm -f "$E2E_TMP/t.status"
  e2e_start_lab t
  e2e_wait_for t "Desktop"
  e2e_menu_choose t "Telnet"
  e2e_wait_for t "[Simple telnet]"
  e2e_keys t -l "telnet.velmora.test"
  e2e_keys t Tab
  if [ "$port" != 23 ]; then
    e2e_keys t BSpace BSpace
    e2e_keys t -l "$port"
  fi
  e2e_keys t Tab Enter
  e2e_wait_for t "Connected" 20
  login "$server"
  e2e_keys t C-c
  local status
  status=$(e2e_wait_exit t)
  [ "$status" = 0 ] || e2e_fail "$server: exit status $status, expected 0"
}

# login SERVER: logs in, runs a command and exits; the focus is on the line
# field, where the connection put it.
login() {
  local server=$1
  e2e_wait_for t "login:" 20
  e2e_keys t -l "guest"
  e2e_keys t Enter
  e2e_wait_for t "Password:" 10
  e2e_keys t -l "labpass"
  e2e_keys t Enter
  e2e_wait_for t '$' 10
  e2e_keys t -l 'echo hi-$((6*7))'
  e2e_keys t Enter
  e2e_wait_for t "hi-42" 10
  local screen
  screen=$(e2e_screen t)
  grep -qF "labpass" <<<"$screen" && e2e_fail "$server: the password is on the screen"
  grep -qF "*******" <<<"$screen" && e2e_fail "$server: the password showed as stars: it was not sent key by key"
  [ "$(grep -oF 'echo hi-$((6*7))' <<<"$screen" | wc -l)" = 1 ] || e2e_fail "$server: the command is not on the screen once"
  grep -qF "[?2004" <<<"$screen" && e2e_fail "$server: an escape sequence shows as text"
  e2e_keys t -l "exit"
  e2e_keys t Enter
  e2e_wait_for t "Connection closed" 10
}

session busybox 23
grep -q "query\[A\] telnet.velmora.test from 10.10.0.11" "$(e2e_lab_log dnsmasq)" ||
  e2e_fail "the name was not asked of dnsmasq"
session inetutils 2323
echo "PASS: telnet login and a command against busybox and inetutils telnetd, the password never shown"
