#!/usr/bin/env bash
# The IRC client in a real terminal, in the lab, against ngircd: connected
# by name to irc.velmora.test, it joins #velmora, where a second client on
# the LAN side (lab/irc-peer) sits; messages and actions go both ways, the
# peer's CTCP VERSION query is answered, the connection outlives several
# of the server's PINGs, /list and /part are answered, and /quit closes
# the connection and the program.
set -u
. "$(dirname "$0")/lib.sh"
e2e_lab_up irc

peer_log=$E2E_TMP/irc-peer.log
peer_in=$E2E_TMP/irc-peer.in
: >"$peer_log"
mkfifo "$peer_in"
e2e_lab lan /usr/bin/python3 "$E2E_SRC/lab/irc-peer" 127.0.0.1 6667 lanuser '#velmora' "$peer_log" \
  <"$peer_in" >"$E2E_TMP/irc-peer.err" 2>&1 &
exec 3>"$peer_in"

# peer COMMAND: one line to the peer (say, act, ctcp, quit).
peer() { echo "$*" >&3; }

# peer_saw TEXT [SECONDS]: waits until the peer has received a line with TEXT.
peer_saw() {
  local text=$1 secs=${2:-10} i
  for ((i = 0; i < secs * 10; i++)); do
    grep -qaF -- "$text" "$peer_log" && return 0
    sleep 0.1
  done
  echo "--- the peer received"; cat -v "$peer_log"
  e2e_fail "the peer did not receive '$text' within ${secs}s"
}

# Velmora's connection as the server sees it: ss's line of counters.
irc_counters() {
  e2e_lab lan ss -Htin state established dst 10.10.0.11 '( sport = :6667 )' | grep -o 'data_segs_out:[0-9]* data_segs_in:[0-9]*'
}
counter() { sed -n "s/.*$1:\([0-9]*\).*/\1/p"; }

# line TEXT: typed into the input line, then Enter. The input line keeps
# the text until the command has been sent (the protocol empties it then),
# and what is typed meanwhile would join it: the next line waits for that.
line() {
  e2e_keys irc -l "$1"
  e2e_keys irc Enter
  [ "$1" = /quit ] && return 0
  local i
  for ((i = 0; i < 100; i++)); do
    e2e_screen irc | sed -n 33p | grep -qE '^\|> +<\|$' && return 0
    sleep 0.1
  done
  e2e_fail "the input line still holds '$1'"
}

peer_saw "JOIN :#velmora"

# The main window is 78 x 31 inside its frame, below the menu bar.
e2e_start_lab irc
tmux resize-window -t irc -x 80 -y 34
e2e_wait_for irc "Desktop"
e2e_menu_choose irc "IRC client"
e2e_wait_for irc "IRC nickname:"
e2e_keys irc -l "irc.velmora.test"
e2e_keys irc Tab
e2e_keys irc -l "velmora"
e2e_keys irc Tab Enter
e2e_wait_for irc "irc.velmora.test:connected" 20
e2e_wait_for irc "irc.velmora.test:Welcome to the Internet Relay Network velmora"
e2e_wait_for irc "irc.velmora.test:End of MOTD command"

line "/join #velmora"
e2e_wait_for irc "Join:#velmora"
e2e_wait_for irc "Joined channel:velmora"
e2e_wait_for irc "irc.velmora.test:#velmora End of NAMES list"
peer_saw ":velmora!~velmora@"

line "hello from velmora"
e2e_wait_for irc "velmora:hello from velmora"
peer_saw "PRIVMSG #velmora :hello from velmora"
peer say hi velmora
e2e_wait_for irc "lanuser:hi velmora"

line "/me waves"
e2e_wait_for irc "* velmora waves"
peer_saw $'PRIVMSG #velmora :\001ACTION waves\001'
peer act dances
e2e_wait_for irc "* lanuser dances"

peer ctcp velmora VERSION
peer_saw $'NOTICE lanuser :\001VERSION Velmora 1.2 linux\001'

# Idle, Velmora is pinged every few seconds: three PINGs out, three PONGs
# in, and the connection still there for messages both ways.
before=$(irc_counters) || e2e_fail "no connection from Velmora at the server"
out0=$(counter data_segs_out <<<"$before")
in0=$(counter data_segs_in <<<"$before")
pings=0
for ((i = 0; i < 300 && pings < 3; i++)); do
  sleep 0.1
  now=$(irc_counters) || e2e_fail "the server dropped Velmora's connection while it was idle"
  out=$(counter data_segs_out <<<"$now")
  in=$(counter data_segs_in <<<"$now")
  pings=$((out - out0 < in - in0 ? out - out0 : in - in0))
done
((pings >= 3)) || e2e_fail "only $pings PINGs answered in 30 s ($before; $now)"
peer say still here
e2e_wait_for irc "lanuser:still here"
line "and so am I"
peer_saw "PRIVMSG #velmora :and so am I"

line "/list"
e2e_wait_for irc "Channel list:"
e2e_wait_for irc "irc.velmora.test:End of LIST"

line "/part"
e2e_wait_for irc "Leaving channel:"
e2e_wait_for irc "Left channel:velmora"
peer_saw "PART #velmora"

line "/quit"
e2e_wait_gone irc "Left channel:velmora"
for ((i = 0; i < 50; i++)); do
  irc_counters >/dev/null || break
  sleep 0.1
done
irc_counters >/dev/null && e2e_fail "the connection is still open after /quit"
peer quit
echo "PASS: IRC chat by name with a LAN client through ngircd: messages, actions, VERSION, PINGs, list, part, quit"
