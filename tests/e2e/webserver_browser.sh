#!/usr/bin/env bash
# In the lab: headless Chromium on the LAN loads Velmora's front page with
# its style sheet and image. The screenshot must show the menu block in the
# style sheet's colour #fffcd2 (the page's own markup has no such colour),
# and the web server window must have logged both files.
set -u
. "$(dirname "$0")/lib.sh"
PY=/usr/bin/python3
[ -x $PY ] || e2e_skip "python3 is missing"
CHROMIUM=$(command -v chromium) || e2e_skip "chromium is not installed"
e2e_lab_up wsbrowse

e2e_start_webserver s

# Root needs --no-sandbox. Everything that would reach out on its own is
# off; the LAN namespace has no route beyond the lab in any case.
mkdir -p "$E2E_TMP/chromium-home"
shot=$E2E_TMP/front.png
HOME=$E2E_TMP/chromium-home timeout 90 "$E2E_LAB_SCRIPT" exec lan "$CHROMIUM" --headless --no-sandbox \
  --disable-gpu --user-data-dir="$E2E_TMP/chromium-profile" --no-first-run --no-default-browser-check \
  --disable-background-networking --disable-component-update --disable-sync --disable-default-apps \
  --dns-prefetch-disable --disable-breakpad --hide-scrollbars --window-size=1024,768 \
  --virtual-time-budget=10000 --screenshot="$shot" http://10.10.0.11/ >"$E2E_TMP/chromium.log" 2>&1
[ -s "$shot" ] || { tail -n 20 "$E2E_TMP/chromium.log"; e2e_fail "Chromium took no screenshot"; }

# The PNG decoded with zlib alone: 8-bit RGB or RGBA, unfiltered row by row.
$PY - "$shot" <<'EOF' || e2e_fail "the screenshot does not show the style sheet's menu block"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
pos, idat = 8, b""
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    chunk = data[pos + 8:pos + 8 + n]
    if kind == b"IHDR":
        w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
    elif kind == b"IDAT":
        idat += chunk
    pos += 12 + n
assert depth == 8 and ctype in (2, 6) and interlace == 0, f"PNG kind {depth}/{ctype}/{interlace}"
bpp = 3 if ctype == 2 else 4
raw, stride = zlib.decompress(idat), w * bpp
prev, hits = bytearray(stride), 0
for y in range(h):
    f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0
        b, c = prev[x], prev[x - bpp] if x >= bpp else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    for x in range(0, stride, bpp):
        if abs(line[x] - 0xff) <= 2 and abs(line[x + 1] - 0xfc) <= 2 and abs(line[x + 2] - 0xd2) <= 2:
            hits += 1
    prev = line
print(f"{w}x{h} screenshot, {hits} pixels of #fffcd2")
# The menu block is 15% of the width and several lines high.
sys.exit(0 if hits >= 2000 else 1)
EOF

e2e_wait_for s "10.10.0.2: 200 /style.css" 5
e2e_wait_for s "10.10.0.2: 200 /img/screenshot.png" 5

e2e_keys s C-c
status=$(e2e_wait_exit s)
[ "$status" = 0 ] || e2e_fail "exit status $status, expected 0"
echo "PASS: Chromium shows the front page with its style sheet and image"
