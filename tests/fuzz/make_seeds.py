#!/usr/bin/env python3
"""Writes the fuzz target's seed inputs into seeds/ beside this script.

Each seed is: a configuration byte, the client under test, four answer-script
bytes, then records of a big-endian length and a frame (length 0: one
periodic tick; from 0xFF00 up: the low byte + 1 ticks). The frames address
the connections, listeners and UDP records the target sets up, with the
sequence numbers it gives them, so mutations start from packets the stack
takes. Run it again after changing that setup.
"""
import os
import struct

OWN_MAC = bytes([2, 0, 0, 0, 0, 0x11])
PEER_MAC = bytes([2, 0, 0, 0, 0, 0x22])
HOST = bytes([10, 10, 0, 11])
PEER = bytes([10, 10, 0, 2])

SYN, FIN, RST, PSH, ACK, URG = 0x02, 0x01, 0x04, 0x08, 0x10, 0x20


def csum(data, start=0):
    if len(data) % 2:
        data += b"\0"
    s = start
    for (w,) in struct.iter_unpack("!H", data):
        s += w
    while s > 0xFFFF:
        s = (s & 0xFFFF) + (s >> 16)
    return s


def ip(proto, payload, src=PEER, dst=HOST, ttl=64, frag=0, ident=0x1234):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), ident, frag, ttl, proto, 0, src, dst)
    h = h[:10] + struct.pack("!H", ~csum(h) & 0xFFFF) + h[12:]
    return h + payload


def eth(payload, etype=0x0800, dst=OWN_MAC):
    return dst + PEER_MAC + struct.pack("!H", etype) + payload


def tcp(sport, dport, seq, ack, flags, data=b"", opts=b"", window=8192, urg=0, src=PEER):
    off = (20 + len(opts)) // 4
    h = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, off << 4, flags, window, 0, urg) + opts
    pseudo = src + HOST + struct.pack("!BBH", 0, 6, len(h) + len(data))
    c = ~csum(h + data, csum(pseudo)) & 0xFFFF
    h = h[:16] + struct.pack("!H", c) + h[18:]
    return eth(ip(6, h + data, src=src))


def udp(sport, dport, data, dst=HOST, src=PEER):
    return eth(ip(17, struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data, src=src, dst=dst))


def icmp_echo(ident, seq, data):
    m = struct.pack("!BBHHH", 8, 0, 0, ident, seq) + data
    m = m[:2] + struct.pack("!H", ~csum(m) & 0xFFFF) + m[4:]
    return eth(ip(1, m))


def arp(op, target_ip, sender_ip=PEER, dst=b"\xff" * 6):
    body = struct.pack("!HHBBH", 1, 0x0800, 6, 4, op) + PEER_MAC + sender_ip + bytes(6) + target_ip
    return eth(body, 0x0806, dst)


MSS = bytes([2, 4, 0x05, 0xB4])


TICKS_RECORD = 0xFF00


def ticks(n):
    """n ticks (1 to 256) in one record."""
    return ("ticks", n)


def seed(cfg, script, *records):
    """cfg: the configuration bits, and above them (cfg >> 8) the client
    program under test."""
    out = bytes([cfg & 0xFF, cfg >> 8]) + bytes(script)
    for r in records:
        if isinstance(r, tuple):
            out += struct.pack("!H", TICKS_RECORD | (r[1] - 1))
        else:
            out += struct.pack("!H", len(r)) + r
    return out


def dns_name(name):
    return b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"


def dns_answer(ident, name, answers, rcode=0):
    """A reply with the one question and the given (name, type, rdata) records."""
    m = struct.pack("!HHHHHH", ident, 0x8180 | rcode, 1, len(answers), 0, 0) + dns_name(name) + struct.pack("!HH", 1, 1)
    for owner, rtype, rdata in answers:
        m += owner + struct.pack("!HHIH", rtype, 1, 300, len(rdata)) + rdata
    return m


