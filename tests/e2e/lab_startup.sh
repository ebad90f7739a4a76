#!/usr/bin/env bash
# Starting Velmora: --help and --version answer on standard output; a
# missing or unusable address ends it with its message, the terminal given
# back and exit status 1. The cases that need a namespace of their own (an
# address no device has, a loopback address, no permission for raw access)
# run only as root, in the lab.
set -u
. "$(dirname "$0")/lib.sh"

usage="usage: $E2E_VELMORA <ip addr of ethernet card to share>"

out=$("$E2E_VELMORA" --help) || e2e_fail "--help: exit status $?"
[ "$(echo "$out" | head -n 1)" = "$usage" ] || e2e_fail "--help: first line is '$(echo "$out" | head -n 1)'"
echo "$out" | grep -q "F10" || e2e_fail "--help: no keys"
out=$("$E2E_VELMORA" --version) || e2e_fail "--version: exit status $?"
[[ $out =~ ^Velmora\ [0-9]+\.[0-9]+\.[0-9]+(-g[0-9a-f]{7})?$ ]] || e2e_fail "--version printed '$out'"

# fails SESSION MESSAGE COMMAND...: the command, run in a terminal, ends with
# status 1 and MESSAGE as a line of its own after the terminal was given
# back (wrapped lines joined).
n=0
fails() {
  local message=$1 s="su$((++n))" status; shift
  e2e_start "$s" "$@"
  status=$(e2e_wait_exit "$s")
  [ "$status" = 1 ] || e2e_fail "$s ($*): exit status $status, expected 1"
  tmux capture-pane -p -J -t "$s" | sed 's/ *$//' | grep -qFx -- "$message" ||
    e2e_fail "$s ($*): no line '$message'"
  [ "$(tmux display -p -t "$s" '#{alternate_on}')" = 0 ] || e2e_fail "$s: the terminal was not given back"
  echo "ok: $* -> $message"
}

fails "$usage" "$E2E_VELMORA"
fails "$usage" "$E2E_VELMORA" not-an-address
fails "$usage" "$E2E_VELMORA" 10.10.0

[ "$(id -u)" -eq 0 ] || e2e_skip "the cases in the lab need root (those without it passed)"
e2e_lab_up
in_lab=("$E2E_LAB_SCRIPT" exec velmora)
run_env=(env VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN")

fails "no interface found with ip addr specified on cmdline" "${run_env[@]}" "${in_lab[@]}" "$E2E_VELMORA" 10.10.0.99
# The start-up trace on the debug log names every device and address seen.
for line in "wpcap_init: cmdline address: 10.10.0.99" "init_pcap: found interface: $VELMORA_LAB-v0" \
  "init_pcap:    with address: 10.10.0.1"; do
  grep -qFx -- "$line" "$E2E_TMP/velmora.log" || e2e_fail "no debug line '$line'"
done

fails "ip addr specified on cmdline does not belong to an ethernet card" \
  "${run_env[@]}" "${in_lab[@]}" "$E2E_VELMORA" 127.0.0.1

# Without root or the capabilities, opening the adapter is refused and the
# message says how to get the right.
fails "no permission to capture on $VELMORA_LAB-v0: run it as root, or give it raw network access with 'sudo setcap cap_net_raw,cap_net_admin+ep $E2E_VELMORA'" \
  "${run_env[@]}" "${in_lab[@]}" setpriv --reuid=65534 --regid=65534 --clear-groups "$E2E_VELMORA" 10.10.0.1

echo "PASS: --help, --version and the start-up errors"
