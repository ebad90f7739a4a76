#!/usr/bin/env bash
# The web browser on a terminal of 80 x 25: its window fits the screen
# with 17 page rows, so the status line stays on it, and every step of
# scrolling moves by the rows shown. The lab's features page shows
# centring, entities, an image's alt text and a list, and hides its comment
# and script; its link is followed with Tab and Enter.
set -u
. "$(dirname "$0")/lib.sh"
E2E_ROWS=25
s=browser$$

e2e_start_lab $s
e2e_wait_for $s "Desktop"
e2e_menu_choose $s "Web browser"
e2e_wait_for $s "[Back]"

e2e_keys $s -l "lan.velmora.test/features.html"
e2e_keys $s Enter
e2e_wait_for $s "The end of the features page."
screen=$(e2e_screen $s)
for text in "Fish&Chips, 3 < 4," "a lone & here." "<Velmora logo>" "* First item" "* Second item" \
  "* An item that is a link"; do
  grep -qF -- "$text" <<<"$screen" || e2e_fail "'$text' is not on the page"
done
for text in "comment the page" "scripted" "color: navy"; do
  grep -qF -- "$text" <<<"$screen" && e2e_fail "'$text' is shown"
done
# "A centred line" is 14 of the row's 76 columns: 31 go in front of it,
# and the row starts in the screen's third column.
col=$(awk '{ i = index($0, "A centred line"); if (i) { print i - 1; exit } }' <<<"$screen")
[ "$col" = 33 ] || e2e_fail "the centred line starts at column $col, not 33"
# The status line is on the screen, under the page's 17 rows.
top=$(e2e_screen $s | awk '/\[Back\]/ { print NR - 1; exit }')
status_line() { e2e_screen $s | sed -n "$((top + 3 + 17 + 2))p" | cut -c3-78 | sed 's/ *$//'; }
wait_status() {
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(status_line)" = "$1" ] && return 0
    sleep 0.1
  done
  e2e_fail "status line is '$(status_line)', not '$1'"
}
wait_status "Done."
e2e_keys $s Tab
e2e_keys $s Enter
e2e_wait_for $s "Welcome to the Velmora lab"

# Ninety links: the eighty the page takes as links and ten more as text.
for ((i = 0; i < 50; i++)); do
  [ "$(grep -cF '"GET /index.html HTTP/1.0"' "$VELMORA_LAB_RUN/lighttpd.access.log")" -ge 1 ] && break
  sleep 0.1
done
sleep 1
e2e_keys $s $(printf 'BSpace %.0s' {1..60})
e2e_keys $s -l "lan.velmora.test/many-links.html"
e2e_keys $s Enter
e2e_wait_for $s "After the links."
e2e_wait_for $s "L89 L90"
wait_status "Done."

# The long page at 17 rows a screen: its paragraph N stands on row 2N, so
# the first screen ends with paragraph 8 and the next begins with 9, and
# none is skipped on the way down.
e2e_keys $s $(printf 'BSpace %.0s' {1..60})
e2e_keys $s -l "lan.velmora.test/long.html"
e2e_keys $s Enter
wait_status "Screen 1 of 8, more below"
page_row() { e2e_screen $s | sed -n "$((top + 4 + $1))p" | cut -c3-78 | sed 's/ *$//'; }
[ "$(page_row 16 | cut -c1-13)" = "Paragraph 8 o" ] || e2e_fail "the first screen ends with '$(page_row 16)'"
# The first paragraph on the screen (row 0 or 1).
first() { { page_row 0; page_row 1; } | grep -m1 . | cut -d' ' -f1-2; }
for n in 9 17 26; do
  e2e_keys $s Down
  for ((i = 0; i < 50; i++)); do
    [ "$(first)" = "Paragraph $n" ] && break
    sleep 0.1
  done
  [ "$(first)" = "Paragraph $n" ] || e2e_fail "a screen down begins with '$(first)', not paragraph $n"
done

e2e_keys $s C-c
status=$(e2e_wait_exit $s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: the browser shows and follows pages on 80 x 25"
