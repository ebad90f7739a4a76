# Shared helpers for the end-to-end scripts: run Velmora in a detached tmux
# session of a fixed size, type at it and read its screen. Sourced, not run.
#
# Every wait is bounded; a script that fails leaves no session behind.

E2E_VELMORA=${1:?velmora binary}
E2E_SRC=${2:?source folder}
E2E_TMP=$(mktemp -d)
E2E_SESSIONS=()
E2E_LAB_SCRIPT=$E2E_SRC/lab/lab
E2E_LAB_UP=0

# Every script has a tmux server of its own: session names are a server's,
# and scripts of other runs on the same machine use the same ones ("s").
E2E_TMUX=velmora-e2e-$$
tmux() { command tmux -L "$E2E_TMUX" "$@"; }

e2e_cleanup() {
  for s in "${E2E_SESSIONS[@]}"; do tmux kill-session -t "$s" 2>/dev/null || true; done
  tmux kill-server 2>/dev/null || true
  ((E2E_LAB_UP)) && "$E2E_LAB_SCRIPT" down >/dev/null 2>&1
  E2E_LAB_UP=0
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

e2e_skip() { echo "SKIP: $*"; exit 77; }
e2e_fail() {
  echo "FAIL: $*"
  for s in "${E2E_SESSIONS[@]}"; do
    echo "--- screen of $s"; tmux capture-pane -p -t "$s" 2>/dev/null || true
  done
  [ -f "$E2E_TMP/velmora.log" ] && { echo "--- debug log"; tail -n 40 "$E2E_TMP/velmora.log"; }
  exit 1
}

type -P tmux >/dev/null || e2e_skip "tmux is not installed"

# e2e_start SESSION COMMAND...: runs the command in a new session of 80
# columns and E2E_ROWS rows (25 unless set); its exit status lands in
# $E2E_TMP/SESSION.status, its standard error in $E2E_TMP/velmora.log.
e2e_start() {
  local s=$1; shift
  E2E_SESSIONS+=("$s")
  local cmd
  printf -v cmd '%q ' "$@"
  tmux new-session -d -s "$s" -x 80 -y "${E2E_ROWS:-25}" \
    "TERM=xterm-256color $cmd 2>$E2E_TMP/velmora.log; echo \$? > $E2E_TMP/$s.status; sleep 30"
}

e2e_screen() { tmux capture-pane -p -t "$1"; }

# e2e_wait_for SESSION TEXT [SECONDS]: waits until TEXT is on the screen.
e2e_wait_for() {
  local s=$1 text=$2 secs=${3:-10} i
  for ((i = 0; i < secs * 10; i++)); do
    e2e_screen "$s" | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  e2e_fail "'$text' did not appear on $s within ${secs}s"
}

# e2e_wait_gone SESSION TEXT [SECONDS]: waits until TEXT has left the screen.
e2e_wait_gone() {
  local s=$1 text=$2 secs=${3:-10} i
  for ((i = 0; i < secs * 10; i++)); do
    e2e_screen "$s" | grep -qF -- "$text" || return 0
    sleep 0.1
  done
  e2e_fail "'$text' was still on $s after ${secs}s"
}

# e2e_wait_exit SESSION [SECONDS]: waits for the program to end; prints its status.
e2e_wait_exit() {
  local s=$1 secs=${2:-10} i
  for ((i = 0; i < secs * 10; i++)); do
    [ -s "$E2E_TMP/$s.status" ] && { cat "$E2E_TMP/$s.status"; return 0; }
    sleep 0.1
  done
  e2e_fail "$s did not exit within ${secs}s"
}

e2e_keys() { local s=$1; shift; tmux send-keys -t "$s" "$@"; }

# e2e_menu_choose SESSION NAME: F10, then Down to NAME in the "Velmora" menu
# and Enter. The entries are read off the drop-down (rows 1.., from column 1),
# since where an entry sits depends on the programs registered before it.
e2e_menu_choose() {
  local s=$1 name=$2 index i
  e2e_keys "$s" F10
  # The name may stand on the desktop already (an icon's title): wait for
  # the drop-down's own entry.
  for ((i = 0; i < 100; i++)); do
    index=$(e2e_screen "$s" | awk -v name="$name" 'NR > 1 && substr($0, 2, length(name)) == name { print NR - 2; exit }')
    [ -n "$index" ] && break
    sleep 0.1
  done
  [ -n "$index" ] || e2e_fail "$s: '$name' is not in the Velmora menu"
  for ((; index > 0; index--)); do e2e_keys "$s" Down; done
  e2e_keys "$s" Enter
}

# e2e_lan_ping ADDRESS COUNT: true when a LAN peer's ping gets an answer.
e2e_lan_ping() { e2e_lab lan ping -n -q -c "$2" -W 2 "$1" >/dev/null 2>&1; }

# The lab (lab/lab): Velmora on a virtual LAN of real Linux peers. It needs
# root; without it the script is skipped.
#
# e2e_lab_up [NAME]: brings up a lab of the script's own, with its run
# folder in $E2E_TMP/lab; it is taken down at exit. Once per script; later
# calls do nothing. The lab's name is NAME's first letters and three digits
# of the script's pid (default "e" and the digits), so the same script run
# twice side by side (two checkouts on one machine) does not take down the
# other's lab.
e2e_lab_up() {
  ((E2E_LAB_UP)) && return 0
  [ "$(id -u)" -eq 0 ] || e2e_skip "the lab needs root"
  [ -x "$E2E_LAB_SCRIPT" ] || e2e_skip "no executable lab script at $E2E_LAB_SCRIPT"
  local base=${1:-e}
  # Five digits of the pid: the end-to-end tests run several at a time, and
  # two labs of one name would take each other's namespaces.
  VELMORA_LAB=$(printf '%s%05d' "${base:0:3}" $(($$ % 100000)))
  export VELMORA_LAB
  export VELMORA_LAB_RUN=$E2E_TMP/lab
  E2E_LAB_UP=1
  "$E2E_LAB_SCRIPT" up 2>"$E2E_TMP/lab-up.log" || { cat "$E2E_TMP/lab-up.log"; e2e_fail "the lab did not come up"; }
}

# e2e_lab velmora|lan COMMAND...: runs the command in one of the lab's
# namespaces.
e2e_lab() { "$E2E_LAB_SCRIPT" exec "$@"; }

# e2e_lab_log NAME: the path of a server's log in the lab's run folder
# (dnsmasq, lighttpd, smtp, ngircd, vsftpd, telnetd; mail.mbox is there too).
e2e_lab_log() { echo "$VELMORA_LAB_RUN/$1.log"; }

# e2e_start_lab SESSION [VELMORA ARGS...]: like e2e_start, with Velmora run in
# the lab's Velmora namespace on the real packet driver; the argument is
# 10.10.0.1, the address of the adapter it shares, unless others are given.
# Brings the lab up first if this script has none yet.
e2e_start_lab() {
  local s=$1; shift
  e2e_lab_up
  [ $# -gt 0 ] || set -- 10.10.0.1
  # tmux starts the command with its server's environment, not ours.
  e2e_start "$s" env VELMORA_LAB="$VELMORA_LAB" VELMORA_LAB_RUN="$VELMORA_LAB_RUN" \
    "$E2E_LAB_SCRIPT" exec velmora "$E2E_VELMORA" "$@"
}

# e2e_start_webserver SESSION: Velmora in the lab with "Web server" started
# from the menu, answering from the LAN. The first frames also wait for ARP,
# so the LAN tries a few times; /upload.html is counted by no status page,
# so the probe leaves the counters the pages show as they were.
e2e_start_webserver() {
  local s=$1 i
  e2e_start_lab "$s"
  e2e_wait_for "$s" "Desktop"
  e2e_menu_choose "$s" "Web server"
  e2e_wait_for "$s" "Latest requests"
  for ((i = 0; i < 20; i++)); do
    e2e_lab lan curl -s -m 5 -o /dev/null "http://10.10.0.11/upload.html" && return 0
    sleep 0.5
  done
  e2e_fail "the web server does not answer"
}
