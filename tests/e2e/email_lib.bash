# Helpers for driving "E-mail" in a Velmora session of lib.sh of 34 rows
# (the compose window is 30 rows high), in the session named by $s, with
# the lab's SMTP sink storing into mail.mbox; the name's answer and the
# sending are waited for EMAIL_SEND_SECS each (default 30). Sourced after
# lib.sh by the end-to-end scripts that send mail (not named *.sh, so it is
# no test of its own).

# The E-mail menu stands right of "Velmora" in the bar: the menu key opens
# the menu used last, Right moves on until its drop-down (column 10, rows
# 2 to 4 of the screen) shows "Setup"; then Down to the item and Enter.
email_menu() {
  local item=$1 i
  e2e_keys $s F10
  for ((i = 0; i < 6; i++)); do
    sleep 0.2
    e2e_screen $s | awk 'NR == 2 && substr($0, 10, 5) == "Setup" { found = 1 } END { exit !found }' && break
    e2e_keys $s Right
  done
  ((i < 6)) || e2e_fail "the E-mail menu did not open"
  for ((i = 0; i < item; i++)); do e2e_keys $s Down; done
  e2e_keys $s Enter
}

# The status label: the compose window's last content row (screen row 32
# on 34 rows; E2E_ROWS - 2 when the window gives up body rows to fit),
# from column 16.
email_status_line() {
  local rows=${E2E_ROWS:-25} row=32
  ((rows < 33)) && row=$((rows - 1))
  e2e_screen $s | sed -n ${row}p | cut -c 18-70
}

# email_setup SERVER [KEYS]: KEYS first (to bring the focus to the sender entry);
# both entries are emptied and typed (the sender is EMAIL_SENDER, or
# me@velmora.test), then applied with Ok; the name resolves through dnsmasq.
email_setup() {
  e2e_wait_for $s "E-mail setup"
  local server=$1 i
  shift
  [ $# -gt 0 ] && e2e_keys $s "$@"
  for ((i = 0; i < 40; i++)); do e2e_keys $s BSpace; done
  e2e_keys $s -l "${EMAIL_SENDER:-me@velmora.test}"
  e2e_keys $s Tab
  for ((i = 0; i < 40; i++)); do e2e_keys $s BSpace; done
  e2e_keys $s -l "$server"
  e2e_keys $s Tab Enter
  # The compose window is behind the setup window all along: wait for the
  # setup window to go.
  for ((i = 0; i < 50; i++)); do
    e2e_screen $s | grep -qF "E-mail setup" || break
    sleep 0.1
  done
  e2e_screen $s | grep -qF "E-mail setup" && e2e_fail "the setup window did not close on Ok"
  for ((i = 0; i < ${EMAIL_SEND_SECS:-30} * 10; i++)); do
    email_status_line | grep -q "Resolving host" || break
    sleep 0.1
  done
  email_status_line | grep -q "Resolving host" && e2e_fail "$server did not resolve"
  email_status_line | grep -q "Host not found" && e2e_fail "$server was not found"
}

# email_compose_and_send SUBJECT [KEYS]: KEYS first (to bring the focus to To);
# To, Cc, Subject, three rows, then Tab to Send.
email_compose_and_send() {
  local subject=$1
  shift
  [ $# -gt 0 ] && e2e_keys $s "$@"
  e2e_keys $s -l "ann@velmora.test"
  e2e_keys $s Tab
  e2e_keys $s -l "bob@velmora.test"
  e2e_keys $s Tab
  e2e_keys $s -l "$subject"
  e2e_keys $s Tab
  e2e_keys $s -l "Hello from Velmora."
  e2e_keys $s Enter
  e2e_keys $s -l ".hidden dot"
  e2e_keys $s Enter
  e2e_keys $s -l "last row"
  e2e_keys $s Tab Enter
  e2e_wait_for $s "Mail sent" "${EMAIL_SEND_SECS:-30}"
  # Sent: the compose fields are empty again.
  e2e_screen $s | sed -n 3p | grep -qF "ann@velmora.test" && e2e_fail "To was not cleared after Mail sent"
  # The status says so until the next Send.
  email_status_line | grep -q "Mail sent" || e2e_fail "status: $(email_status_line)"
}

# The message as the sink stores it (mbox: LF line ends, the dot the client
# doubled taken away again), after its "From " line with the date: the
# envelope, the headers (Date and Message-ID as email_stored leaves them),
# the empty line, the three body rows and the sink's closing empty line.
email_expected() {
  printf 'X-Lab-Envelope-From: me@velmora.test\n'
  printf 'X-Lab-Envelope-To: ann@velmora.test, bob@velmora.test\n'
  printf 'To: ann@velmora.test\nCc: bob@velmora.test\nFrom: me@velmora.test\nSubject: %s\n' "$1"
  printf 'Date: *\nMessage-ID: *\n\n'
  printf 'Hello from Velmora.\n.hidden dot\nlast row\n'
  printf '\n'
}

# email_stored N [MBOX]: message N of the mbox (the sink's unless named)
# without its "From " line, its Date and Message-ID lines checked for their
# form and each put as "*".
email_stored() {
  awk -v n="$1" '/^From / { m++; next } m == n' "${2:-$VELMORA_LAB_RUN/mail.mbox}" |
    sed -E -e 's/^Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [-+][0-9]{4}$/Date: */' \
      -e 's/^Message-ID: <[0-9]{14}\.[0-9A-F]{8}\.[0-9]+@[^<>@ ]+>$/Message-ID: */'
}

# email_wait_stored N [MBOX]: waits until the mbox holds N messages.
email_wait_stored() {
  local n=$1 mbox=${2:-$VELMORA_LAB_RUN/mail.mbox} i
  for ((i = 0; i < 50; i++)); do
    [ "$(grep -c '^From ' "$mbox")" -ge "$n" ] && return 0
    sleep 0.1
  done
  e2e_fail "$mbox does not hold $n messages"
}

email_check_stored() {
  local n=$1 subject=$2
  email_wait_stored "$n"
  email_expected "$subject" >"$E2E_TMP/expected.$n"
  email_stored "$n" >"$E2E_TMP/stored.$n"
  # $(...) would drop the trailing empty lines: the files are compared.
  cmp -s "$E2E_TMP/expected.$n" "$E2E_TMP/stored.$n" || {
    diff "$E2E_TMP/expected.$n" "$E2E_TMP/stored.$n"
    e2e_fail "message $n as stored differs from what was typed"
  }
}
