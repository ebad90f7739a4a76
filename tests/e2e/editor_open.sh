#!/usr/bin/env bash
# The editor in a real terminal: started from the F10 menu in a folder of
# known files, its "Open" dialog lists the folder, a name typed into the
# dialog's field loads that file, and its lines show in the window (a long
# one cut at the 32 columns shown); Ctrl+C ends the system with status 0.
set -u
. "$(dirname "$0")/lib.sh"
e2e_lab_up editor

dir=$E2E_TMP/files
mkdir -p "$dir"
printf 'first line\nsecond line\n%s\nlast\n' "$(printf 'x%.0s' {1..40})" >"$dir/notes.txt"
touch "$dir/other.dat"

# The session starts in the folder; the paths used from there are made whole.
E2E_VELMORA=$(realpath "$E2E_VELMORA")
E2E_LAB_SCRIPT=$(realpath "$E2E_LAB_SCRIPT")
cd "$dir" || e2e_fail "no folder $dir"
e2e_start_lab ed
cd / || exit 1

e2e_wait_for ed "Desktop"
e2e_menu_choose ed "Editor"
e2e_wait_for ed "[Editor]"
e2e_wait_for ed "[Open]"

# "Open" has the focus.
e2e_keys ed Enter
e2e_wait_for ed "notes.txt"
e2e_wait_for ed "other.dat"

# Tab reaches the name field; Enter there moves on to the dialog's button.
e2e_keys ed Tab
e2e_keys ed -l "notes.txt"
e2e_keys ed Enter Enter
e2e_wait_for ed "|second line"
e2e_wait_for ed "|last"
screen=$(e2e_screen ed)
grep -qF "other.dat" <<<"$screen" && e2e_fail "the dialog is still open"
grep -qF "|$(printf 'x%.0s' {1..32})  |" <<<"$screen" || e2e_fail "the long line is not cut at 32 columns"

e2e_keys ed C-c
status=$(e2e_wait_exit ed)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: a file opened through the editor's dialog shows its lines"