def dhcp_reply(msg_type, yiaddr, options=b""):
    """op 2, transaction id 0 (the target's FZ_CFG_FIX_IDS puts the client's in)."""
    m = struct.pack("!BBBBIHH4s4s4s4s", 2, 1, 6, 0, 0, 0, 0, bytes(4), yiaddr, bytes(4), bytes(4))
    m += OWN_MAC + bytes(10) + bytes(64) + bytes(128) + bytes([0x63, 0x82, 0x53, 0x63])
    return m + bytes([53, 1, msg_type]) + options + b"\xff"


DHCP_OPTIONS = (bytes([1, 4, 255, 255, 255, 0, 3, 4, 10, 10, 0, 1, 6, 4]) + PEER + bytes([54, 4]) + PEER)
OFFERED = bytes([10, 10, 0, 77])
# Configuration bits of the target.
FIX_CHECKSUMS, FORWARDING, NO_ADDRESS, DHCP, FIX_IDS, FIX_SEQ, FLOOD = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40
# The test applications listen here; port 80 is the web server's.
APP = 8080
# The resolver's port is drawn at run time: FIX_IDS puts it in, with the id.
RESOLVER = 1024

TICK = b""
seeds = {
    "dns_cname_and_a": seed(FIX_IDS, [0x10, 0, 0, 0], udp(53, RESOLVER, dns_answer(0x0000, "velmora.example", [
        (b"\xc0\x0c", 5, dns_name("www.velmora.example")),
        (dns_name("www.velmora.example"), 1, bytes([10, 10, 0, 80]))]))),
    "dns_no_such_name": seed(FIX_IDS, [0x21, 0, 0, 0], TICK, udp(53, RESOLVER, dns_answer(0x0001, "a.b", [], rcode=3))),
    "dns_no_address_then_ticks": seed(FIX_IDS, [0, 0, 0, 0], udp(53, RESOLVER, dns_answer(0x0000, "mail.lan.example.org", [
        (b"\xc0\x0c", 16, b"\x04text")])), TICK, TICK, TICK, TICK),
    "dhcp_offer_ack": seed(DHCP | FIX_IDS, [0, 0, 0, 0],
                           udp(67, 68, dhcp_reply(2, OFFERED, DHCP_OPTIONS), dst=b"\xff" * 4),
                           udp(67, 68, dhcp_reply(5, OFFERED, DHCP_OPTIONS), dst=OFFERED)),
    "dhcp_offer_nak_ticks": seed(DHCP | FIX_IDS, [0, 0, 0, 0],
                                 udp(67, 68, dhcp_reply(2, OFFERED, bytes([1, 4, 255, 255, 0, 0, 0, 0, 54, 4]) + PEER),
                                     dst=b"\xff" * 4),
                                 udp(67, 68, dhcp_reply(6, bytes(4))), TICK, TICK, TICK, TICK, TICK),
    # "two" is kept while "one" goes back, and the connection stopped: the
    # "three" that comes with the acknowledgement is refused, and taken
    # when the peer sends it again.
    "lines_two_in_one_segment": seed(0, [0, 0, 0, 0], tcp(40010, 7, 0x1000, 0x2000, PSH | ACK, b"one\ntwo\n"),
                                     tcp(40010, 7, 0x1008, 0x2004, PSH | ACK, b"three\n"),
                                     tcp(40010, 7, 0x1008, 0x2008, PSH | ACK, b"three\n"),
                                     tcp(40010, 7, 0x100E, 0x200E, ACK)),
    "lines_long_then_fin": seed(0, [0, 0, 0, 0], tcp(40010, 7, 0x1000, 0x2000, PSH | ACK, b"x" * 40 + b"\nshort"),
                                tcp(40010, 7, 0x102E, 0x2018, PSH | ACK, b" end\n"), TICK,
                                tcp(40010, 7, 0x1033, 0x2018, FIN | ACK)),
    "lines_new_connection": seed(0, [0, 0, 0, 0], tcp(41007, 7, 100, 0, SYN, opts=MSS),
                                 tcp(41007, 7, 101, 0x40404041, ACK), tcp(41007, 7, 101, 0x40404041, PSH | ACK, b"hi\n")),
    "syn_listen_app": seed(0, [1 << 3 | 1, 0, 3, 0], tcp(41000, APP, 5000, 0, SYN, opts=MSS),
                           tcp(41000, APP, 5001, 0x40404041, ACK), tcp(41000, APP, 5001, 0x40404041, PSH | ACK, b"GET / HTTP/1.0\r\n\r\n")),
    "syn_no_options": seed(0, [0, 0, 0, 0], tcp(41001, 21, 7, 0, SYN)),
    "syn_closed_port": seed(0, [0, 0, 0, 0], tcp(41002, 9999, 7, 0, SYN)),
    "established_data": seed(0, [2 << 3 | 1, 0, 0, 0], tcp(40000, APP, 0x1000, 0x2000, PSH | ACK, b"hello")),
    "established_fin": seed(0, [0, 0, 0, 0], tcp(40000, APP, 0x1000, 0x2000, FIN | ACK, b"bye")),
    "established_urgent": seed(0, [0, 0, 0, 0], tcp(40000, APP, 0x1000, 0x2000, URG | ACK, b"!!data", urg=2)),
    "established_options": seed(0, [0, 0, 0, 0], tcp(40000, APP, 0x1000, 0x2000, ACK, b"x", opts=bytes([1, 1, 8, 10]) + bytes(8))),
    "outstanding_acked": seed(0, [1 << 3 | 1, 4, 0, 0], tcp(40001, APP, 0x1000, 0x200A, ACK), TICK),
    "reset_exact": seed(0, [0, 0, 0, 0], tcp(40000, APP, 0x1000, 0, RST)),
    "syn_ack_for_syn_sent": seed(0, [1 << 3 | 1, 0, 0, 0], tcp(80, 1025, 9000, 0x3001, SYN | ACK, opts=MSS)),
    "fin_wait_1_acked": seed(0, [0, 0, 0, 0], tcp(40002, APP, 0x1000, 0x2001, FIN | ACK)),
    "time_wait_new_syn": seed(0, [0, 0, 0, 0], tcp(40003, APP, 0x5000, 0, SYN, opts=MSS)),
    "last_ack_acked": seed(0, [0, 0, 0, 0], tcp(40004, APP, 0x1001, 0x2001, ACK)),
    "fin_wait_2_fin": seed(0, [0, 0, 0, 0], tcp(40006, APP, 0x1000, 0x2001, FIN | ACK, b"late")),
    "closing_acked": seed(0, [0, 0, 0, 0], tcp(40007, APP, 0x1001, 0x2001, ACK)),
    "syn_rcvd_acked": seed(0, [3, 0, 0, 0], tcp(40005, APP, 0x1000, 0x2001, ACK, b"first")),
    "stopped_data": seed(0, [0, 0, 0, 0], tcp(40008, 21, 0x1000, 0x2000, PSH | ACK, b"ignored")),
    "ping": seed(0, [0, 0, 0, 0], icmp_echo(1, 1, b"abcdefgh")),
    "ping_padded": seed(0, [0, 0, 0, 0], icmp_echo(1, 1, b"abcdefgh") + b"\0" * 5),
    "udp_dns_answer": seed(0, [1 << 3 | 1, 0, 0, 0], udp(53, 5353, b"\x12\x34\x81\x80" + bytes(8))),
    "udp_broadcast_record": seed(NO_ADDRESS, [5, 0, 0, 0], udp(67, 6868, bytes(40), dst=b"\xff" * 4)),
    "arp_request": seed(0, [0, 0, 0, 0], arp(1, HOST, bytes([10, 10, 0, 9]))),
    "arp_reply": seed(0, [0, 0, 0, 0], arp(2, HOST, bytes([10, 10, 0, 9]), OWN_MAC)),
    "fragment": seed(0, [0, 0, 0, 0], eth(ip(17, bytes(16), frag=0x2000))),
    "forward_ttl_1": seed(2, [0, 0, 0, 0], eth(ip(17, bytes(16), dst=bytes([192, 168, 5, 9]), ttl=1))),
    "forward_twice": seed(2, [0, 0, 0, 0], eth(ip(6, bytes(20), dst=bytes([8, 8, 8, 8]))),
                          eth(ip(6, bytes(20), dst=bytes([8, 8, 8, 8])))),
    "ticks_retransmit": seed(0, [4 << 3 | 1, 6, 7 | 8, 3], TICK, TICK, TICK, TICK, TICK, TICK, TICK, TICK),
    "fixed_checksums": seed(1, [0, 0, 0, 0], tcp(40000, APP, 0x1000, 0x2000, PSH | ACK, b"mutate me")),
}



