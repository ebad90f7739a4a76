#!/usr/bin/env bash
# In the lab: "Web server", started from the Velmora menu, answers curl on
# the LAN. The front page and its query form, 404s typed by the asked name,
# the three status pages (this very connection's row, process rows with
# offsets in place of addresses, hit counters after a known sequence),
# HEAD, POST and a path without "/" closed with no byte, and the window's
# log of exactly the requests served, with a Referer line.
set -u
. "$(dirname "$0")/lib.sh"
PY=/usr/bin/python3
[ -x $PY ] || e2e_skip "python3 is missing"
e2e_lab_up wspages

e2e_start_webserver s

# get NAME PATH [CURL ARGS...]: the whole response (header block and body,
# as received) into $E2E_TMP/NAME.
get() {
  local name=$1 path=$2; shift 2
  e2e_lab lan curl -s -i --http1.0 -m 10 "$@" -o "$E2E_TMP/$name" "http://10.10.0.11$path" ||
    e2e_fail "curl $path failed (status $?)"
}

# check FILE STATUS TYPE ZEROS: the exact header block of the server (no
# Content-length: the body ends with the connection), a body that ends with
# a zero byte and holds ZEROS of them (a script page also carries the zero
# of each file it includes).
check() {
  $PY - "$@" <<'EOF' || e2e_fail "response $(basename "$1")"
import sys
path, status, ctype, zeros = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
data = open(path, "rb").read()
head, sep, body = data.partition(b"\r\n\r\n")
if not sep:
    sys.exit(f"no end of the header block in {data[:200]!r}")
lines = head.decode("latin-1").split("\r\n")
if (len(lines) != 4 or lines[0] != "HTTP/1.0 " + status or not lines[1].startswith("Server: Velmora/1.2 ")
        or lines[2] != "Connection: close" or lines[3] != "Content-type: " + ctype):
    sys.exit(f"header block {lines!r}")
n = body.count(b"\0")
if not body.endswith(b"\0") or n != zeros:
    sys.exit(f"body has {n} zero bytes (want {zeros}, the last at the end): ...{body[-40:]!r}")
EOF
}
body() { $PY -c 'import sys; sys.stdout.buffer.write(open(sys.argv[1], "rb").read().partition(b"\r\n\r\n")[2])' "$1"; }

get front /
check "$E2E_TMP/front" "200 OK" text/html 1
grep -qF "Welcome to the Velmora web server!" "$E2E_TMP/front" || e2e_fail "/ is not the front page"
grep -qF "/style.css" "$E2E_TMP/front" || e2e_fail "the front page links no style sheet"
get query "/index.html?x=1"
check "$E2E_TMP/query" "200 OK" text/html 1
cmp -s <(body "$E2E_TMP/front") <(body "$E2E_TMP/query") || e2e_fail "/index.html?x=1 is not the front page"

get missing /missing
check "$E2E_TMP/missing" "404 Not found" text/html 1
printf '%s\0' '<html>
  <body bgcolor="white">
    <center>
      <h1>404 - file not found</h1>
      <h3>Go <a href="/">here</a> instead.</h3>
    </center>
  </body>
</html>' >"$E2E_TMP/404.want"
cmp -s <(body "$E2E_TMP/missing") "$E2E_TMP/404.want" || e2e_fail "/missing did not get the 404 page"
get missing_png /missing.png
check "$E2E_TMP/missing_png" "404 Not found" text/html 1
cmp -s <(body "$E2E_TMP/missing_png") "$E2E_TMP/404.want" || e2e_fail "/missing.png did not get the 404 page"

# This connection's own row, found by the client port curl is told to use.
port=$((40000 + $$ % 20000))
get tcp /tcp.shtml --local-port "$port"
check "$E2E_TMP/tcp" "200 OK" text/html 2
grep -qF "<h1>Current connections</h1>" "$E2E_TMP/tcp" || e2e_fail "/tcp.shtml lost its heading"
grep -qE "<tr><td>80</td><td>10\.10\.0\.2:$port</td><td>ESTABLISHED</td><td>[0-9]+</td><td>[0-9]+</td><td>[ *] [ !]</td></tr>" \
  "$E2E_TMP/tcp" || { cat -v "$E2E_TMP/tcp"; e2e_fail "no ESTABLISHED row for 10.10.0.2:$port on port 80"; }

get procs /processes.shtml
check "$E2E_TMP/procs" "200 OK" text/html 2
$PY - "$E2E_TMP/procs" <<'EOF' || { cat -v "$E2E_TMP/procs"; e2e_fail "/processes.shtml rows"; }
import re, sys
page = open(sys.argv[1], "rb").read().decode("latin-1")
rows = re.findall(r'<tr align="center"><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td>'
                  r'<td>(.*?)</td><td>(.*?)</td><td>(.*?)</td></tr>\r\n', page)
