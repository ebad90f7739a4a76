#!/usr/bin/env bash
# The web browser in a terminal of 80 x 40, in a lab of its own, against the
# lab's web server: a bare host name, a redirect to another lab host name
# that is not resolved yet, a link followed with Tab and Enter, Back, the
# form sent (its request line checked byte for byte in the server's log),
# a redirect loop, the long page scrolled (kept: the server is not asked
# again), and a plain-text file that opens the download dialog.
set -u
. "$(dirname "$0")/lib.sh"
E2E_ROWS=40
# tmux sessions share one server with every script that runs at the time:
# the name is this run's own.
b=browser$$

e2e_start_lab $b
ACCESS_LOG=$VELMORA_LAB_RUN/lighttpd.access.log
e2e_wait_for $b "Desktop"
e2e_menu_choose $b "Web browser"
e2e_wait_for $b "[Back]"

# The window's first content row, where the buttons stand (0-based screen
# row); page row p is three rows below it, the status line 34.
top=$(e2e_screen $b | awk '/\[Back\]/ { print NR - 1; exit }')
line() { e2e_screen $b | sed -n "$(($1 + 1))p"; }
page_row() { line $((top + 3 + $1)) | cut -c3-78 | sed 's/ *$//'; }
status_line() { line $((top + 34)) | cut -c3-78 | sed 's/ *$//'; }
address_row() { line $((top + 1)); }

# wait_status TEXT [SECONDS]: the status line says exactly TEXT.
wait_status() {
  local i
  for ((i = 0; i < ${2:-10} * 10; i++)); do
    [ "$(status_line)" = "$1" ] && return 0
    sleep 0.1
  done
  e2e_fail "status line is '$(status_line)', not '$1'"
}
# tabs N: N presses of Tab.
tabs() { local i; for ((i = 0; i < $1; i++)); do e2e_keys $b Tab; done; }
# go ADDRESS: into the focused address entry, in place of what it holds.
go() {
  e2e_keys $b $(printf 'BSpace %.0s' {1..100})
  e2e_keys $b -l "$1"
  e2e_keys $b Enter
}
expect_address() {
  case "$(address_row)" in
    *"|$1 "* | *"|$1|"*) ;;
    *) e2e_fail "address bar is '$(address_row)', not $1" ;;
  esac
}
# logged LINE [SECONDS]: the server's access log has the request line.
logged() {
  local i
  for ((i = 0; i < ${2:-10} * 10; i++)); do
    grep -qF "\"$1\"" "$ACCESS_LOG" 2>/dev/null && return 0
    sleep 0.1
  done
  e2e_fail "the server did not log \"$1\"; its log: $(tail -n 3 "$ACCESS_LOG" 2>/dev/null)"
}

# A bare name: asked for, then fetched as http://name/.
go lan.velmora.test
e2e_wait_for $b "Welcome to the Velmora lab"
wait_status "Done."
expect_address "http://lan.velmora.test/"
logged "GET / HTTP/1.0"

# A redirect to another lab host name, which the browser resolves first.
go lan.velmora.test/old.html
e2e_wait_for $b "Welcome to the Velmora lab"
wait_status "Done."
expect_address "http://www.velmora.test/index.html"
logged "GET /old.html HTTP/1.0"

# Tab from the address goes to the page's first link; the address Enter
# would fetch shows.
tabs 1
wait_status "http://www.velmora.test/links.html"
e2e_keys $b Enter
e2e_wait_for $b "A relative link:"
wait_status "Done."
expect_address "http://www.velmora.test/links.html"

# Back: past the page's five links and the title bar's two buttons.
tabs 8
e2e_keys $b Enter
e2e_wait_for $b "Welcome to the Velmora lab"
wait_status "Done."
expect_address "http://www.velmora.test/index.html"

# The form: two fields and the button, sent with its query encoded.
go www.velmora.test/form.html
e2e_wait_for $b "Comment:"
wait_status "Done."
tabs 1
e2e_keys $b -l "Ada L"
tabs 1
e2e_keys $b -l "a&b=c"
tabs 1
e2e_keys $b Enter
e2e_wait_for $b "The form was received."
wait_status "Done."
logged "GET /thanks.html?name=Ada+L&comment=a%26b%3Dc&send=Send HTTP/1.0"
expect_address "http://www.velmora.test/thanks.html?name=Ada+L&comment=a%26b%3Dc&send=Send"

# A server that redirects to itself: ten redirects followed, the eleventh
# not; the address has the focus again.
go www.velmora.test/loop
# Each new connection's SYN leaves at the stack's next tick or the one after.
wait_status "Too many redirects." 40
for ((i = 0; i < 50; i++)); do
  loops=$(grep -cF '"GET /loop HTTP/1.0"' "$ACCESS_LOG")
  [ "$loops" -ge 11 ] && break
  sleep 0.1  # the server writes its log a second at a time
done
sleep 1.5
loops=$(grep -cF '"GET /loop HTTP/1.0"' "$ACCESS_LOG")
[ "$loops" = 11 ] || e2e_fail "$loops requests for /loop, expected 11"

# The long page is kept whole: Down and Space move a screen of 30 rows,
# Up back, and the server sees one request.
go www.velmora.test/long.html
wait_status "Screen 1 of 5, more below" 15
row1=$(page_row 0)
e2e_keys $b Down  # in the address entry too
wait_status "Screen 2 of 5, more below"
[ "$(page_row 0)" != "$row1" ] || e2e_fail "Down left the page where it was"
e2e_keys $b Tab Space  # a space for the page once the focus is on no entry
wait_status "Screen 3 of 5, more below"
e2e_keys $b Up Up
wait_status "Screen 1 of 5, more below"
[ "$(page_row 0)" = "$row1" ] || e2e_fail "Up did not come back to the page's top"
[ "$(grep -cF '"GET /long.html HTTP/1.0"' "$ACCESS_LOG")" = 1 ] || e2e_fail "scrolling asked the server again"

# Plain text is not shown: the download dialog; Cancel closes it. "g"
# gives a fresh address first.
e2e_keys $b g
go www.velmora.test/notes.txt
e2e_wait_for $b "This web page cannot be displayed."
e2e_wait_for $b "Would you like to download instead?"
tabs 1
e2e_keys $b Enter
for ((i = 0; i < 50; i++)); do
  e2e_screen $b | grep -qF "cannot be displayed" || break
  sleep 0.1
done
e2e_screen $b | grep -qF "cannot be displayed" && e2e_fail "Cancel left the dialog open"
e2e_wait_for $b "[Back]"

# Back from there: the long page again, from its top. Go kept the focus
# through the new page; three steps back (Esc Tab) reach Back.
for ((i = 0; i < 3; i++)); do e2e_keys $b Escape Tab; done
e2e_keys $b Enter
e2e_wait_for $b "Paragraph 1 of 60."
wait_status "Screen 1 of 5, more below" 15
expect_address "http://www.velmora.test/long.html"

e2e_keys $b C-c
status=$(e2e_wait_exit $b)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: the browser fetched, followed, sent, scrolled and went back in the lab"
