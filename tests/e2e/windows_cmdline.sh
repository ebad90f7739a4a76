#!/usr/bin/env bash
# velmora.exe under wine. Run from a command prompt: without an argument, or
# with one that is no IPv4 address, it prints the usage text and ends with
# status 1 at once. Started on a console of its own (as Explorer starts it
# on a double-click), it also lists the adapters and waits for a key before
# the window would close; so does an error that ends it: with an address
# and no capture library it gives the console back, says how to install
# Npcap and waits. A wpcap.dll placed only in System32\Npcap, with wine's
# own switched off, is found and used (--list shows its adapter).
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

# held SESSION TEXT: the program shows TEXT and waits for a key; a key ends
# it with status 1.
held() {
  local s=$1 text=$2
  e2e_wait_for "$s" "Press a key to close this window." 60
  screen "$s" | grep -qF -- "$text" || e2e_fail "$s: no '$text' on its screen"
  sleep 1
  [ -s "$E2E_TMP/$s.status" ] && e2e_fail "$s: ended without waiting for a key"
  e2e_keys "$s" x
  check "$s" 1 "Press a key to close this window."
}

e2e_start_exe_prompt none --
check none 1 "--help tells more"
screen none | grep -q '^usage: .*velmora\.exe <ip addr of ethernet card to share>$' ||
  e2e_fail "none: the usage line does not name the program"
screen none | grep -qF -- "--tap" && e2e_fail "none: the Windows usage names --tap"

e2e_start_exe_prompt word -- not-an-address
check word 1 "--help tells more"

# A double-click: a console of its own.
e2e_start_exe explorer --
held explorer "Adapters that can be shared"

# The desktop is up before the driver starts: the message comes after the
# console is given back, on a cleared screen.
e2e_start_exe nolib WINEDLLOVERRIDES="mscoree,mshtml=;wpcap=d" -- 10.10.0.1
held nolib "Npcap is not installed: install it from the Npcap web site"
screen nolib | grep -qF "error on access to winpcap library" && e2e_fail "nolib: the old message"
[ "$(screen nolib | grep -c -v '^ *$')" = 2 ] || e2e_fail "nolib: more than the message and the prompt on its screen"

# Npcap's own folder, with wine's builtin library switched off: found there,
# and without it nothing is.
cc=$(type -P x86_64-w64-mingw32-gcc-posix || type -P x86_64-w64-mingw32-gcc) || e2e_skip "no mingw-w64 C compiler"
"$cc" -shared -O1 -o "$E2E_TMP/wpcap.dll" "$E2E_SRC/tests/e2e/fake_wpcap.c" || e2e_fail "the test's wpcap.dll did not build"
e2e_start_exe_prompt nonpcap WINEDLLOVERRIDES="mscoree,mshtml=;wpcap=n" -- --list
check nonpcap 1 "Npcap is not installed"
mkdir -p "$E2E_WINEPREFIX/drive_c/windows/system32/Npcap"
cp "$E2E_TMP/wpcap.dll" "$E2E_WINEPREFIX/drive_c/windows/system32/Npcap/"
e2e_start_exe_prompt npcap WINEDLLOVERRIDES="mscoree,mshtml=;wpcap=n" -- --list
check npcap 0 "10.99.0.1"
screen npcap | grep -qF "Npcap folder test adapter  (wired)" || e2e_fail "npcap: the adapter of Npcap's folder is not listed"

echo "PASS: velmora.exe's usage, a double-click, a missing Npcap and Npcap's own folder"