names = [r[1] for r in rows]
for want in ("TCP/IP stack", "VWT Velmora GUI", "Filesystem", "Web server"):
    if want not in names:
        sys.exit(f"no row for {want!r} in {names!r}")
ids = [r[0] for r in rows]
if len(set(ids)) != len(ids) or not all(re.fullmatch(r" {0,2}\d{1,3}", i) and len(i) == 3 for i in ids):
    sys.exit(f"ids {ids!r}")
for r in rows:
    if r[2] != "0x7f":
        sys.exit(f"priority of {r[1]!r}: {r[2]!r}")
    # Offsets from a base inside the program, never an absolute address.
    for cell in r[3:]:
        if not re.fullmatch(r"[0-9A-F]{8}", cell):
            sys.exit(f"handler column of {r[1]!r}: {cell!r}")
EOF

# Refused requests: no byte back, and the connection closed (a FIN, not a
# reset, and not left to time out). Raw sockets, since curl would not send these as asked.
e2e_lab lan $PY - <<'EOF' || e2e_fail "a refused request got an answer"
import socket, sys
bad = 0
for req in (b"HEAD / HTTP/1.0\r\n\r\n",
            b"POST /upload.html HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello",
            b"GET index.html HTTP/1.0\r\n\r\n"):
    s = socket.create_connection(("10.10.0.11", 80), timeout=10)
    s.sendall(req)
    got = b""
    try:
        while True:
            d = s.recv(4096)
            if not d:
                break
            got += d
    except socket.timeout:
        print(f"{req[:20]!r}: still open after 10 s")
        bad += 1
    except ConnectionResetError:
        print(f"{req[:20]!r}: reset, not closed")
        bad += 1
    if got:
        print(f"{req[:20]!r}: got {got[:80]!r}")
        bad += 1
    s.close()
sys.exit(bad)
EOF

# Hits so far: / and /index.html?x=1 on the front page, /missing and
# /missing.png on the 404 page, one each for the two status pages; the
# refused requests looked nothing up, and this page counts itself first.
get files /files.shtml
check "$E2E_TMP/files" "200 OK" text/html 2
$PY - "$E2E_TMP/files" <<'EOF' || { cat -v "$E2E_TMP/files"; e2e_fail "/files.shtml counters"; }
import re, sys
page = open(sys.argv[1], "rb").read().decode("latin-1")
want = {"/index.html": 2, "/files.shtml": 1, "/tcp.shtml": 1, "/processes.shtml": 1,
        "/style.css": 0, "/404.html": 2, "/img/screenshot.png": 0}
got = dict(re.findall(r'<a href="([^"]+)">[^<]+</a></td>\s*<td>([^<]*)</td>', page))
for name, n in want.items():
    if got.get(name) != f"{n:5d}":
        sys.exit(f"{name}: {got.get(name)!r}, want {n:5d}")
EOF

get referred / -e http://lan.velmora.test/from
check "$E2E_TMP/referred" "200 OK" text/html 1

# The log: every request served and nothing else, oldest first, with the
# default name for "/" and the Referer line after its request. Read off the
# 16 rows below "Latest requests", 38 columns from where it starts.
want="10.10.0.2: 200 /upload.html
10.10.0.2: 200 /index.html
10.10.0.2: 200 /index.html?x=1
10.10.0.2: 404 /missing
10.10.0.2: 404 /missing.png
10.10.0.2: 200 /tcp.shtml
10.10.0.2: 200 /processes.shtml
10.10.0.2: 200 /files.shtml
10.10.0.2: 200 /index.html
http://lan.velmora.test/from"
for ((i = 0; i < 30; i++)); do
  e2e_screen s >"$E2E_TMP/screen"
  log=$($PY - "$E2E_TMP/screen" <<'EOF'
import sys
rows = open(sys.argv[1], encoding="utf-8", errors="replace").read().split("\n")
top = next((i for i, r in enumerate(rows) if "Latest requests" in r), None)
if top is not None:
    col = rows[top].index("Latest requests")
    lines = [r[col:col + 38].rstrip() for r in rows[top + 1:top + 17]]
    print("\n".join(l for l in lines if l))
EOF
)
  [ "$log" = "$want" ] && break
  sleep 0.1
done
[ "$log" = "$want" ] || { printf 'log:\n%s\nwanted:\n%s\n' "$log" "$want"; e2e_fail "the window's log"; }

e2e_keys s C-c
status=$(e2e_wait_exit s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: the web server's pages, refusals, counters and log"
