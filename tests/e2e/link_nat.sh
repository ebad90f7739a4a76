#!/usr/bin/env bash
# Velmora on user-mode NAT (--nat --forward 8080:80), with no capability at
# all, in a network namespace of the test's own that has only its loopback.
# A small web server listens on that loopback; Velmora's DHCP client
# configures it from the NAT (192.168.0.15/24, router 192.168.0.2, DNS
# 192.168.0.1); the browser fetches the server's page through the NAT at
# 192.168.0.2, the host's own address there; and the host fetches Velmora's
# front page through the forward on its loopback port 8080, which follows
# Velmora to its new address. A forward to a port already taken ends Velmora
# with one line and status 1, the terminal given back.
set -u
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || e2e_skip "making a network namespace needs root"
type -P setpriv >/dev/null || e2e_skip "setpriv is not installed"
type -P python3 >/dev/null || e2e_skip "python3 is not installed"
"$E2E_VELMORA" --nat --forward x 2>/dev/null | grep -q "user-mode NAT" &&
  e2e_skip "this build has no user-mode NAT"
E2E_ROWS=40
s=nat$$

ns=lnat$(($$ % 1000))
trap 'ip netns del "$ns" 2>/dev/null; e2e_cleanup' EXIT
ip netns del "$ns" 2>/dev/null
ip netns add "$ns" || e2e_fail "cannot make the namespace $ns"
ip -n "$ns" link set lo up
in_ns() { ip netns exec "$ns" "$@"; }
unprivileged=(ip netns exec "$ns" setpriv --inh-caps=-all --bounding-set=-all --)

# The host's web server, on the namespace's loopback only. Deleting the
# namespace does not end it: its pid is kept, and it is ended at exit.
www=$E2E_TMP/www
mkdir -p "$www"
printf '<html><head><title>Host page</title></head><body><p>Served by the host itself.</p></body></html>\n' \
  >"$www/index.html"
in_ns setsid python3 -m http.server 8000 --bind 127.0.0.1 --directory "$www" </dev/null >"$E2E_TMP/http.log" 2>&1 &
http_pid=$!
trap 'kill "$http_pid" 2>/dev/null; ip netns del "$ns" 2>/dev/null; e2e_cleanup' EXIT
for ((i = 0; i < 50; i++)); do
  in_ns curl -s -m 1 -o /dev/null http://127.0.0.1:8000/ && break
  sleep 0.1
done
((i < 50)) || e2e_fail "the host's web server did not start"

e2e_start $s "${unprivileged[@]}" "$E2E_VELMORA" --nat --forward 8080:80
e2e_wait_for $s "Desktop"

# value LABEL: the address shown after the label in the DHCP window.
value() { e2e_screen $s | grep -o "$1  *[0-9][0-9.]*" | head -n 1 | awk '{ print $NF }'; }
e2e_menu_choose $s "DHCP client"
e2e_wait_for $s "[Request address"
e2e_keys $s Enter
e2e_wait_for $s "Configured." 20
[ "$(value "IP address")" = 192.168.0.15 ] || e2e_fail "address '$(value "IP address")'"
[ "$(value Netmask)" = 255.255.255.0 ] || e2e_fail "netmask '$(value Netmask)'"
[ "$(value Gateway)" = 192.168.0.2 ] || e2e_fail "gateway '$(value Gateway)'"
[ "$(value "DNS server")" = 192.168.0.1 ] || e2e_fail "DNS server '$(value "DNS server")'"

e2e_menu_choose $s "Web browser"
e2e_wait_for $s "[Back]"
e2e_keys $s -l "http://192.168.0.2:8000/"
e2e_keys $s Enter
e2e_wait_for $s "Served by the host itself." 20
grep -qF '"GET / HTTP/1.0" 200' "$E2E_TMP/http.log" ||
  e2e_fail "the host's server logged no request: $(cat "$E2E_TMP/http.log")"

e2e_menu_choose $s "Web server"
e2e_wait_for $s "Latest requests"
for ((i = 0; i < 20; i++)); do
  in_ns curl -s -m 5 -o "$E2E_TMP/front.html" http://127.0.0.1:8080/ && break
  sleep 0.5
done
grep -qF "Welcome to the Velmora web server" "$E2E_TMP/front.html" 2>/dev/null ||
  e2e_fail "Velmora's front page did not come through the forward"
grep -q "nat: forwards now reach 192.168.0.15" "$E2E_TMP/velmora.log" ||
  e2e_fail "the forward did not follow the new address"

e2e_keys $s C-c
status=$(e2e_wait_exit $s)
[ "$status" = 0 ] || e2e_fail "exit status $status after Ctrl+C, expected 0"

# The host's web server holds port 8000: a forward from it is refused.
e2e_start taken "${unprivileged[@]}" "$E2E_VELMORA" --nat --forward 8000:80
status=$(e2e_wait_exit taken)
[ "$status" = 1 ] || e2e_fail "a taken port: exit status $status, expected 1"
screen=$(e2e_screen taken)
grep -qF "cannot forward host port 8000 to Velmora's port 80: the port is already taken" <<<"$screen" ||
  e2e_fail "a taken port: no clear line in: $screen"
grep -qF "Desktop" <<<"$screen" && e2e_fail "a taken port: the desktop is still on the terminal"

echo "PASS: DHCP from the NAT, the host's page in the browser, Velmora's page through the forward"
