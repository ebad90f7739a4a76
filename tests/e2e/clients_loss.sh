#!/usr/bin/env bash
# In the lab, under loss: while a fifth of the frames from the LAN to
# Velmora are lost and each of them is 50 ms late (loss_lib.bash), the
# clients still do their work whole, each within a bound: the browser shows
# two pages of the lab's web server row for row as it does without loss, a
# mail reaches the SMTP sink as typed, and an FTP download comes back byte
# for byte. Velmora runs three times in the one lab, each time in a terminal
# of the height its window needs.
#
#   LOSS_ROUNDS   times each page is fetched under loss (default 3)
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/loss_lib.bash"
. "$(dirname "$0")/email_lib.bash"
. "$(dirname "$0")/ftp_lib.bash"
loss_need_vde
rounds=${LOSS_ROUNDS:-3}
[[ $rounds =~ ^[1-9][0-9]?$ ]] || e2e_fail "LOSS_ROUNDS 1-99"
e2e_lab_up closs
loss_link_up
lossy() { loss_filter -l LR20 -d LR50; }
start=$(date +%s)

# quit SESSION: Ctrl+C, and Velmora must end with 0.
quit() {
  local status
  e2e_keys "$1" C-c
  status=$(e2e_wait_exit "$1" 20)
  [ "$status" = 0 ] || e2e_fail "$1: exit status $status, expected 0"
}

# --- The browser, 80 x 40: the page rows of each page, without loss (the
# reference), then under loss.
E2E_ROWS=40
b=bloss$$
e2e_start_lab $b
e2e_wait_for $b "Desktop"
e2e_menu_choose $b "Web browser"
e2e_wait_for $b "[Back]"
# The page's 30 rows stand three rows below the buttons, the status line
# 34 rows below them.
top=$(e2e_screen $b | awk '/\[Back\]/ { print NR - 1; exit }')
page() { e2e_screen $b | sed -n "$((top + 4)),$((top + 33))p"; }
status_is() { e2e_screen $b | sed -n "$((top + 35))p" | cut -c3-78 | grep -qx -- "$1 *"; }

# fetch ADDRESS STATUS SECONDS: the address typed into the focused entry in
# place of what it holds; waits until the status line says STATUS.
fetch() {
  local i
  e2e_keys $b $(printf 'BSpace %.0s' {1..60})
  e2e_keys $b -l "$1"
  e2e_keys $b Enter
  sleep 0.2
  for ((i = 0; i < $3 * 10; i++)); do
    status_is "$2" && return 0
    sleep 0.1
  done
  e2e_fail "$1 did not end with '$2' within $3 s"
}

# round NAME SECONDS: the short page (it ends "Done."), then the long one
# (its first of five screens); the address keeps the focus; their rows into
# NAME.*.
round() {
  fetch www.velmora.test/index.html "Done." "$2"
  page >"$E2E_TMP/$1.index"
  fetch www.velmora.test/long.html "Screen 1 of 5, more below" "$2"
  page >"$E2E_TMP/$1.long"
}
round ref 15
grep -q "Welcome to the Velmora lab" "$E2E_TMP/ref.index" || e2e_fail "the reference page is not the lab's"
grep -q "Paragraph 1 of 60." "$E2E_TMP/ref.long" || e2e_fail "the long reference page is not the lab's"
lossy
for ((r = 1; r <= rounds; r++)); do
  round loss 120
  for p in index long; do
    cmp -s "$E2E_TMP/ref.$p" "$E2E_TMP/loss.$p" || {
      diff "$E2E_TMP/ref.$p" "$E2E_TMP/loss.$p"
      e2e_fail "round $r: $p.html under loss differs from the page without it"
    }
  done
done
browser_done=$(($(date +%s) - start))
quit $b

# --- A mail, 80 x 34, sent by name under loss.
E2E_ROWS=34
s=mloss$$
e2e_start_lab $s
e2e_wait_for $s "Desktop"
e2e_menu_choose $s "E-mail"
EMAIL_SEND_SECS=120
email_setup mail.velmora.test
email_compose_and_send "Sent under loss"
email_check_stored 1 "Sent under loss"
mail_done=$(($(date +%s) - start))
quit $s

# --- An FTP download, 80 x 25: a file of the test's own, 256 KiB of random
# bytes, compared with the server's.
E2E_ROWS=25
pub=$VELMORA_LAB_RUN/ftp/pub
head -c 262144 /dev/urandom >"$pub/lossy.bin" && chmod a+r "$pub/lossy.bin" || e2e_fail "cannot write the file to fetch"
dl=$E2E_TMP/dl
mkdir -p "$dl"
cd "$dl" || e2e_fail "no download folder"
f=floss$$
e2e_start_lab $f
e2e_wait_for $f "Desktop"
FTP_WAIT_SECS=120
# Active mode: the server opens the data connection. In passive mode
# Velmora opens it, and its SYN offers no timestamps, without which a Linux
# sender under this loss backs its time-out off for minutes (a passive
# download stalled at 50 of 256 KiB for over nine minutes).
ftp_connect $f ftp.velmora.test active
ftp_listed $f README.txt pub
# Enter may come while the final reply to the listing is still on its
# way; the client carries it out once that reply is in.
ftp_goto $f pub
e2e_keys $f Enter
ftp_listed $f lossy.bin
ftp_goto $f lossy.bin
e2e_keys $f Enter
e2e_wait_for $f "Download file" 120
e2e_wait_for $f "|lossy.bin"
e2e_keys $f Enter
ftp_wait_download $f "$dl/lossy.bin" "$pub/lossy.bin" 300
cmp -s "$dl/lossy.bin" "$pub/lossy.bin" || e2e_fail "lossy.bin differs from the server's"
ftp_done=$(($(date +%s) - start))
quit $f

echo "PASS: under 20 % loss and 50 ms delay: two pages $rounds times row for row (${browser_done} s)," \
  "a mail as typed ($((mail_done - browser_done)) s), 256 KiB by FTP byte for byte ($((ftp_done - mail_done)) s)"
