#!/usr/bin/env bash
# Text and keys in a real terminal, in the lab. F10 opens the "Velmora"
# menu whichever menu was used last. With a UTF-8 locale, text typed into
# the command shell's entry shows as itself ("Energía", "日本"), wide
# characters in two cells with the entry's frame where it belongs; the
# terminal's flow-control and signal keys (Ctrl+S, Ctrl+Z, Ctrl+\) reach
# Velmora as keys, so after Ctrl+S it still answers pings and takes keys;
# Home, End, Delete, Ctrl+U and Ctrl+K edit the entry; Ctrl+C still ends
# it with status 0, and the terminal has its flow control back. With
# LANG=C the same typing shows the 7-bit approximations.
set -u
. "$(dirname "$0")/lib.sh"

# Characters the terminal shows as itself only with UTF-8 on both sides.
export LC_ALL=C.UTF-8
e2e_lab_up text

# e2e_start_lab with a locale of its own for Velmora.
start_in_locale() {
  local s=$1 locale=$2
  e2e_start "$s" env LC_ALL="$locale" LANG="$locale" VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN" \
    "$E2E_LAB_SCRIPT" exec velmora "$E2E_VELMORA" 10.10.0.1
}

open_shell() {
  e2e_wait_for "$1" "Desktop"
  e2e_menu_choose "$1" "Command shell"
  e2e_wait_for "$1" "Velmora command shell"
}

# The entry row: its text between the frame's bars, trailing blanks cut.
entry_row() { e2e_screen "$1" | grep -F ">$2"; }

start_in_locale u C.UTF-8
e2e_wait_for u "Desktop"
# F10 opens the first menu, "Velmora", even after another one was used.
e2e_keys u F10 Right
e2e_wait_for u "(No windows)"
e2e_keys u F10
e2e_wait_gone u "(No windows)"
e2e_keys u F10
for ((i = 0; i < 50; i++)); do
  [[ $(e2e_screen u | sed -n 2p) == " Network setup"* ]] && break
  sleep 0.1
done
[[ $(e2e_screen u | sed -n 2p) == " Network setup"* ]] || e2e_fail "F10 did not open the Velmora menu again"
e2e_keys u F10
open_shell u

# Ctrl+S, which froze everything while the terminal's XOFF held output:
# the typing after it still shows, and the stack still answers.
e2e_keys u C-s
e2e_keys u C-z 'C-\'
e2e_keys u -l "Energía Häufig © — 日本!"
e2e_lan_ping 10.10.0.11 3 || e2e_fail "no answer to a ping after Ctrl+S"
e2e_wait_for u ">Energía Häufig © — 日本!"
# 日本 takes four cells: the entry's closing bar stays where its width puts
# it, in the same column as on a row of plain letters.
row=$(entry_row u "Energía")
plain=$(printf '%s' "$row" | sed 's/Energía Häufig © — 日本!/Energia Haufig c - XXXX!/')
[ "${#plain}" -gt 0 ] || e2e_fail "no entry row"
e2e_keys u C-u
e2e_keys u -l "Energia Haufig c - XXXX!"
e2e_wait_for u ">Energia Haufig c - XXXX!"
[ "$(entry_row u "Energia")" = "$plain" ] || e2e_fail "wide characters shifted the row: '$row' against '$(entry_row u Energia)'"
# The editing keys as the terminal sends them.
e2e_keys u C-u
e2e_keys u -l "bcd"
e2e_keys u Home
e2e_keys u -l "a"
e2e_keys u End
e2e_keys u -l "e"
e2e_keys u Left Left DC
e2e_wait_for u ">abce "
e2e_keys u Home Right C-k
e2e_wait_for u ">a "
e2e_keys u C-c
status=$(e2e_wait_exit u)
[ "$status" = 0 ] || e2e_fail "exit status $status after Ctrl+C, expected 0"
# The terminal's flow control is back: after Ctrl+S its echo of typing
# waits for Ctrl+Q.
e2e_keys u C-s
e2e_keys u -l "held-back"
sleep 1
e2e_screen u | grep -qF "held-back" && e2e_fail "flow control not given back to the terminal"
e2e_keys u C-q
e2e_wait_for u "held-back"

# A terminal without UTF-8: the same keys give the approximations.
start_in_locale c C
open_shell c
e2e_keys c -l "Energía Straße © — “x”"
e2e_wait_for c '>Energia Strasse (c) - "x"'
e2e_keys c C-c
status=$(e2e_wait_exit c)
[ "$status" = 0 ] || e2e_fail "exit status $status in the C locale, expected 0"

echo "PASS: UTF-8 text shown cell for cell, approximations without UTF-8, Ctrl+S no longer freezes"
