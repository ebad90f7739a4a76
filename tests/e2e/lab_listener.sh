#!/usr/bin/env bash
# In the lab: a TCP connection from a LAN peer reaches a program's listener
# in Velmora through the real packet driver and back. The listener is the
# lab test of test_drivers (the whole system booted on the driver, with a
# test program on port 7007 that answers each line with ten copies of it);
# the peer is a Linux socket in the LAN namespace.
set -u
. "$(dirname "$0")/lib.sh"
TEST_BIN=$(dirname "$E2E_VELMORA")/tests/test_drivers
[ -x "$TEST_BIN" ] || e2e_skip "no test_drivers beside the binary"
e2e_lab_up

e2e_lab velmora env VELMORA_LAB_ADAPTER=10.10.0.1 timeout 60 "$TEST_BIN" --gtest_filter='PktdrvLab.*' \
  >"$E2E_TMP/listener.out" 2>"$E2E_TMP/velmora.log" &
listener=$!

# Until the listener is up the SYN goes unanswered or is refused: try again,
# for at most about 30 s.
reply=$(e2e_lab lan /usr/bin/python3 - <<'EOF'
import socket, time
line = b"hello Velmora, this is the LAN\n"
deadline = time.monotonic() + 30
while True:
    try:
        s = socket.create_connection(("10.10.0.11", 7007), timeout=3)
        break
    except OSError as e:
        if time.monotonic() > deadline:
            raise SystemExit(f"never accepted: {e}")
        time.sleep(0.2)
s.settimeout(10)
s.sendall(line)
want, got = line * 10, b""
while len(got) < len(want):
    d = s.recv(4096)
    if not d:
        break
    got += d
s.close()
print("reply ok" if got == want else f"reply wrong: {got!r}")
EOF
)
client=$?
wait "$listener"
status=$?
cat "$E2E_TMP/listener.out"
echo "client: $reply"
[ $client -eq 0 ] || e2e_fail "the client failed"
[ "$reply" = "reply ok" ] || e2e_fail "the reply did not come back whole"
[ $status -eq 0 ] || e2e_fail "the listener's test failed (status $status)"
grep -q "listener heard .*hello Velmora, this is the LAN" "$E2E_TMP/listener.out" || e2e_fail "the listener did not hear the line"
echo "PASS: a LAN connection reached the listener through the packet driver"
