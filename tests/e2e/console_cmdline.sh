#!/usr/bin/env bash
# The command line is checked before the terminal is taken over: with no
# argument, more than one, -h or --help, or a text that is no IPv4 address,
# the terminal receives the usage text (or the help, which shows the --tap
# and --nat forms too), and with --tap or --nat given wrongly one line that
# says what is wrong; and not one byte of drawing before it: no alternate
# screen, no desktop shown for an instant.
# Every byte the program writes to its terminal is recorded (tmux
# pipe-pane), so a desktop drawn and cleared again at once is caught too.
set -u
. "$(dirname "$0")/lib.sh"

usage="usage: $E2E_VELMORA <ip addr of ethernet card to share>"

# raw SESSION COMMAND...: runs the command in a terminal whose output is
# recorded from its first byte on; prints the exit status.
raw() {
  local s=$1 go=$E2E_TMP/$1.go; shift
  # The command waits (a bounded while) until the recording runs.
  e2e_start "$s" sh -c 'i=0; while [ ! -e "$0" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done; exec "$@"' \
    "$go" "$@"
  tmux pipe-pane -t "$s" -o "cat > $E2E_TMP/$s.raw"
  touch "$go"
  e2e_wait_exit "$s"
}

n=0
# refused STATUS WHAT ARGS...: Velmora with these arguments prints WHAT and
# ends with STATUS, its terminal untouched otherwise. WHAT is usage (the
# usage line alone), help (the usage line, the other forms and the keys), or
# the one line a link's form given wrongly is answered with.
refused() {
  local want=$1 what=$2 s="cl$((++n))" status bytes i line=$usage; shift 2
  [ "$what" = usage ] || [ "$what" = help ] || line=$what
  status=$(raw "$s" "$E2E_VELMORA" "$@")
  for ((i = 0; i < 20; i++)); do
    grep -qF -- "$line" "$E2E_TMP/$s.raw" 2>/dev/null && break
    sleep 0.1
  done
  bytes=$(cat -v "$E2E_TMP/$s.raw")
  [ "$status" = "$want" ] || e2e_fail "$s ($*): exit status $status, expected $want"
  grep -qF -- "$line" <<<"$bytes" || e2e_fail "$s ($*): no '$line' in '$bytes'"
  if [ "$what" = help ] || [ "$what" = usage ]; then
    grep -qF -- "$E2E_VELMORA --tap NAME" <<<"$bytes" || e2e_fail "$s ($*): the $what shows no --tap form"
    grep -qF -- "$E2E_VELMORA --nat [--forward HOSTPORT:PORT]..." <<<"$bytes" ||
      e2e_fail "$s ($*): the $what shows no --nat form"
    grep -qF -- "$E2E_VELMORA --list | --help | --version" <<<"$bytes" ||
      e2e_fail "$s ($*): the $what names no --list, --help and --version"
    # Every line fits 80 columns but for the program's own name.
    long=$(tr -d '\r' <<<"$bytes" | sed "s|$E2E_VELMORA|velmora|g" | awk 'length($0) > 80')
    [ -z "$long" ] || e2e_fail "$s ($*): lines wider than 80 columns: $long"
  fi
  if [ "$what" = help ]; then
    grep -qF "F10" <<<"$bytes" || e2e_fail "$s ($*): the help lists no keys"
  elif [ "$what" = usage ]; then
    grep -qF -- "--help tells more" <<<"$bytes" || e2e_fail "$s ($*): the usage does not point to --help"
  else
    [ "$(grep -c . <<<"$bytes")" = 1 ] || e2e_fail "$s ($*): more than one line: '$bytes'"
  fi
  # cat -v shows the escape character as ^[: any control sequence at all
  # (the alternate screen, colours, a cleared screen) shows up here.
  [[ $bytes == *'^['* ]] && e2e_fail "$s ($*): the terminal was taken over before the $what: '${bytes:0:160}...'"
  echo "ok: $* -> $what, status $status"
}

refused 1 usage
refused 1 usage not-an-address
refused 1 usage 10.10.0
refused 1 usage 10.10.0.256
refused 1 usage 10.10.0.1 10.10.0.2
refused 0 help -h
refused 0 help --help

refused 1 "--tap needs the name of a TAP device" --tap
refused 1 "--tap needs the name of a TAP device" --tap "a/b"
refused 1 "--tap needs the name of a TAP device" --tap tap0 tap1
if "$E2E_VELMORA" --nat --forward x | grep -q "this build has no user-mode NAT"; then
  refused 1 "this build has no user-mode NAT" --nat
else
  refused 1 "--forward wants HOSTPORT:PORT" --nat --forward 0:80
  refused 1 "--forward 8080:81: that host port is forwarded already" --nat --forward 8080:80 --forward 8080:81
  refused 1 "--nat takes only --forward HOSTPORT:PORT, not '10.10.0.1'" --nat 10.10.0.1
fi

# --list names the adapter the lab would share (here: whatever this host
# has), and its status says whether any can be shared.
out=$("$E2E_VELMORA" --list) && rc=0 || rc=$?
case $rc in
  0) grep -qF "Adapters that can be shared" <<<"$out" || e2e_fail "--list: status 0 without a list: $out" ;;
  1) grep -qF "nothing to share" <<<"$out" || e2e_fail "--list: status 1 without saying why: $out" ;;
  *) e2e_fail "--list: status $rc: $out" ;;
esac
echo "ok: --list -> status $rc"

echo "PASS: the command line is checked before the terminal is taken over"
