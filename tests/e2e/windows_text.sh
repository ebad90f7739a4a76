#!/usr/bin/env bash
# velmora.exe under wine in the lab: characters typed in a UTF-8 terminal
# arrive through the console's UTF-16 key events and show in the command
# shell's entry ("Energía"); wide ones (日本), which wine's console cannot
# keep in two cells, show as stand-ins with the entry's closing bar where
# it belongs.
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/lib_windows.sh"

export LC_ALL=C.UTF-8
e2e_lab_up wtext
e2e_wine_prefix
e2e_start w env LC_ALL=C.UTF-8 LANG=C.UTF-8 VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN" \
  "$E2E_LAB_SCRIPT" exec velmora env "${E2E_WINE_ENV[@]}" wine "$E2E_EXE" 10.10.0.1
e2e_wait_for w "Desktop" 60
e2e_menu_choose w "Command shell"
e2e_wait_for w "Velmora command shell" 20

e2e_keys w -l "Energía Häufig © 日本!"
e2e_wait_for w ">Energía Häufig © ????!" 20
row=$(e2e_screen w | grep -F ">Energía")
e2e_keys w C-u
e2e_keys w -l "Energia Haufig c ????!"
e2e_wait_for w ">Energia Haufig c ????!" 20
plain=$(e2e_screen w | grep -F ">Energia")
[ "$(printf '%s' "$row" | sed 's/Energía Häufig ©/Energia Haufig c/')" = "$plain" ] ||
  e2e_fail "the row shifted: '$row' against '$plain'"
e2e_keys w C-c
status=$(e2e_wait_exit w 20)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: UTF-8 typed and shown under wine, wide characters as stand-ins in their cells"
