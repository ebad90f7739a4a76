#!/usr/bin/env bash
# In the lab: "FTP client" against vsftpd (passive mode, the default). Log in anonymously
# by name (ftp.velmora.test, through dnsmasq), list, enter a directory and
# come back with "u", download a text file and a binary file of over 1 MB
# and compare them with the server's byte for byte, and ask for a file that
# has gone from the server since it was listed.
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/ftp_lib.bash"
e2e_lab_up ftps
pub=$VELMORA_LAB_RUN/ftp/pub
[ -s "$pub/big.bin" ] || e2e_fail "the lab made no big.bin"

# Downloads land in Velmora's current directory: one of the test's own.
dl=$E2E_TMP/dl
mkdir -p "$dl"
cd "$dl" || e2e_fail "no download folder"
echo "going" >"$pub/gone.txt"
chmod a+r "$pub/gone.txt"

# A session name of its own, so that scripts of other trees running beside
# this one never type into it.
s=ftp$$
e2e_start_lab $s
e2e_wait_for $s "Desktop"
ftp_connect $s ftp.velmora.test
ftp_listed $s README.txt pub
grep -q "USER ftp" "$(e2e_lab_log vsftpd)" || e2e_fail "vsftpd saw no login"

# Into pub and docs, and back up.
ftp_goto $s pub
e2e_keys $s Enter
ftp_listed $s big.bin big.txt docs gone.txt hello.txt
ftp_goto $s docs
e2e_keys $s Enter
ftp_listed $s about.txt lines.txt
e2e_keys $s u
ftp_listed $s big.bin docs hello.txt

# Each download compared with the server's file.
for name in big.txt big.bin; do
  ftp_start_download $s "$name"
  # A bound well past the seconds a download takes: with four tests at a
  # time, a download once stood still for over 30 s on the clean link
  # (a sender backing off after lost segments, under study).
  ftp_wait_download $s "$dl/$name" "$pub/$name" 120
  [ "$(sha256sum <"$dl/$name")" = "$(sha256sum <"$pub/$name")" ] || e2e_fail "$name differs from the server's"
done
# The local list shows them once they are in.
for n in big.txt big.bin; do
  ftp_rows $s | cut -c23-39 | grep -qx "$n *" || e2e_fail "the local list does not show $n"
done

# A file listed, then gone: vsftpd refuses RETR with 550, the status says
# so and no local file is left, not even an empty one.
rm -f "$pub/gone.txt"
ftp_start_download $s gone.txt
e2e_wait_for $s "File not found: gone.txt"
[ -e "$dl/gone.txt" ] || [ -e "$dl/gone.txt.part" ] && e2e_fail "the missing file left a local file"

e2e_keys $s C-c
status=$(e2e_wait_exit $s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: logged in by name, listed, changed directory and back, two files of over 1 MB byte-exact, a missing file said so"
