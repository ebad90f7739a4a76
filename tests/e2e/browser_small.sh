#!/usr/bin/env bash
# The web browser on a terminal of 80 x 25, shorter than its window: the
# rows below the screen are cut off (the status line among them), but the
# page's first 20 rows show and the browser still works. The lab's features
# page shows centring, entities, an image's alt text and a list, and hides
# its comment and script; its link is followed with Tab and Enter.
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
for text in "Fish Chips," "a lone & here." "<Velmora logo>" "* First item" "* Second item" \
  "*  An item that is a link"; do
  grep -qF -- "$text" <<<"$screen" || e2e_fail "'$text' is not on the page"
done
for text in "comment the page" "scripted" "color: navy"; do
  grep -qF -- "$text" <<<"$screen" && e2e_fail "'$text' is shown"
done
# "A centred line " is 15 of the row's 76 columns: 30 go in front of it,
# and the row starts in the screen's third column.
col=$(awk '{ i = index($0, "A centred line"); if (i) { print i - 1; exit } }' <<<"$screen")
[ "$col" = 32 ] || e2e_fail "the centred line starts at column $col, not 32"

# The status line is off the screen: the server's log tells that the page
# was served, and the end of the document follows at once.
for ((i = 0; i < 50; i++)); do
  grep -qF '"GET /features.html HTTP/1.0"' "$VELMORA_LAB_RUN/lighttpd.access.log" 2>/dev/null && break
  sleep 0.1
done
sleep 1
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

e2e_keys $s C-c
status=$(e2e_wait_exit $s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: the browser shows and follows pages on 80 x 25"
