#!/usr/bin/env python3
"""Writes the fuzz target's seed inputs into seeds/ beside this script.

Each seed is: a configuration byte, four answer-script bytes, then records
of a big-endian length and a frame (length 0: one periodic tick; from 0xFF00
up: the low byte + 1 ticks). The frames
address the connections, listeners and UDP records the target sets up, with
the sequence numbers it gives them, so mutations start from packets the
stack takes. Run it again after changing that setup.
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
    out = bytes([cfg]) + bytes(script)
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
FIX_CHECKSUMS, FORWARDING, NO_ADDRESS, DHCP, FIX_IDS, FIX_SEQ = 0x01, 0x02, 0x04, 0x08, 0x10, 0x20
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
def http(request, acks, port=42000, fin=True, after=()):
    records = [tcp(port, 80, 7000, 0, SYN, opts=MSS), tcp(port, 80, 0, 0, ACK)]
    if isinstance(request, bytes):
        request = [request]
    records += [tcp(port, 80, 0, 0, PSH | ACK, part) for part in request]
    records += [tcp(port, 80, 0, 0, ACK)] * acks
    if fin:
        records += [tcp(port, 80, 0, 0, FIN | ACK), tcp(port, 80, 0, 0, ACK)]
    return records + list(after)


REQUEST_END = b"User-Agent: seed\r\nAccept: */*\r\n\r\n"
seeds.update({
    "http_syn": seed(0, [0, 0, 0, 0], tcp(42000, 80, 7000, 0, SYN, opts=MSS)),
    "http_get_index": seed(FIX_SEQ, [0, 0, 0, 0], *http(b"GET / HTTP/1.0\r\n" + REQUEST_END, 6)),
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
    # Eight records taken, the ninth connection aborted.
    "http_nine_connections": seed(FIX_SEQ, [0, 0, 0, 0], *[r for i in range(9) for r in (
        tcp(42100 + i, 80, 7000, 0, SYN, opts=MSS), tcp(42100 + i, 80, 0, 0, ACK))]),
    # A client that connects and says nothing: the idle time-out aborts it.
    "http_idle": seed(FIX_SEQ, [0, 0, 0, 0], tcp(42000, 80, 7000, 0, SYN, opts=MSS), tcp(42000, 80, 0, 0, ACK),
                      ticks(256)),
    # The response acknowledged to its FIN, but the client never closes: the
    # connection ages out of FIN-WAIT-2.
    "http_fin_wait_2": seed(FIX_SEQ, [0, 0, 0, 0], *http(b"GET /404.html HTTP/1.0\r\n\r\n", 6, fin=False,
                                                         after=[ticks(130)])),
})

# The IRC client on its established connection to port 6667 (IRC). Its
# first call, a tick's poll, sends the registration; FIX_SEQ numbers every
# segment and has each ACK take the piece in flight. Script bytes 0x40 |
# (request << 3) make requests at its calls (0 join, 3 say, 4 action, 2 list).
IRC = 0x40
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

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
