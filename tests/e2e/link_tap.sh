#!/usr/bin/env bash
# Velmora on a TAP device (--tap NAME), in a network namespace of the test's
# own: the device is made once, belonging to the user, and given the host's
# address 10.10.0.1/24; Velmora then runs with no capability at all. The
# namespace pings Velmora (10.10.0.11) through the device and fetches the
# web server's front page with curl. A device that does not exist, and one
# of another user, end Velmora with one line and status 1, the terminal
# given back.
set -u
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || e2e_skip "making a namespace and a TAP device needs root"
type -P setpriv >/dev/null || e2e_skip "setpriv is not installed"
[ -c /dev/net/tun ] || e2e_skip "this host has no /dev/net/tun"

ns=ltap$(($$ % 1000))
tap=${ns}t0
trap 'ip netns del "$ns" 2>/dev/null; e2e_cleanup' EXIT
ip netns del "$ns" 2>/dev/null
ip netns add "$ns" || e2e_fail "cannot make the namespace $ns"
ip -n "$ns" link set lo up
ip -n "$ns" tuntap add mode tap user "$(id -u)" name "$tap" || e2e_fail "cannot make the TAP device"
ip -n "$ns" tuntap add mode tap user 65534 name "${ns}t1" || e2e_fail "cannot make the second TAP device"
ip -n "$ns" addr add 10.10.0.1/24 dev "$tap"
ip -n "$ns" link set "$tap" up
in_ns() { ip netns exec "$ns" "$@"; }
# As the device's owner without any capability: what a user without root has.
unprivileged=(ip netns exec "$ns" setpriv --inh-caps=-all --bounding-set=-all --)

e2e_start tap "${unprivileged[@]}" "$E2E_VELMORA" --tap "$tap"
e2e_wait_for tap "Desktop"
for ((i = 0; i < 20; i++)); do
  in_ns ping -n -q -c 1 -W 1 10.10.0.11 >/dev/null 2>&1 && break
done
((i < 20)) || e2e_fail "Velmora does not answer ping through $tap"
in_ns ping -n -q -c 3 -i 0.2 -W 2 10.10.0.11 >/dev/null || e2e_fail "pings through $tap are lost"
grep -q "tap: $tap, ethernetaddr 02-" "$E2E_TMP/velmora.log" || e2e_fail "no locally administered address logged"

e2e_menu_choose tap "Web server"
e2e_wait_for tap "Latest requests"
for ((i = 0; i < 20; i++)); do
  in_ns curl -s -m 5 -o "$E2E_TMP/front.html" http://10.10.0.11/ && break
  sleep 0.5
done
grep -qF "Welcome to the Velmora web server" "$E2E_TMP/front.html" 2>/dev/null ||
  e2e_fail "the front page did not come through $tap"
e2e_wait_for tap "10.10.0.1: 200 /index.html"

e2e_keys tap C-c
status=$(e2e_wait_exit tap)
[ "$status" = 0 ] || e2e_fail "exit status $status after Ctrl+C, expected 0"

# refused SESSION DEVICE LINE: Velmora on DEVICE ends with status 1 and the
# line alone on the terminal it gave back.
refused() {
  local s=$1 status screen
  e2e_start "$s" "${unprivileged[@]}" "$E2E_VELMORA" --tap "$2"
  status=$(e2e_wait_exit "$s")
  [ "$status" = 1 ] || e2e_fail "--tap $2: exit status $status, expected 1"
  screen=$(e2e_screen "$s")
  grep -qF -- "$3" <<<"$screen" || e2e_fail "--tap $2: no '$3' in: $screen"
  grep -qF "Desktop" <<<"$screen" && e2e_fail "--tap $2: the desktop is still on the terminal"
  echo "ok: --tap $2 -> $3"
}
# (The terminal is 80 columns wide: the lines' starts are checked.)
refused none "${ns}x9" "no TAP device ${ns}x9: make it once with 'sudo ip tuntap add mode tap"
refused other "${ns}t1" "no right to open the TAP device ${ns}t1: it belongs to another user"

echo "PASS: ping and the front page through the TAP device $tap"
