#!/usr/bin/env bash
# In the lab: the "DHCP client" window obtains a lease from dnsmasq and shows
# "Configured." with the leased address, netmask, router and DNS server; the
# new address answers a LAN ping and the built-in one (10.10.0.11) falls
# silent.
set -u
. "$(dirname "$0")/lib.sh"
e2e_lab_up nsdhcp

# value SESSION LABEL: the address shown after the label in the window.
value() { e2e_screen "$1" | grep -o "$2  *[0-9][0-9.]*" | head -n 1 | awk '{ print $NF }'; }

e2e_start_lab nsdhcp
e2e_wait_for nsdhcp "Desktop"
e2e_wait_for nsdhcp "DHCP client"
e2e_lan_ping 10.10.0.11 3 || e2e_fail "10.10.0.11 does not answer before DHCP"

e2e_menu_choose nsdhcp "DHCP client"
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
leases=$VELMORA_LAB_RUN/dnsmasq.leases
grep -q " $ip " "$leases" || e2e_fail "dnsmasq holds no lease for $ip"

e2e_lan_ping "$ip" 3 || e2e_fail "the leased address $ip does not answer"
if e2e_lan_ping 10.10.0.11 2; then e2e_fail "the old address 10.10.0.11 still answers"; fi

e2e_keys nsdhcp C-c
status=$(e2e_wait_exit nsdhcp)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: DHCP lease $ip applied and shown"
