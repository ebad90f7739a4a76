#!/usr/bin/env bash
# In the lab, Velmora on the real packet driver is a host of its own on the
# LAN: ARP is answered for 10.10.0.11 with the shared adapter's address and
# for no other address, a LAN peer's ping comes back with its data, and a
# TCP connection to a port nobody listens on is refused at once.
set -u
. "$(dirname "$0")/lib.sh"

e2e_start_lab st
e2e_wait_for st "Desktop"
mac=$(e2e_lab velmora sh -c 'cat /sys/class/net/*-v0/address')
[ -n "$mac" ] || e2e_fail "no address of the shared adapter"

# One ARP request per address from the LAN, and every reply to it within a
# second: Velmora answers for its own address only, and the Linux host
# behind the same adapter (10.10.0.1) answers for its own, so one reply each.
arp=$(e2e_lab lan /usr/bin/python3 - 10.10.0.11 10.10.0.1 10.10.0.12 <<'EOF'
import os, socket, struct, sys, time
ifname = next(n for n in os.listdir("/sys/class/net") if n != "lo")
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
s.bind((ifname, 0x0806))
mac = s.getsockname()[4]
sip = socket.inet_aton("10.10.0.2")
for target in sys.argv[1:]:
    tip = socket.inet_aton(target)
    s.send(b"\xff" * 6 + mac + b"\x08\x06" + struct.pack("!HHBBH", 1, 0x0800, 6, 4, 1)
           + mac + sip + b"\0" * 6 + tip)
    replies, end = [], time.monotonic() + 1.0
    while (left := end - time.monotonic()) > 0:
        s.settimeout(left)
        try:
            f = s.recv(128)
        except socket.timeout:
            break
        if len(f) >= 42 and f[20:22] == b"\0\2" and f[28:32] == tip and f[38:42] == sip:
            replies.append(f[22:28].hex(":"))
    print(target, " ".join(replies) or "-")
EOF
) || e2e_fail "the ARP probe failed"
echo "$arp"
want="10.10.0.11 $mac
10.10.0.1 $mac
10.10.0.12 -"
[ "$arp" = "$want" ] || e2e_fail "ARP replies, expected:
$want"

# Velmora learned the LAN peer from its request, so no reply waits for ARP.
ping=$(e2e_lab lan ping -n -c 3 -i 0.2 -W 2 -s 300 -p 5aa5c33c 10.10.0.11) || { echo "$ping"; e2e_fail "no ping reply"; }
echo "$ping" | tail -n 2
echo "$ping" | grep -q " 3 received" || e2e_fail "not every ping was answered"
# ping checks every reply's data against what it sent.
echo "$ping" | grep -Eq "wrong data|DUP!" && e2e_fail "a reply came back changed or twice"

# A refusal is the answer to the first SYN: no SYN is sent again.
tcp=$(e2e_lab lan /usr/bin/python3 - <<'EOF'
import socket
def retransmitted():
    rows = [line.split() for line in open("/proc/net/snmp") if line.startswith("Tcp:")]
    return int(rows[1][rows[0].index("RetransSegs")])
before = retransmitted()
s = socket.socket()
s.settimeout(10)
try:
    s.connect(("10.10.0.11", 9))
    result = "connected"
except ConnectionRefusedError:
    result = "refused"
except OSError as e:
    result = type(e).__name__
print(result, "after", retransmitted() - before, "retransmissions")
EOF
)
echo "$tcp"
[ "$tcp" = "refused after 0 retransmissions" ] || e2e_fail "a closed port was not refused at once"

e2e_keys st C-c
status=$(e2e_wait_exit st)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: ARP for 10.10.0.11 only, ping answered with its data, closed port refused at once"
