#!/usr/bin/env bash
# In the lab: more clients at once than the web server has records. ab at
# concurrency 16 and then 64 gets front pages with no failure: connections
# beyond the eight records wait for one instead of being reset. Afterwards a
# single client is still served at once.
set -u
. "$(dirname "$0")/lib.sh"
command -v ab >/dev/null || e2e_skip "ab (apache2-utils) is not installed"
e2e_lab_up wscrowd

e2e_start_webserver s

# ab -s 20: a request that stalls for 20 s ends the run with an error.
for c in 16 64; do
  timeout 200 "$E2E_LAB_SCRIPT" exec lan ab -n 2000 -c "$c" -s 20 http://10.10.0.11/ >"$E2E_TMP/ab-$c.out" 2>&1
  ab_status=$?
  grep -E "^(Complete|Failed) requests|^Requests per second" "$E2E_TMP/ab-$c.out"
  if [ $ab_status -ne 0 ] || ! grep -qE "^Complete requests: +2000$" "$E2E_TMP/ab-$c.out" ||
    ! grep -qE "^Failed requests: +0$" "$E2E_TMP/ab-$c.out" || grep -q "^Non-2xx" "$E2E_TMP/ab-$c.out"; then
    tail -n 30 "$E2E_TMP/ab-$c.out"
    e2e_fail "ab at concurrency $c did not complete 2000 requests cleanly (status $ab_status)"
  fi
done

e2e_lab lan curl -s -m 3 -o "$E2E_TMP/front" http://10.10.0.11/ || e2e_fail "no front page after the crowd"
grep -qF "Welcome to the Velmora web server!" "$E2E_TMP/front" || e2e_fail "the front page after the crowd is not the front page"

e2e_keys s C-c
status=$(e2e_wait_exit s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: 2000 requests at concurrency 16 and at 64 with no failure"
