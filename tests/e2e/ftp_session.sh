#!/usr/bin/env bash
# In the lab: "FTP client" against vsftpd (active mode). Log in anonymously
# by name (ftp.velmora.test, through dnsmasq), list, enter a directory and
# come back with "u", download a text file and a binary file of over 1 MB
# and compare them with the server's byte for byte, and ask for a file that
# has gone from the server since it was listed.
set -u
. "$(dirname "$0")/lib.sh"
e2e_lab_up ftps
pub=$VELMORA_LAB_RUN/ftp/pub
[ -s "$pub/big.bin" ] || e2e_fail "the lab made no big.bin"

# Downloads land in Velmora's current directory: one of the test's own.
dl=$E2E_TMP/dl
mkdir -p "$dl"
cd "$dl" || e2e_fail "no download folder"
echo "going" >"$pub/gone.txt"
chmod a+r "$pub/gone.txt"

e2e_start_lab s
e2e_wait_for s "Desktop"
e2e_menu_choose s "FTP client"
e2e_wait_for s "Remote files"

# The window stands at column 20 of the 80-column screen, its content from
# row 2: the 18 list rows are screen lines 4 to 21, the status line 23; the
# local names start at column 23, the remote list's cursor mark is column
# 40 and its names start at column 41.
ftp_rows() { e2e_screen s | sed -n '4,21p'; }
# ftp_goto NAME: moves the cursor onto the remote name.
ftp_goto() {
  local name=$1 want at
  want=$(ftp_rows | awk -v n="$name" '{ s = substr($0, 41, length(n) + 1) } s == n " " || s == n "<" { print NR; exit }')
  [ -n "$want" ] || e2e_fail "'$name' is not in the remote list"
  at=$(ftp_rows | awk 'substr($0, 40, 1) == ">" { print NR; exit }')
  [ -n "$at" ] || e2e_fail "no cursor mark in the remote list"
  for ((; at < want; at++)); do e2e_keys s Down; done
  for ((; at > want; at--)); do e2e_keys s Up; done
  e2e_wait_for s ">$name"
}
status_line() { e2e_screen s | sed -n '23p'; }
# ftp_listed NAME...: waits until the listing is in and shows every name.
ftp_listed() {
  local i n ok
  for ((i = 0; i < 100; i++)); do
    ok=1
    status_line | grep -q "Connected" || ok=0
    for n in "$@"; do ftp_rows | cut -c41-57 | grep -qx "$n *" || ok=0; done
    ((ok)) && return 0
    sleep 0.1
  done
  e2e_fail "the listing does not show $*"
}

# Connection dialog: the server by name, "Anonymous", then "Connect".
e2e_keys s Enter
e2e_wait_for s "FTP server"
e2e_keys s -l ftp.velmora.test
e2e_keys s Tab Enter
e2e_wait_for s "|****"
e2e_keys s Tab Tab Tab Enter
ftp_listed README.txt pub
grep -q "USER ftp" "$(e2e_lab_log vsftpd)" || e2e_fail "vsftpd saw no login"

# Into pub: the cursor leaves the focused button with its first key.
e2e_keys s Down
ftp_goto pub
e2e_keys s Enter
ftp_listed big.bin big.txt docs gone.txt hello.txt
ftp_goto docs
e2e_keys s Enter
ftp_listed about.txt lines.txt
e2e_keys s u
ftp_listed big.bin docs hello.txt

# download NAME: Enter on it, the dialog's "Download file", then waits for
# the end and compares the file with the server's.
download() {
  local name=$1 i
  ftp_goto "$name"
  e2e_keys s Enter
  e2e_wait_for s "Download file"
  e2e_wait_for s "|$name"
  e2e_keys s Enter
  for ((i = 0; i < 300; i++)); do
    status_line | grep -q "Download complete" && [ -f "$dl/$name" ] &&
      [ "$(stat -c %s "$dl/$name")" = "$(stat -c %s "$pub/$name")" ] && break
    sleep 0.1
  done
  ((i < 300)) || e2e_fail "$name was not downloaded within 30 s"
  [ "$(sha256sum <"$dl/$name")" = "$(sha256sum <"$pub/$name")" ] || e2e_fail "$name differs from the server's"
}
download big.txt
download big.bin
# The local list shows them once they are in.
for n in big.txt big.bin; do
  ftp_rows | cut -c23-39 | grep -qx "$n *" || e2e_fail "the local list does not show $n"
done

# A file listed, then gone: vsftpd refuses RETR with 550, the transfer
# ends and the empty local file is closed.
rm -f "$pub/gone.txt"
ftp_goto gone.txt
e2e_keys s Enter
e2e_wait_for s "Download file"
e2e_keys s Enter
e2e_wait_for s "Downloading gone.txt"
for ((i = 0; i < 100; i++)); do
  grep -q '"550 Failed to open file."' "$(e2e_lab_log vsftpd)" && status_line | grep -q "Connected" && break
  sleep 0.1
done
((i < 100)) || e2e_fail "the missing file did not end as refused"
[ -f "$dl/gone.txt" ] && [ ! -s "$dl/gone.txt" ] || e2e_fail "gone.txt is not an empty local file"

e2e_keys s C-c
status=$(e2e_wait_exit s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: logged in by name, listed, changed directory and back, two files of over 1 MB byte-exact, a missing file refused"
