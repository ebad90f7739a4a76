#!/usr/bin/env bash
# In the lab: the resolver, in the whole system booted on the real packet
# driver with its built-in DNS server 192.168.0.1, resolves a lab name
# through dnsmasq. The asking program is the lab test of test_netsvc.
set -u
. "$(dirname "$0")/lib.sh"
TEST_BIN=$(dirname "$E2E_VELMORA")/tests/test_netsvc
[ -x "$TEST_BIN" ] || e2e_skip "no test_netsvc beside the binary"
e2e_lab_up nsdns

name=lan.velmora.test
out=$(e2e_lab velmora env VELMORA_LAB_ADAPTER=10.10.0.1 VELMORA_LAB_NAME=$name VELMORA_LAB_EXPECT=10.10.0.2 \
  timeout 60 "$TEST_BIN" --gtest_filter='DnsLab.*' 2>"$E2E_TMP/velmora.log") || { echo "$out"; e2e_fail "the lab test failed"; }
echo "$out" | grep -q "resolved $name 10.10.0.2" || { echo "$out"; e2e_fail "no answer printed"; }
# It went through dnsmasq, which logs every query.
log=$(e2e_lab_log dnsmasq)
grep -q "query\[A\] $name from 10.10.0.11" "$log" || { tail -n 20 "$log"; e2e_fail "dnsmasq did not see the query"; }
echo "PASS: $name resolved through dnsmasq"
