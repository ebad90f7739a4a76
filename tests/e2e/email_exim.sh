#!/usr/bin/env bash
# In the lab at 80 x 25: "E-mail" sends a message with "Grüße" in its
# subject and body, a sender and a recipient given with names, to Exim and
# then to the lab's SMTP sink. Each stores it with the envelope's bare
# addresses, the fields as typed, Date and Message-ID, the subject as an
# RFC 2047 word that decodes to what was typed, the body as UTF-8 in
# exactly the typed lines. The compose window fits the 25 rows: Send and
# the status stay on the screen.
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/email_lib.bash"
E2E_ROWS=25
EMAIL_SENDER="New Comer <me@velmora.test>"
e2e_lab_up exim

subject="Grüße aus Velmora"
s=mail
e2e_start_lab $s
e2e_wait_for $s "Desktop"
e2e_menu_choose $s "E-mail"

# send SERVER [KEYS]: the server set up (KEYS first, to bring the focus to
# the sender), the message typed into the emptied compose window (after
# COMPOSE_KEYS, to bring the focus to To) and sent.
COMPOSE_KEYS=()
send() {
  email_setup "$@"
  [ ${#COMPOSE_KEYS[@]} -gt 0 ] && e2e_keys $s "${COMPOSE_KEYS[@]}"
  e2e_screen $s | sed -n 24p | grep -qF "[Send] [Cancel]" || e2e_fail "Send is not on the screen's last rows"
  e2e_keys $s -l "Ann <ann@velmora.test>"
  e2e_keys $s Tab Tab
  e2e_keys $s -l "$subject"
  e2e_keys $s Tab
  e2e_keys $s -l "Grüße an alle."
  e2e_keys $s Enter
  e2e_keys $s -l ".dot row"
  e2e_keys $s Enter
  e2e_keys $s -l "last row"
  e2e_keys $s Tab Enter
  e2e_wait_for $s "Mail sent" "${EMAIL_SEND_SECS:-30}"
}

# check MBOX ENVELOPE: the message in MBOX, parsed as a mail reader does.
check() {
  email_wait_stored 1 "$1"
  python3 - "$1" "$2" "$subject" <<'PY' || e2e_fail "the message in $1 is not as typed"
import email, email.header, email.policy, re, sys
raw = open(sys.argv[1], "rb").read()
body_start = raw.index(b"\n") + 1
msg = email.message_from_bytes(raw[body_start:], policy=email.policy.compat32)
def fail(what):
    print("FAIL:", what); print(raw.decode("utf-8", "replace")); sys.exit(1)
if sys.argv[2] not in raw.decode("utf-8", "replace"):
    fail("envelope " + sys.argv[2])
want = {"To": "Ann <ann@velmora.test>", "From": "New Comer <me@velmora.test>", "MIME-Version": "1.0",
        "Content-Type": "text/plain; charset=UTF-8", "Content-Transfer-Encoding": "8bit"}
for k, v in want.items():
    if msg[k] != v:
        fail("%s: %r" % (k, msg[k]))
if msg["Cc"] is not None:
    fail("a Cc header")
if not re.fullmatch(r"=\?UTF-8\?B\?[A-Za-z0-9+/=]+\?=", msg["Subject"]):
    fail("subject not an encoded-word: %r" % msg["Subject"])
subject = str(email.header.make_header(email.header.decode_header(msg["Subject"])))
if subject != sys.argv[3]:
    fail("subject decodes to %r" % subject)
if not re.fullmatch(r"[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [-+]\d{4}", msg["Date"] or ""):
    fail("Date %r" % msg["Date"])
if not re.fullmatch(r"<[^<>@ ]+@velmora\.test>", msg["Message-ID"] or ""):
    fail("Message-ID %r" % msg["Message-ID"])
body = msg.get_payload(decode=True)
if body.rstrip(b"\n") + b"\n" != "Grüße an alle.\n.dot row\nlast row\n".encode():
    fail("body %r" % body)
PY
}

send exim.velmora.test
check "$VELMORA_LAB_RUN/exim/mbox" "Envelope-to: ann@velmora.test"
grep -q '^Return-path: <me@velmora.test>$' "$VELMORA_LAB_RUN/exim/mbox" || e2e_fail "Exim's envelope sender"

# The setup window's focus is on Ok, the compose window's on Send: Tab goes
# round to the sender, and over Cancel, Erase, the title and [x] to To.
email_menu 0
COMPOSE_KEYS=(Tab Tab Tab Tab Tab)
send mail.velmora.test Tab Tab Tab
check "$VELMORA_LAB_RUN/mail.mbox" "X-Lab-Envelope-From: me@velmora.test"

e2e_keys $s C-c
status=$(e2e_wait_exit $s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: a message in UTF-8 stored whole and correctly encoded by Exim and the sink"