# HTTP exchanges with the web server on port 80. FIX_SEQ gives every
# segment after the SYN the numbers the connection expects and has it
# acknowledge what the server has in flight, so each ACK below takes one
# piece of the response; ACKs past the end of a response are duplicates.
def http(request, acks, port=42000, fin=True, after=(), ts=b""):
    records = [tcp(port, 80, 7000, 0, SYN, opts=MSS + ts), tcp(port, 80, 0, 0, ACK, opts=ts)]
    if isinstance(request, bytes):
        request = [request]
    records += [tcp(port, 80, 0, 0, PSH | ACK, part, opts=ts) for part in request]
    records += [tcp(port, 80, 0, 0, ACK, opts=ts)] * acks
    if fin:
        records += [tcp(port, 80, 0, 0, FIN | ACK, opts=ts), tcp(port, 80, 0, 0, ACK, opts=ts)]
    return records + list(after)


# A timestamps option as a peer's SYN offers it (then every segment has it).
TS = bytes([1, 1, 8, 10]) + struct.pack("!II", 1000, 0)


REQUEST_END = b"User-Agent: seed\r\nAccept: */*\r\n\r\n"
seeds.update({
    "http_syn": seed(0, [0, 0, 0, 0], tcp(42000, 80, 7000, 0, SYN, opts=MSS)),
    "http_get_index": seed(FIX_SEQ, [0, 0, 0, 0], *http(b"GET / HTTP/1.0\r\n" + REQUEST_END, 6)),
    "http_get_index_timestamps": seed(FIX_SEQ, [0, 0, 0, 0], *http(b"GET / HTTP/1.0\r\n" + REQUEST_END, 6, ts=TS)),
    "http_get_tcp": seed(FIX_SEQ, [0, 0, 0, 0], *http(b"GET /tcp.shtml HTTP/1.0\r\n" + REQUEST_END, 30)),
    "http_get_processes": seed(FIX_SEQ, [0, 0, 0, 0], *http(b"GET /processes.shtml HTTP/1.0\r\n" + REQUEST_END, 26)),
    "http_get_files": seed(FIX_SEQ, [0, 0, 0, 0], *http(b"GET /files.shtml HTTP/1.0\r\n" + REQUEST_END, 40)),
    # A path cut to the 20 characters kept, a Referer line longer than the
    # input buffer and a short one.
    "http_long_referer": seed(FIX_SEQ, [0, 0, 0, 0], *http(
        b"GET /a/path/longer/than/twenty/characters.html HTTP/1.0\r\nReferer: http://www.velmora.example/a/page/whose/address/is/longer/than/the/buffer.html\r\n"
        b"Referer: short\r\n" + REQUEST_END, 5)),
    "http_head": seed(FIX_SEQ, [0, 0, 0, 0], *http(b"HEAD / HTTP/1.0\r\n\r\n", 1)),
    # A 404 typed by the asked name, the request cut across three segments.
    "http_missing_split": seed(FIX_SEQ, [0, 0, 0, 0], *http(
        [b"GE", b"T /missing.png?x=1 HT", b"TP/1.0\r\n\r\n"], 5)),
    # Eight records taken, the ninth connection waits; the first client's
    # request and close free a record, which the ninth gets, and the ninth
    # sends its request once its window is open.
    "http_nine_connections": seed(FIX_SEQ, [0, 0, 0, 0], *[r for i in range(9) for r in (
        tcp(42100 + i, 80, 7000, 0, SYN, opts=MSS), tcp(42100 + i, 80, 0, 0, ACK))],
        *http(b"GET /404.html HTTP/1.0\r\n\r\n", 6, port=42100)[2:],
        *http(b"GET / HTTP/1.0\r\n\r\n", 6, port=42108)[2:]),
    # A client that connects and says nothing: aborted when the request
    # line's 10 s are over.
    "http_idle": seed(FIX_SEQ, [0, 0, 0, 0], tcp(42000, 80, 7000, 0, SYN, opts=MSS), tcp(42000, 80, 0, 0, ACK),
                      ticks(24)),
    # A request line one byte a second: aborted at 10 s all the same.
    "http_slow_line": seed(FIX_SEQ, [0, 0, 0, 0], tcp(42000, 80, 7000, 0, SYN, opts=MSS), tcp(42000, 80, 0, 0, ACK),
                           *[r for ch in b"GET /index.html HTTP/1.0" for r in (tcp(42000, 80, 0, 0, PSH | ACK, bytes([ch])), ticks(2))]),
    # The response acknowledged to its FIN, but the client never closes: the
    # record comes back at once, and the late FIN finds none.
    "http_fin_wait_2": seed(FIX_SEQ, [0, 0, 0, 0], *http(b"GET /404.html HTTP/1.0\r\n\r\n", 6, fin=False,
                                                         after=[ticks(4), tcp(42000, 80, 0, 0, FIN | ACK)])),
})

