#!/usr/bin/env bash
# In the lab: the "DHCP client" window obtains a lease from dnsmasq and shows
# "Configured." with the leased address, netmask, router and DNS server; the
# new address answers a LAN ping and the built-in one (10.10.0.11) falls
# silent.
set -u
. "$(dirname "$0")/lib.sh"
[ "$(id -u)" -eq 0 ] || e2e_skip "the lab needs root"
LAB=$E2E_SRC/lab/lab
[ -x "$LAB" ] || e2e_skip "no lab script"
# A lab of its own name, so that other lab tests may run beside it.
export VELMORA_LAB=nsdhcp
trap '"$LAB" down >/dev/null 2>&1; e2e_cleanup' EXIT
"$LAB" up 2>"$E2E_TMP/lab.log" || { cat "$E2E_TMP/lab.log"; e2e_fail "the lab did not come up"; }

# menu_choose SESSION NAME: F10, then Down to the entry of the "Velmora"
# menu (read off the drop-down) and Enter.
menu_choose() {
  local s=$1 name=$2 index
  e2e_keys "$s" F10
  e2e_wait_for "$s" "$name"
  index=$(e2e_screen "$s" | awk -v name="$name" 'NR > 1 && substr($0, 2, length(name)) == name { print NR - 2; exit }')
  [ -n "$index" ] || e2e_fail "$s: '$name' is not in the Velmora menu"
  for ((; index > 0; index--)); do e2e_keys "$s" Down; done
  e2e_keys "$s" Enter
}

# value SESSION LABEL: the address shown after the label in the window.
value() { e2e_screen "$1" | grep -o "$2  *[0-9][0-9.]*" | head -n 1 | awk '{ print $NF }'; }

lan_ping() { "$LAB" exec lan ping -n -q -c "$2" -W 2 "$1" >/dev/null 2>&1; }

# tmux starts the command with its server's environment, not ours.
e2e_start nsdhcp env VELMORA_LAB="$VELMORA_LAB" "$LAB" exec velmora "$E2E_VELMORA" 10.10.0.1
e2e_wait_for nsdhcp "Desktop"
e2e_wait_for nsdhcp "DHCP client"
lan_ping 10.10.0.11 3 || e2e_fail "10.10.0.11 does not answer before DHCP"

menu_choose nsdhcp "DHCP client"
e2e_wait_for nsdhcp "[Request address"
e2e_keys nsdhcp Enter
e2e_wait_for nsdhcp "Configured." 30

ip=$(value nsdhcp "IP address")
mask=$(value nsdhcp "Netmask")
gw=$(value nsdhcp "Gateway")
dns=$(value nsdhcp "DNS server")
echo "leased: $ip netmask $mask gateway $gw dns $dns"
[[ $ip =~ ^10\.10\.0\.1[0-9][0-9]$ ]] || e2e_fail "address '$ip' is not from the lab's range"
[ "$mask" = 255.255.255.0 ] || e2e_fail "netmask '$mask'"
[ "$gw" = 10.10.0.2 ] || e2e_fail "gateway '$gw'"
[ "$dns" = 10.10.0.2 ] || e2e_fail "DNS server '$dns'"
leases=${VELMORA_LAB_RUN:-$E2E_SRC/lab/run/$VELMORA_LAB}/dnsmasq.leases
grep -q " $ip " "$leases" || e2e_fail "dnsmasq holds no lease for $ip"

lan_ping "$ip" 3 || e2e_fail "the leased address $ip does not answer"
if lan_ping 10.10.0.11 2; then e2e_fail "the old address 10.10.0.11 still answers"; fi

e2e_keys nsdhcp C-c
status=$(e2e_wait_exit nsdhcp)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: DHCP lease $ip applied and shown"
