#!/usr/bin/env bash
# In the lab: ab with 8 concurrent clients gets 10,000 front pages from
# Velmora's web server with no failure and no stall. The LAN's client ports
# are narrowed to 1000, so each is used about ten times while Velmora, which
# closes first, may still hold it in TIME-WAIT: new SYNs meet old
# connections all through the run. Afterwards the server still answers, and the front page's hit counter
# shows every request counted once.
set -u
. "$(dirname "$0")/lib.sh"
PY=/usr/bin/python3
[ -x $PY ] || e2e_skip "python3 is missing"
command -v ab >/dev/null || e2e_skip "ab (apache2-utils) is not installed"
e2e_lab_up wsload

e2e_start_webserver s

# A namespace's own setting: nothing outside the lab sees it.
e2e_lab lan sysctl -q -w net.ipv4.ip_local_port_range="50000 50999" || e2e_fail "cannot narrow the LAN's client ports"
# -s 10: a response that stalls for 10 s ends the run with an error.
timeout 240 "$E2E_LAB_SCRIPT" exec lan ab -n 10000 -c 8 -s 10 -r http://10.10.0.11/ >"$E2E_TMP/ab.out" 2>&1
ab_status=$?
grep -E "^(Complete|Failed) requests|^Requests per second|^Non-2xx" "$E2E_TMP/ab.out"
if [ $ab_status -ne 0 ] || ! grep -qE "^Complete requests: +10000$" "$E2E_TMP/ab.out" ||
  ! grep -qE "^Failed requests: +0$" "$E2E_TMP/ab.out" || grep -q "^Non-2xx" "$E2E_TMP/ab.out"; then
  tail -n 30 "$E2E_TMP/ab.out"
  e2e_fail "ab did not complete 10000 requests cleanly (status $ab_status)"
fi

e2e_lab lan curl -s -m 10 -o "$E2E_TMP/front" http://10.10.0.11/ || e2e_fail "no front page after the load"
grep -qF "Welcome to the Velmora web server!" "$E2E_TMP/front" || e2e_fail "the front page after the load is not the front page"
e2e_lab lan curl -s -m 10 -o "$E2E_TMP/files" http://10.10.0.11/files.shtml || e2e_fail "no /files.shtml after the load"
# ab's 10000 and the curl above; nothing else asked for the front page.
tr '\n' ' ' <"$E2E_TMP/files" | grep -aqE '<a href="/index.html">/index.html</a></td>[[:space:]]*<td>10001</td>' ||
  { grep -a -A1 'href="/index.html"' "$E2E_TMP/files"; e2e_fail "the front page's counter is not 10001"; }

e2e_keys s C-c
status=$(e2e_wait_exit s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: 10000 requests at concurrency 8 with no failure"