# The SMTP client's transfer (SMTP): its connection from port 1100 to the
# peer's 25 waits for the greeting. FIX_SEQ numbers every segment and has it
# acknowledge the piece in flight, so a bare ACK takes one piece of a
# command or of the message; a reply acknowledges the command's last piece.
SMTP = 0x100  # client 1


def smtp(*parts):
    """A number: that many bare ACKs; a text: a reply segment; a segment of
    other flags: (flags, data)."""
    records = []
    for p in parts:
        if isinstance(p, int):
            records += [tcp(25, 1100, 0, 0, ACK)] * p
        elif isinstance(p, tuple):
            records.append(tcp(25, 1100, 0, 0, p[0], p[1]))
        else:
            records.append(tcp(25, 1100, 0, 0, PSH | ACK, p))
    return records


# Pieces of each command before its reply, the last one excluded: HELO, MAIL
# and both RCPTs 2 each, DATA none; the message with its Cc 12 header pieces
# and 6 of the rows (".", "xy" and an empty one), the end mark excluded.
SMTP_TO_DATA = [b"220 fz ready\r\n", 2, b"250 fz\r\n", 2, b"250 ok\r\n", 2, b"250 ok\r\n", 2, b"250 ok\r\n",
                b"354 go ahead\r\n"]
seeds.update({
    "smtp_accepted": seed(SMTP | FIX_SEQ, [0, 0, 0, 0], *smtp(*SMTP_TO_DATA, 18, b"250 accepted\r\n", b"221 bye\r\n",
                                                               (FIN | ACK, b""))),
    "smtp_multiline_then_550": seed(SMTP | FIX_SEQ, [0, 0, 0, 0], *smtp(
        b"220-fz\r\n220-second li", b"ne\r\n220 ready\r\n", 2, b"250-fz\r\n250 SIZE\r\n", 2, b"550 no\r\n")),
    "smtp_silent": seed(SMTP | FIX_SEQ, [0, 0, 0, 0], ticks(130)),
    "smtp_reset_in_body": seed(SMTP | FIX_SEQ, [0, 0, 0, 0], *smtp(*SMTP_TO_DATA, 14, (RST, b""))),
    "smtp_close_with_421": seed(SMTP | FIX_SEQ, [0, 0, 0, 0], *smtp((FIN | PSH | ACK, b"421 bye\r\n"))),
})

