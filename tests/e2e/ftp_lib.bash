# Helpers for driving "FTP client" in a Velmora session of lib.sh (80x25):
# sourced after lib.sh by the FTP end-to-end script and the FTP benchmark
# (not named *.sh, so it is no test of its own).
#
# The window stands at column 20 of the screen, its content from row 2:
# the 18 list rows are screen lines 4 to 21, the status line is line 23;
# the local names start at column 23, the remote list's cursor mark is
# column 40 and its names start at column 41.

ftp_rows() { e2e_screen "$1" | sed -n '4,21p'; }
ftp_status() { e2e_screen "$1" | sed -n '23p'; }

# ftp_connect SESSION SERVER [active]: starts the program from the menu
# and connects anonymously: the server name, "Anonymous", the mode button
# for active mode, then "Connect".
ftp_connect() {
  local s=$1 server=$2 mode=${3:-}
  e2e_menu_choose "$s" "FTP client"
  e2e_wait_for "$s" "Remote files"
  e2e_keys "$s" Enter
  e2e_wait_for "$s" "FTP server"
  e2e_keys "$s" -l "$server"
  e2e_keys "$s" Tab Enter
  e2e_wait_for "$s" "|****"
  e2e_keys "$s" Tab Tab Tab
  if [ "$mode" = active ]; then
    e2e_keys "$s" Enter
    e2e_wait_for "$s" "[Active mode"
  fi
  e2e_keys "$s" Tab Enter
}

# ftp_listed SESSION NAME...: waits (FTP_WAIT_SECS, default 10) until a
# listing has ended ("Connected") and the remote list shows every name.
ftp_listed() {
  local s=$1 i n ok
  shift
  for ((i = 0; i < ${FTP_WAIT_SECS:-10} * 10; i++)); do
    ok=1
    ftp_status "$s" | grep -q "Connected" || ok=0
    for n in "$@"; do ftp_rows "$s" | cut -c41-57 | grep -qx -- "$n *" || ok=0; done
    ((ok)) && return 0
    sleep 0.1
  done
  e2e_fail "the listing does not show $*"
}

# ftp_goto SESSION NAME: moves the cursor onto the remote name. A cursor
# key first takes the focus off the window's buttons, so that Enter then
# reaches the program.
ftp_goto() {
  local s=$1 name=$2 want at
  want=$(ftp_rows "$s" | awk -v n="$name" '{ s = substr($0, 41, length(n) + 1) } s == n " " || s == n "<" { print NR; exit }')
  [ -n "$want" ] || e2e_fail "'$name' is not in the remote list"
  at=$(ftp_rows "$s" | awk 'substr($0, 40, 1) == ">" { print NR; exit }')
  [ -n "$at" ] || e2e_fail "no cursor mark in the remote list"
  if ((at < 18)); then e2e_keys "$s" Down Up; else e2e_keys "$s" Up Down; fi
  for ((; at < want; at++)); do e2e_keys "$s" Down; done
  for ((; at > want; at--)); do e2e_keys "$s" Up; done
  e2e_wait_for "$s" ">$name"
}

# ftp_start_download SESSION NAME: Enter on a remote file, then the dialog's
# "Download file".
ftp_start_download() {
  local s=$1 name=$2
  ftp_goto "$s" "$name"
  e2e_keys "$s" Enter
  e2e_wait_for "$s" "Download file"
  e2e_wait_for "$s" "|$name"
  e2e_keys "$s" Enter
}

# ftp_wait_download SESSION LOCAL SERVER_FILE SECONDS: waits until the
# status says "Download complete" and the local file has the server's size.
ftp_wait_download() {
  local s=$1 local_file=$2 server_file=$3 secs=$4 i size
  size=$(stat -c %s "$server_file")
  for ((i = 0; i < secs * 100; i++)); do
    ftp_status "$s" | grep -q "Download complete" && [ -f "$local_file" ] &&
      [ "$(stat -c %s "$local_file")" = "$size" ] && return 0
    sleep 0.01
  done
  e2e_fail "$(basename "$local_file") was not downloaded within $secs s"
}
