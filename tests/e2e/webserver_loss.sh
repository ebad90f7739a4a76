#!/usr/bin/env bash
# In the lab, under loss: every stored page of the web server, fetched
# again and again from the LAN while a fifth of the frames from the LAN to
# Velmora are lost and each of them is 50 ms late, comes back whole and
# byte-exact, and no request hangs (each has a bound, and so has the run).
#
# The lossy link (loss_lib.bash) drops and delays only the frames that go
# towards Velmora; the frames Velmora sends pass untouched, as netem on the
# LAN's interface would leave them.
#
# The pages are first fetched over the same link without loss; those are
# the references. Stored files must then come back equal to them byte for
# byte; the status pages (*.shtml) change with every request, so theirs must
# come back with the reference's header block and end as a whole page does
# (the closing tag, then the zero byte the server ends every file with).
#
#   LOSS_REQUESTS   requests of each page (default 9, about three minutes:
#                   a lost ACK costs a retransmission time-out of 1.5 s or
#                   more, so a page takes seconds; bench/hostile asks 500)
#   LOSS_CLIENTS    requests at once (default 3: the server keeps a record
#                   until our FIN is acknowledged, which under loss can take
#                   a few retransmissions, so each client may hold two;
#                   with 3 they stay below the server's 8 and no connection
#                   waits for one, so none is made to give way; bench/hostile
#                   asks 8)
set -u
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/loss_lib.bash"
PY=/usr/bin/python3
[ -x $PY ] || e2e_skip "python3 is missing"
loss_need_vde
requests=${LOSS_REQUESTS:-9}
clients=${LOSS_CLIENTS:-3}
[[ $requests =~ ^[1-9][0-9]{0,3}$ && $clients =~ ^[1-9][0-9]?$ ]] || e2e_fail "LOSS_REQUESTS 1-9999, LOSS_CLIENTS 1-99"
e2e_lab_up wsloss

loss_link_up

s=wsloss$$
e2e_start_webserver "$s"

# /tcp.shtml is the longest page (a row for every connection record in use,
# TIME-WAIT ones too, some 45 segments): under this loss it takes 20 s and
# more, and now and then passes the server's 30 s, which a response whose
# peer takes full segments may.
pages=(/index.html /header.html /footer.html /style.css /404.html /upload.html /img/screenshot.png
  /files.shtml /processes.shtml /tcp.shtml)
mkdir -p "$E2E_TMP/ref"
for p in "${pages[@]}"; do
  e2e_lab lan curl -s -i --http1.0 -m 20 -o "$E2E_TMP/ref/$(basename "$p")" "http://10.10.0.11$p" ||
    e2e_fail "no reference for $p"
done
# Loss and delay from the LAN towards Velmora only (LR: from the switch's
# side to the tap's).
loss_filter -l LR20 -d LR50

start=$(date +%s)
# The run's bound: two minutes, and 150 s for each round of the pages
# shared among the clients (a round takes about 80 s of one client's time).
timeout $((120 + requests * 150 / clients)) "$E2E_LAB_SCRIPT" exec lan $PY - "$E2E_TMP/ref" "$requests" "$clients" "${pages[@]}" <<'EOF' \
  >"$E2E_TMP/loss.out" 2>&1
import concurrent.futures, os, socket, sys, time
ref_dir, requests, clients, pages = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
LIMIT = 120  # seconds for one request, start to close
refs = {p: open(os.path.join(ref_dir, os.path.basename(p)), "rb").read() for p in pages}

def fetch(path):
    t0 = time.monotonic()
    s = socket.create_connection(("10.10.0.11", 80), timeout=LIMIT)
    try:
        s.sendall(b"GET " + path.encode() + b" HTTP/1.0\r\n\r\n")
        data = b""
        while True:
            s.settimeout(max(1.0, LIMIT - (time.monotonic() - t0)))
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if time.monotonic() - t0 > LIMIT:
                raise TimeoutError("over the limit")
    finally:
        s.close()
    return data, time.monotonic() - t0

def check(path, data):
    want = refs[path]
    if not path.endswith(".shtml"):
        return data == want
    head, _, body = data.partition(b"\r\n\r\n")
    return head == want.partition(b"\r\n\r\n")[0] and body.rstrip(b"\0\r\n").endswith(b"</html>") and body.endswith(b"\0")

def one(path):
    try:
        data, took = fetch(path)
        return path, check(path, data), took, len(data)
    except Exception as e:  # a reset, a time-out: a failed request
        return path, False, LIMIT, repr(e)

jobs = [p for _ in range(requests) for p in pages]
bad, worst, total = {}, 0.0, 0.0
t0 = time.monotonic()
with concurrent.futures.ThreadPoolExecutor(clients) as pool:
    for n, (path, ok, took, info) in enumerate(pool.map(one, jobs), 1):
        worst, total = max(worst, took), total + took
        if not ok:
            bad.setdefault(path, []).append(info)
        if n % 500 == 0:
            print(f"{n} done, {sum(map(len, bad.values()))} bad, {time.monotonic() - t0:.0f} s", flush=True)
wall = time.monotonic() - t0
for path, infos in bad.items():
    print(f"{path}: {len(infos)} bad, e.g. {infos[:3]}")
print(f"requests {len(jobs)} bad {sum(map(len, bad.values()))} wall {wall:.1f} s "
      f"mean {total / len(jobs):.2f} s worst {worst:.2f} s")
sys.exit(1 if bad else 0)
EOF
status=$?
cat "$E2E_TMP/loss.out"
[ $status -eq 0 ] || e2e_fail "not every page came back whole under loss (status $status, $(($(date +%s) - start)) s)"

e2e_keys "$s" C-c
status=$(e2e_wait_exit "$s" 20)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: $requests requests of each of ${#pages[@]} pages at $clients at once, under 20 % loss and 50 ms delay"