# The browser's HTTP client (BROWSER): its request is out on a connection
# from port 1030 to the peer's port 80; the records are the server's reply,
# numbered by FIX_SEQ. The fourth script byte sets the lines the page skips.
BROWSER = 0x200  # client 2
BROWSER_PORT = 1030


def reply(*pieces, fin=True, after=()):
    records = [tcp(80, BROWSER_PORT, 0, 0, PSH | ACK, p) for p in pieces]
    if fin:
        records += [tcp(80, BROWSER_PORT, 0, 0, FIN | ACK), tcp(80, BROWSER_PORT, 0, 0, ACK)]
    return records + list(after)


PAGE = (b"<html><head><title>T</title><style>p {}</style></head><body bgcolor=#fff>\n<h1>Head</h1>"
        b"<p>Some &amp; text, <a href='/x'>a\n link</a>.<!-- note -> --><br>x<br>"
        b"<center>mid <img alt=\"pic\"></center><ul><li>one<li>two</ul>\n"
        b"<form action=\"/s\" name=f>Name: <input type=text name=n size=8 value=\"v w\">"
        b"<input type=submit name=go value=Send></form><frame src=top.html>end.\n</body></html>\n")
LONG = b"<body>" + b"".join(b"<a href=/%d>link %d</a> words<br>" % (i, i) for i in range(90))
seeds.update({
    "browser_page": seed(BROWSER | FIX_SEQ, [0, 0, 0, 0],
                         *reply(b"HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=x\r\n\r\n" + PAGE[:200],
                                PAGE[200:])),
    # More rows and links than the page holds, seen from its 27th row.
    "browser_long_page": seed(BROWSER | FIX_SEQ, [0, 0, 0, 26],
                              *reply(b"HTTP/1.1 200 OK\r\ncontent-type: text/html\r\n\r\n" + LONG[:600],
                                     LONG[600:1300], LONG[1300:2000])),
    "browser_redirect": seed(BROWSER | FIX_SEQ, [0, 0, 0, 0],
                             *reply(b"HTTP/1.0 302 Found\r\nLocation: http://10.10.0.2:8080/b c\r\n"
                                    b"X-Long: " + b"y" * 230 + b"\r\n\r\nmoved")),
    "browser_not_html": seed(BROWSER | FIX_SEQ, [0, 0, 0, 0],
                             *reply(b"HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n\x89PNG")),
    "browser_not_http": seed(BROWSER | FIX_SEQ, [0, 0, 0, 0], *reply(b"<html>plain\n")),
    # The abort that answers a reply which is not HTTP does not end a
    # connection whose FIN came with it: the client's state must leave it.
    "browser_not_http_with_fin": seed(BROWSER | FIX_SEQ, [0, 0, 0, 0],
                                      tcp(80, BROWSER_PORT, 0, 0, PSH | ACK | FIN, b"<html>plain\n"),
                                      tcp(80, BROWSER_PORT, 0, 0, ACK)),
    "browser_silent": seed(BROWSER | FIX_SEQ, [0, 0, 0, 0], *reply(fin=False, after=[ticks(110)])),
})

