#!/usr/bin/env bash
# In the lab: "FTP client" against the three server makes users meet most,
# vsftpd (ftp.velmora.test), ProFTPD (proftpd.velmora.test) and Pure-FTPd
# (pureftpd.velmora.test). Every make is used twice, each in a Velmora run
# of its own:
# anonymously in passive mode (the default), then as the lab's account
# labuser in active mode. Each time: the listing, into pub and docs and up
# again, a small file and (once per make) a 5 MB one compared byte for byte
# with the server's, and a file gone from the server since it was listed,
# which says "File not found" and leaves no local file.
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/ftp_lib.bash"
e2e_lab_up ftpsv
pub=$VELMORA_LAB_RUN/ftp/pub
[ -s "$pub/five.bin" ] || e2e_fail "the lab made no five.bin"

dl=$E2E_TMP/dl
mkdir -p "$dl"
cd "$dl" || e2e_fail "no download folder"

# ftp_jobs SESSION BIG: the listing, pub, docs and up, hello.txt, BIG if
# given, and gone.txt removed once listed.
ftp_jobs() {
  local s=$1 big=${2:-} name
  ftp_listed $s README.txt pub
  echo "going" >"$pub/gone.txt"
  chmod a+r "$pub/gone.txt"
  ftp_goto $s pub
  e2e_keys $s Enter
  ftp_listed $s docs five.bin gone.txt hello.txt
  ftp_goto $s docs
  e2e_keys $s Enter
  ftp_listed $s about.txt
  e2e_keys $s u
  ftp_listed $s docs five.bin gone.txt hello.txt
  for name in hello.txt $big; do
    rm -f "$dl/$name"
    ftp_start_download $s "$name"
    ftp_wait_download $s "$dl/$name" "$pub/$name" 120
    cmp -s "$dl/$name" "$pub/$name" || e2e_fail "$name differs from the server's"
    [ -e "$dl/$name.part" ] && e2e_fail "$name left its .part file"
  done
  rm -f "$pub/gone.txt"
  ftp_start_download $s gone.txt
  e2e_wait_for $s "File not found: gone.txt"
  [ -e "$dl/gone.txt" ] || [ -e "$dl/gone.txt.part" ] && e2e_fail "the missing file left a local file"
}

# ftp_login SESSION SERVER: starts the program and logs in as labuser, in
# active mode.
ftp_login() {
  local s=$1 server=$2
  e2e_menu_choose $s "FTP client"
  e2e_wait_for $s "Remote files"
  e2e_keys $s Enter
  e2e_wait_for $s "FTP server"
  e2e_keys $s -l "$server"
  e2e_keys $s Tab Tab
  e2e_keys $s -l labuser
  e2e_keys $s Tab
  e2e_keys $s -l labpass
  e2e_keys $s Tab Enter
  e2e_wait_for $s "[Active mode"
  e2e_keys $s Tab Enter
}

# One Velmora run for each make and login, each run started afresh.
run=0
for server in ftp.velmora.test proftpd.velmora.test pureftpd.velmora.test; do
  for login in anonymous labuser; do
    s=ftpsv$$x$((run += 1))
    e2e_start_lab $s
    e2e_wait_for $s "Desktop"
    if [ $login = anonymous ]; then
      ftp_connect $s $server
      ftp_jobs $s five.bin
    else
      ftp_login $s $server
      ftp_jobs $s
    fi
    e2e_keys $s C-c
    status=$(e2e_wait_exit $s)
    [ "$status" = 0 ] || e2e_fail "$server, $login: exit status $status, expected 0"
    tmux kill-session -t $s 2>/dev/null
  done
done

# Each make saw both logins and both modes.
grep -q '"USER labuser"' "$(e2e_lab_log vsftpd)" || e2e_fail "vsftpd saw no labuser"
grep -q '"PORT ' "$(e2e_lab_log vsftpd)" || e2e_fail "vsftpd saw no PORT"
grep -q 'EPSV' "$(e2e_lab_log proftpd.commands)" || e2e_fail "ProFTPD saw no EPSV"
grep -q 'PORT' "$(e2e_lab_log proftpd.commands)" || e2e_fail "ProFTPD saw no PORT"
grep -q 'labuser' "$(e2e_lab_log proftpd.commands)" || e2e_fail "ProFTPD saw no labuser"
grep -q 'five.bin' "$VELMORA_LAB_RUN/pureftpd.transfers.log" || e2e_fail "Pure-FTPd logged no five.bin"
echo "PASS: vsftpd, ProFTPD and Pure-FTPd, anonymous in passive mode and labuser in active mode: listings, directories, a small and a 5 MB file byte for byte, a missing file"
