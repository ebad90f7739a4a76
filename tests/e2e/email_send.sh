#!/usr/bin/env bash
# In the lab: "E-mail" set up with a sender and the lab's mail server by
# name, a message with To, Cc, Subject and three body rows (one starting with
# ".") sent from the compose window, and the message the SMTP sink stored
# compared byte for byte with what was typed. Then the same through the
# lab's second server, which answers in multi-line replies.
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/email_lib.bash"
# The compose window is 30 rows high.
E2E_ROWS=34
e2e_lab_up email

s=mail
e2e_start_lab $s
e2e_wait_for $s "Desktop"

e2e_menu_choose $s "E-mail"
email_setup mail.velmora.test
email_compose_and_send "Greetings from Velmora"
email_check_stored 1 "Greetings from Velmora"

# The setup window keeps its focus on Ok, where the first setup left it:
# Tab goes round over the title and close buttons to the sender.
email_menu 0
email_setup mail2.velmora.test Tab Tab Tab
# The compose window's focus is still on Send: Tab goes on over Cancel,
# Erase and the title and close buttons to To.
email_compose_and_send "Through the second server" Tab Tab Tab Tab Tab
email_check_stored 2 "Through the second server"
# The sink logs the address each message came in at.
log=$(e2e_lab_log smtp)
[ "$(grep -c '^message from me@velmora.test .* at 192.168.0.1$' "$log")" = 1 ] || { cat "$log"; e2e_fail "first message not at 192.168.0.1"; }
[ "$(grep -c '^message from me@velmora.test .* at 192.168.0.2$' "$log")" = 1 ] || { cat "$log"; e2e_fail "second message not at 192.168.0.2"; }

e2e_keys $s C-c
status=$(e2e_wait_exit $s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: two messages sent by name, stored as typed, one through multi-line replies"