# The Telnet layer's connection, from port 1030 to the peer's 23, with a
# 2000-byte buffer queued: FIX_SEQ numbers every segment, so each ACK takes
# one segment of the buffer. The host's option requests are passed on and
# never answered; a script byte of 0xC0 up asks the layer to close.
TELNET = 0x300  # client 3
TELNET_PORT = 1030
seeds.update({
    "telnet_segments_and_options": seed(TELNET | FIX_SEQ, [0, 0, 0, 0], TICK,
                                        tcp(23, TELNET_PORT, 0, 0, ACK), tcp(23, TELNET_PORT, 0, 0, ACK),
                                        tcp(23, TELNET_PORT, 0, 0, PSH | ACK, b"\xff\xfd\x18\xff\xfb\x01login: "),
                                        tcp(23, TELNET_PORT, 0, 0, ACK), TICK,
                                        tcp(23, TELNET_PORT, 0, 0, FIN | ACK, b"bye\r\n")),
    "telnet_close_while_sending": seed(TELNET | FIX_SEQ, [0xC0, 0, 0, 0], TICK,
                                       tcp(23, TELNET_PORT, 0, 0, PSH | ACK, b"$ "), TICK, TICK, TICK, TICK,
                                       tcp(23, TELNET_PORT, 0, 0, ACK), tcp(23, TELNET_PORT, 0, 0, FIN | ACK)),
    "telnet_reset": seed(TELNET | FIX_SEQ, [0, 0, 0, 0], TICK, tcp(23, TELNET_PORT, 0, 0, RST), TICK, TICK),
    "telnet_small_window": seed(TELNET | FIX_SEQ, [0, 0, 0, 0], TICK,
                                tcp(23, TELNET_PORT, 0, 0, PSH | ACK, b"x", window=100),
                                tcp(23, TELNET_PORT, 0, 0, ACK), tcp(23, TELNET_PORT, 0, 0, ACK, window=300), ticks(20)),
})

