#!/usr/bin/env bash
# velmora.exe under wine, in a console of its own: without an argument, or
# with one that is no IPv4 address, it prints the usage text and ends with
# status 1; with an address but the capture library switched off
# (WINEDLLOVERRIDES=wpcap=d) it gives the console back, prints "error on
# access to winpcap library" and ends with status 1.
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_windows.sh"

# The screen with the lines the console wrapped (rows filled to the last of
# the 80 columns) joined again: the usage text names the program with its
# whole path. A row that wrapped on a space shows 79 columns, since the
# capture drops trailing blanks: the space is put back.
screen() {
  e2e_screen "$1" | awk '{ printf "%s", $0; if (length($0) == 79) printf " "; else if (length($0) < 79) print "" }'
}

# check SESSION STATUS TEXT: the program ended with STATUS and TEXT is the
# last line its console shows.
check() {
  local s=$1 want=$2 text=$3 status last
  status=$(e2e_wait_exit "$s" 60)
  [ "$status" = "$want" ] || e2e_fail "$s: exit status $status, expected $want"
  last=$(screen "$s" | grep -v '^ *$' | tail -n 1)
  [[ $last == *"$text"* ]] || e2e_fail "$s: last line '$last', expected '$text'"
  echo "ok: $s -> '$last', status $status"
}

e2e_start_exe none --
check none 1 "<ip addr of ethernet card to share>"
screen none | grep -q '^usage: .*velmora\.exe <ip addr of ethernet card to share>$' ||
  e2e_fail "none: the usage line does not name the program"

e2e_start_exe word -- not-an-address
check word 1 "<ip addr of ethernet card to share>"

# The desktop is up before the driver starts: the message comes after the
# console is given back, on a cleared screen.
e2e_start_exe nolib WINEDLLOVERRIDES="mscoree,mshtml=;wpcap=d" -- 10.10.0.1
check nolib 1 "error on access to winpcap library"
[ "$(screen nolib | grep -c -v '^ *$')" = 1 ] || e2e_fail "nolib: more than the message on its screen"

echo "PASS: velmora.exe's usage text and a missing capture library end it with status 1"
