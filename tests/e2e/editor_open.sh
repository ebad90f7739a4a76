#!/usr/bin/env bash
# The editor in a real terminal, on a file of the folder Velmora runs in:
# the Open dialog lists the folder sorted and Enter on a name opens it; the
# text is edited (a line joined with Delete, text and a UTF-8 character
# typed past the 32 columns shown) and saved with Ctrl+S, which writes
# exactly the edited bytes (CR LF line ends and the missing final newline
# kept); Save as writes a copy under a typed name; closing with unsaved
# changes asks first. Ctrl+C ends the system with status 0.
set -u
. "$(dirname "$0")/lib.sh"
e2e_lab_up editor

dir=$E2E_TMP/files
mkdir -p "$dir"
long=$(printf 'x%.0s' {1..40})
printf 'first line\r\nsecond\r\nline\r\n%s\r\nlast' "$long" >"$dir/notes.txt"
touch "$dir/b.dat" "$dir/a.dat"

# The session starts in the folder; the paths used from there are made whole.
E2E_VELMORA=$(realpath "$E2E_VELMORA")
E2E_LAB_SCRIPT=$(realpath "$E2E_LAB_SCRIPT")
cd "$dir" || e2e_fail "no folder $dir"
e2e_start_lab ed
cd / || exit 1

e2e_wait_for ed "Desktop"
e2e_menu_choose ed "Editor"
e2e_wait_for ed "[Editor]"
e2e_wait_for ed "[Open] [Save] [Save as]"

# "Open" has the focus. The names come sorted: a.dat, b.dat, notes.txt.
e2e_keys ed Enter
e2e_wait_for ed "notes.txt"
rows=$(e2e_screen ed | grep -o '[ >]a\.dat .*\|[ >]b\.dat .*\|[ >]notes\.txt .*' | cut -c 2-10 | tr -d ' ' | tr '\n' ,)
[ "$rows" = "a.dat,b.dat,notes.txt," ] || e2e_fail "the list is not sorted: $rows"
e2e_keys ed Down Down Enter
e2e_wait_for ed "|second"
e2e_wait_for ed "Ln 1/5 Col 1"
screen=$(e2e_screen ed)
grep -qF "a.dat" <<<"$screen" && e2e_fail "the dialog is still open"
grep -qF "|${long:0:32}  |" <<<"$screen" || e2e_fail "the long line is not shown in its first 32 columns"

# Line 2: its end joined with line 3 by Delete, then text typed.
e2e_keys ed Down End Delete
e2e_keys ed -l " é"
e2e_wait_for ed "|second éline"
# The long line: End scrolls it sideways; a character goes on its end.
e2e_keys ed Down End
e2e_keys ed -l "!"
e2e_wait_for ed "Col 42 (modified)"
e2e_keys ed C-s
e2e_wait_for ed "Saved notes.txt"
printf 'first line\r\nsecond \xc3\xa9line\r\n%s!\r\nlast' "$long" >"$E2E_TMP/want"
cmp "$E2E_TMP/want" "$dir/notes.txt" || e2e_fail "notes.txt is not the edited text: $(od -c "$dir/notes.txt" | head)"

# Save as: Tab to the button (title, [x], Open, Save, Save as), the name
# typed over the one in the field.
e2e_keys ed Tab Tab Tab Tab Tab Enter
e2e_wait_for ed "a.dat"
e2e_keys ed C-u
e2e_keys ed -l "copy.txt"
e2e_keys ed Enter
e2e_wait_for ed "Saved copy.txt"
cmp "$E2E_TMP/want" "$dir/copy.txt" || e2e_fail "copy.txt is not the text"
ls "$dir" | grep -q 'part' && e2e_fail "a partial file was left: $(ls "$dir")"

# A change, then the close button: the editor asks first, and Cancel keeps it.
e2e_keys ed -l "?"
e2e_keys ed Tab Tab Enter
e2e_wait_for ed "unsaved changes"
e2e_keys ed Enter
e2e_wait_gone ed "unsaved changes"
e2e_wait_for ed "[Editor]"
cmp "$E2E_TMP/want" "$dir/copy.txt" || e2e_fail "copy.txt changed without a save"

e2e_keys ed C-c
status=$(e2e_wait_exit ed)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: a file opened, edited and saved byte for byte through the editor"