# The IRC client (IRC) on its established connection from port 1030 to the
# peer's 6667. Its first call, a tick's poll, sends the registration; FIX_SEQ
# numbers every segment and has each ACK take the piece in flight. Script
# bytes 0x40 | (request << 3) make requests at its calls (0 join, 3 say,
# 4 action, 2 list).
IRC = 0x400  # client 4
IRC_PORT = 1030


def irc(*parts, acks=0):
    return [tcp(6667, IRC_PORT, 0, 0, PSH | ACK, p) for p in parts] + [tcp(6667, IRC_PORT, 0, 0, ACK)] * acks


seeds.update({
    # Lines of every kind in one segment, a PING and a VERSION query among
    # them: the answers go out piece by piece while the rest waits.
    "irc_lines": seed(IRC | FIX_SEQ, [0, 0, 0, 0], TICK, *irc(
        b":irc.lab 001 velmora :Welcome\r\n:bob!u@h JOIN :#velmora\r\nPING :irc.lab\r\n"
        b":bob!u@h PRIVMSG velmora :\x01VERSION\x01\r\n:bob!u@h PRIVMSG #velmora :\x01ACTION waves\x01\r\n"
        b":bob!u@h PART #velmora\r\nNOTICE AUTH :no prefix\r\n:bob MODE velmora +i\r\n", acks=10), TICK),
    # A line longer than the input line across two segments, then a long PING.
    "irc_long_lines": seed(IRC | FIX_SEQ, [0, 0, 0, 0], TICK, *irc(
        b":bob!u PRIVMSG #velmora :" + b"x" * 700, b"x" * 100 + b"\r\nPING :" + b"p" * 500 + b"\r\n", acks=2)),
    # The user's requests, one at each call, behind the sends in flight.
    "irc_requests": seed(IRC | FIX_SEQ, [0x40 | 0 << 3, 0x40 | 3 << 3, 0x40 | 4 << 3, 0x40 | 2 << 3], TICK,
                         *irc(b":irc.lab 001 velmora :Welcome\r\n", acks=12), TICK, TICK),
})

# The FTP client (FTP), in active mode: its control connection from port
# 1200 to the peer's 21 is established when the input starts; each transfer
# announces a data port with PORT, 6510 for the first and one more for each
# transfer after it, and a download asks for the file's SIZE first.
# FIX_SEQ numbers every segment of a known connection. The target's
# callbacks ask for a listing on login, a download when a listing ends and
# a directory change when a download ends; after a directory change the
# script's byte chooses up (odd), a listing (even) or a close (0x80).
FTP = 0x500  # client 5
FTP_CTRL = 1200


def ftp_reply(*lines):
    return tcp(21, FTP_CTRL, 0, 0, PSH | ACK, b"".join(lines))


def ftp_data(port, pieces, src=PEER, sport=20):
    records = [tcp(sport, port, 9000, 0, SYN, opts=MSS, src=src), tcp(sport, port, 0, 0, ACK, src=src)]
    records += [tcp(sport, port, 0, 0, PSH | ACK, p, src=src) for p in pieces]
    return records + [tcp(sport, port, 0, 0, FIN | ACK, src=src), tcp(sport, port, 0, 0, ACK, src=src)]


FTP_LOGIN = [ftp_reply(b"220 Velmora lab FTP server\r\n"), ftp_reply(b"331 Please specify the password.\r\n"),
             ftp_reply(b"230 Login successful.\r\n"), ftp_reply(b"200 Switching to Binary mode.\r\n")]
