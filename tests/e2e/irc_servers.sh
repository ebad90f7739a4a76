#!/usr/bin/env bash
# The IRC client against each of the lab's IRC server makes (ngircd,
# InspIRCd, ircd-hybrid), one Velmora run each, with lab/irc-peer on the
# LAN side holding the nick Velmora asks for: Velmora takes another nick
# and says so, joins, talks both ways, sends and receives a private
# message, lists the channels with their names, and its /quit reaches the
# peer as a QUIT. A line in UTF-8 typed in Velmora arrives at the peer byte
# for byte, and one from the peer shows as itself. The last run is at
# 80 x 25, where the window shows fewer rows of scroll-back.
set -u
. "$(dirname "$0")/lib.sh"

# UTF-8 on both sides of the terminal.
export LC_ALL=C.UTF-8
e2e_lab_up ircs

# peer_saw LOG TEXT: waits until the peer has received a line with TEXT.
peer_saw() {
  local log=$1 text=$2 i
  for ((i = 0; i < 100; i++)); do
    grep -qaF -- "$text" "$log" && return 0
    sleep 0.1
  done
  echo "--- the peer received"; cat -v "$log"
  e2e_fail "the peer did not receive '$text' within 10s"
}

# line TEXT: typed into the input line, then Enter, once the line before
# has gone (the input line is empty again).
line() {
  e2e_keys irc -l "$1"
  e2e_keys irc Enter
}

# session MAKE NAME ADDRESS ROWS: one Velmora run against the server at
# ADDRESS, in a terminal of 80 x ROWS.
session() {
  local make=$1 name=$2 addr=$3 rows=$4
  local log=$E2E_TMP/peer-$make.log in=$E2E_TMP/peer-$make.in
  : >"$log"
  mkfifo "$in"
  e2e_lab lan /usr/bin/python3 "$E2E_SRC/lab/irc-peer" "$addr" 6667 lanuser '#velmora' "$log" \
    <"$in" >"$E2E_TMP/peer-$make.err" 2>&1 &
  exec 3>"$in"
  peer_saw "$log" "JOIN"

  tmux kill-session -t irc 2>/dev/null
  rm -f "$E2E_TMP/irc.status"
  e2e_start irc env LC_ALL=C.UTF-8 LANG=C.UTF-8 VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN" \
    "$E2E_LAB_SCRIPT" exec velmora "$E2E_VELMORA" 10.10.0.1
  tmux resize-window -t irc -x 80 -y "$rows"
  e2e_wait_for irc "Desktop"
  e2e_menu_choose irc "IRC client"
  e2e_wait_for irc "IRC nickname:"
  e2e_keys irc -l "$name"
  e2e_keys irc Tab
  e2e_keys irc -l "lanuser"
  e2e_keys irc Tab Enter
  e2e_wait_for irc "IRC - lanuser_" 20
  # Registered: the end of the MOTD, the last line of every make's welcome.
  e2e_wait_for irc ":End of " 10
  if ((rows < 34)); then
    # The server's welcome has pushed the line about the nick out of the
    # rows shown: Page Up brings it back.
    e2e_keys irc PPage
    e2e_wait_for irc "Nick lanuser is in use; trying lanuser_" 10
    e2e_keys irc NPage
    e2e_wait_for irc ":End of " 10
  else
    e2e_wait_for irc "Nick lanuser is in use; trying lanuser_" 10
  fi

  line "/join #velmora"
  e2e_wait_for irc "IRC - lanuser_ on #velmora" 10
  peer_saw "$log" ":lanuser_!"
  # The input line is on the screen, whatever its height.
  e2e_keys irc -l "typed"
  e2e_wait_for irc "|>typed"
  e2e_keys irc BSpace BSpace BSpace BSpace BSpace
  line "hello from velmora"
  peer_saw "$log" "PRIVMSG #velmora :hello from velmora"
  echo "say hi velmora" >&3
  e2e_wait_for irc "lanuser:hi velmora"
  line "Grüße – ✓ 日本"
  peer_saw "$log" "PRIVMSG #velmora :Grüße – ✓ 日本"
  echo "say Energía – ✓" >&3
  e2e_wait_for irc "lanuser:Energía – ✓"

  echo "msg lanuser_ just between us" >&3
  e2e_wait_for irc "*lanuser* just between us"
  line "/msg lanuser psst"
  peer_saw "$log" "PRIVMSG lanuser :psst"

  line "/list"
  e2e_wait_for irc "#velmora 2" 10

  line "/quit"
  peer_saw "$log" "QUIT"
  grep -aF "lanuser_!" "$log" | grep -qaF "QUIT" || e2e_fail "$make: the peer saw no QUIT from Velmora"
  echo quit >&3
  exec 3>&-
  e2e_wait_gone irc "IRC - lanuser_" 10
  e2e_keys irc C-c
  status=$(e2e_wait_exit irc)
  [ "$status" = 0 ] || e2e_fail "$make: exit status $status, expected 0"
}

session ngircd irc.velmora.test 192.168.0.1 34
session inspircd inspircd.velmora.test 192.168.0.16 34
# At 80 x 25 the window is shorter than its 31 rows: the newest lines and
# the input line must stay on the screen for all of the above to be seen.
session hybrid hybrid.velmora.test 192.168.0.17 25
echo "PASS: IRC against ngircd, InspIRCd and ircd-hybrid: nick taken, join, talk, private messages, list, quit"
