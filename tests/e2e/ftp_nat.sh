#!/usr/bin/env bash
# "FTP client" on user-mode NAT (--nat), with no capability at all, in a
# network namespace of the test's own that has only its loopback: vsftpd
# listens on that loopback, and Velmora reaches it at 192.168.0.2, the
# host's own address on the NAT. Active mode cannot work there (the server
# cannot connect back through the NAT); passive mode, the default, does:
# the listing, into pub and up, a small and a 5 MB file byte for byte, and
# a file gone from the server since it was listed.
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/ftp_lib.bash"
[ "$(id -u)" -eq 0 ] || e2e_skip "making a network namespace needs root"
type -P setpriv >/dev/null || e2e_skip "setpriv is not installed"
[ -x /usr/sbin/vsftpd ] || e2e_skip "vsftpd is not installed"
"$E2E_VELMORA" --nat --forward x 2>/dev/null | grep -q "user-mode NAT" &&
  e2e_skip "this build has no user-mode NAT"
s=fnat$$

ns=fnat$(($$ % 1000))
ip netns del "$ns" 2>/dev/null
ip netns add "$ns" || e2e_fail "cannot make the namespace $ns"
ip -n "$ns" link set lo up
unprivileged=(ip netns exec "$ns" setpriv --inh-caps=-all --bounding-set=-all --)

# The host's FTP server, on the namespace's loopback only, serving files
# owned by root and readable by all. Deleting the namespace does not end
# it: its pid is kept, and it is ended at exit.
root=$E2E_TMP/ftp
mkdir -p "$root/pub/docs" "$E2E_TMP/empty"
echo "Hello from the host's FTP server." >"$root/pub/hello.txt"
echo "About the host." >"$root/pub/docs/about.txt"
head -c $((5 * 1024 * 1024)) /dev/urandom >"$root/pub/big.bin"
echo "going" >"$root/pub/gone.txt"
chmod -R a+rX,go-w "$root"
cat >"$E2E_TMP/vsftpd.conf" <<EOF
listen=YES
listen_address=127.0.0.1
listen_ipv6=NO
background=NO
anonymous_enable=YES
no_anon_password=YES
local_enable=NO
write_enable=NO
anon_root=$root
pasv_enable=YES
secure_chroot_dir=$E2E_TMP/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$E2E_TMP/vsftpd.log
EOF
ip netns exec "$ns" setsid /usr/sbin/vsftpd "$E2E_TMP/vsftpd.conf" </dev/null >/dev/null 2>&1 &
ftpd_pid=$!
trap 'kill "$ftpd_pid" 2>/dev/null; ip netns del "$ns" 2>/dev/null; e2e_cleanup' EXIT
for ((i = 0; i < 50; i++)); do
  ip netns exec "$ns" ss -Hltn "src 127.0.0.1:21" | grep -q . && break
  sleep 0.1
done
((i < 50)) || e2e_fail "the host's FTP server did not start"

dl=$E2E_TMP/dl
mkdir -p "$dl"
chmod 777 "$dl"
cd "$dl" || e2e_fail "no download folder"

e2e_start $s "${unprivileged[@]}" "$E2E_VELMORA" --nat
e2e_wait_for $s "Desktop"
# The address from the NAT's DHCP server first.
e2e_menu_choose $s "DHCP client"
e2e_wait_for $s "[Request address"
e2e_keys $s Enter
e2e_wait_for $s "Configured." 20

ftp_connect $s 192.168.0.2
ftp_listed $s pub
ftp_goto $s pub
e2e_keys $s Enter
ftp_listed $s docs big.bin gone.txt hello.txt
ftp_goto $s docs
e2e_keys $s Enter
ftp_listed $s about.txt
e2e_keys $s u
ftp_listed $s docs big.bin gone.txt hello.txt
for name in hello.txt big.bin; do
  ftp_start_download $s "$name"
  ftp_wait_download $s "$dl/$name" "$root/pub/$name" 90
  cmp -s "$dl/$name" "$root/pub/$name" || e2e_fail "$name differs from the server's"
done
rm -f "$root/pub/gone.txt"
ftp_start_download $s gone.txt
e2e_wait_for $s "File not found: gone.txt"
[ -e "$dl/gone.txt" ] && e2e_fail "the missing file left a local file"
grep -q '"EPSV"' "$E2E_TMP/vsftpd.log" || e2e_fail "vsftpd saw no EPSV"

e2e_keys $s C-c
status=$(e2e_wait_exit $s)
[ "$status" = 0 ] || e2e_fail "exit status $status after Ctrl+C, expected 0"
echo "PASS: passive FTP through the NAT to the host's vsftpd: listing, directories, a small and a 5 MB file byte for byte, a missing file"