PORT_OK = ftp_reply(b"200 PORT command successful.\r\n")
seeds.update({
    "ftp_list_get_cwd": seed(FIX_SEQ | FTP, [0, 0, 1, 0], *FTP_LOGIN, PORT_OK,
                             ftp_reply(b"150 Here comes the directory listing.\r\n"),
                             *ftp_data(6510, [b"a.txt\r\nlonger-than-thirty-one-characters.bin\r\n", b"pub\r\n"]),
                             ftp_reply(b"226 Directory send OK.\r\n"), TICK, ftp_reply(b"213 259\r\n"), PORT_OK,
                             ftp_reply(b"150 Opening BINARY mode data connection for file.bin (259 bytes).\r\n"),
                             *ftp_data(6511, [bytes(range(256)), b"end"]),
                             ftp_reply(b"226 Transfer complete.\r\n"),
                             TICK, ftp_reply(b"250 Directory successfully changed.\r\n"), TICK,
                             ftp_reply(b"250 Directory successfully changed.\r\n")),
    # A multi-line greeting and login, continuation lines of other codes.
    "ftp_multiline": seed(FIX_SEQ | FTP, [0, 0, 0, 0], ftp_reply(b"220-Welcome\r\n", b"  230 text\r\n"),
                          ftp_reply(b"220 Ready.\r\n"), ftp_reply(b"230-Hello\r\n230 Login successful.\r\n"),
                          ftp_reply(b"200-Binary\r\n200 mode.\r\n"), PORT_OK),
    # A data connection from another host (reset), then the server's own;
    # the download fails to be kept and the server's 426 ends it.
    "ftp_data_elsewhere": seed(FIX_SEQ | FTP, [0x40, 0x40, 0x40, 0x40], *FTP_LOGIN, PORT_OK,
                               tcp(20, 6510, 9000, 0, SYN, opts=MSS, src=bytes([10, 10, 0, 9])),
                               tcp(20, 6510, 0, 0, ACK, src=bytes([10, 10, 0, 9])),
                               *ftp_data(6510, [b"x\r\n"]), ftp_reply(b"226 Directory send OK.\r\n"), TICK,
                               ftp_reply(b"550 Could not get file size.\r\n"), PORT_OK,
                               ftp_reply(b"150 Opening BINARY mode data connection.\r\n"),
                               *ftp_data(6511, [b"piece"]),
                               ftp_reply(b"426 Failure writing network stream.\r\n")),
    # Error replies ending transfers, a reply cut short, then the server's
    # reset.
    "ftp_errors_reset": seed(FIX_SEQ | FTP, [0x80, 0, 0, 0], ftp_reply(b"220 ready\r\n"),
                             ftp_reply(b"230 Login successful.\r\n"), ftp_reply(b"200 type\r\n"),
                             PORT_OK, ftp_reply(b"425 Can't open data connection.\r\n"),
                             TICK, ftp_reply(b"500 Illegal PORT command.\r\n"), TICK,
                             ftp_reply(b"227 Entering Passive Mode (10,10"), tcp(21, FTP_CTRL, 0, 0, RST)),
    # A refused login.
    "ftp_refused": seed(FIX_SEQ | FTP, [0, 0, 0, 0], ftp_reply(b"220 ready\r\n"),
                        ftp_reply(b"331 Please specify the password.\r\n"), ftp_reply(b"530 Login incorrect.\r\n")),
})

# SYN cookies: the table full of a flood's half-open connections, a client
# of another address than the fixtures' gets a cookie, and its ACK (with
# FIX_SEQ's numbers of that cookie) makes the connection: a page from the
# web server, data for an application, a wrong cookie's reset.
NEWCOMER = bytes([10, 10, 0, 9])
seeds.update({
    "cookie_http_get": seed(FIX_SEQ | FLOOD, [0, 0, 0, 0], *[
        tcp(r[0], r[1], r[2], r[3], r[4], r[5], opts=r[6], src=NEWCOMER) for r in [
            (42000, 80, 7000, 0, SYN, b"", MSS), (42000, 80, 0, 0, ACK, b"", b""),
            (42000, 80, 0, 0, PSH | ACK, b"GET / HTTP/1.0\r\n" + REQUEST_END, b"")] +
        [(42000, 80, 0, 0, ACK, b"", b"")] * 6]),
    "cookie_app_data": seed(FIX_SEQ | FLOOD, [3, 0, 0, 0], tcp(45000, APP, 9000, 0, SYN, opts=MSS, src=NEWCOMER),
                            tcp(45000, APP, 0, 0, PSH | ACK, b"hello", src=NEWCOMER)),
    "cookie_wrong": seed(FLOOD, [0, 0, 0, 0], tcp(45000, APP, 9000, 0, SYN, src=NEWCOMER),
                         tcp(45000, APP, 9001, 0x1234, ACK, src=NEWCOMER)),
})

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
