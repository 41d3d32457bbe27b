#!/usr/bin/env python3
"""A resolver of the lab's that sends long answers, as some home routers do.

Answers A queries over UDP and TCP on one address (a link-local one with its
zone, "fe80::54%to-sub"). The long name gets its CNAME, that name's A record
and a TXT record in the additional section: about 700 bytes, sent whole over
UDP although the query carried no EDNS (a reply over 512 bytes that a
resolver must not send, and some do). The truncated name gets, over UDP, its
header and question alone with the TC bit set. Over TCP both get the whole
answer. Any other name: NXDOMAIN. Stops on SIGTERM; touches --ready once
it listens.
"""
import argparse
import select
import signal
import socket
import struct
import sys

MAX_TCP_CLIENTS = 16


def encode_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        raw = label.encode("ascii")
        out += bytes([len(raw)]) + raw
    return out + b"\0"


def read_question(packet):
    """(id, flags, question bytes, lower-case name, qtype) or None."""
    if len(packet) < 12:
        return None
    qid, flags, qd = struct.unpack("!HHH", packet[:6])
    if qd != 1 or flags & 0x8000:
        return None
    pos, labels = 12, []
    while pos < len(packet):
        n = packet[pos]
        if n == 0 or n & 0xC0:
            break
        labels.append(packet[pos + 1:pos + 1 + n].decode("ascii", "replace").lower())
        pos += 1 + n
    if pos >= len(packet) or packet[pos] != 0 or pos + 5 > len(packet):
        return None
    qtype = struct.unpack("!H", packet[pos + 1:pos + 3])[0]
    return qid, flags, packet[12:pos + 5], ".".join(labels), qtype


def record(name, rtype, rdata, ttl=60):
    return encode_name(name) + struct.pack("!HHIH", rtype, 1, ttl, len(rdata)) + rdata


class Zone:
    def __init__(self, long_name, trunc_name, alias, address):
        self.long_name = long_name.lower()
        self.trunc_name = trunc_name.lower()
        self.alias = alias
        self.address = socket.inet_aton(address)

    def answer(self, packet, over_udp):
        q = read_question(packet)
        if q is None:
            return None
        qid, flags, question, name, qtype = q
        rd = flags & 0x0100
        if name not in (self.long_name, self.trunc_name):
            return struct.pack("!HHHHHH", qid, 0x8403 | rd, 1, 0, 0, 0) + question
        if over_udp and name == self.trunc_name:
            return struct.pack("!HHHHHH", qid, 0x8600 | rd, 1, 0, 0, 0) + question
        answers = [record(name, 5, encode_name(self.alias))]
        if qtype == 1:
            answers.append(record(self.alias, 1, self.address))
        text = b"".join(bytes([len(s)]) + s for s in (b"v" * 255, b"w" * 255, b"x" * 60))
        extra = [record(self.alias, 16, text)]
        header = struct.pack("!HHHHHH", qid, 0x8400 | rd, 1, len(answers), 0, len(extra))
        return header + question + b"".join(answers) + b"".join(extra)


def bind_address(text, port):
    addr, _, zone = text.partition("%")
    scope = socket.if_nametoindex(zone) if zone else 0
    return (addr, port, 0, scope)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--listen", required=True, help="IPv6 address with its zone")
    ap.add_argument("--port", type=int, default=53)
    ap.add_argument("--long-name", required=True)
    ap.add_argument("--trunc-name", required=True)
    ap.add_argument("--alias", required=True, help="the CNAME's target")
    ap.add_argument("--address", required=True, help="the alias's IPv4 address")
    ap.add_argument("--ready", help="file touched once listening")
    a = ap.parse_args()
    zone = Zone(a.long_name, a.trunc_name, a.alias, a.address)
    where = bind_address(a.listen, a.port)
    udp = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    udp.bind(where)
    tcp = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(where)
    tcp.listen(8)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if a.ready:
        open(a.ready, "w").close()
    clients = {}  # socket -> bytes read so far
    while True:
        readable, _, _ = select.select([udp, tcp] + list(clients), [], [], 5.0)
        for s in readable:
            if s is udp:
                packet, peer = udp.recvfrom(4096)
                reply = zone.answer(packet, True)
                if reply:
                    udp.sendto(reply, peer)
            elif s is tcp:
                conn, _ = tcp.accept()
                if len(clients) >= MAX_TCP_CLIENTS:
                    conn.close()
                    continue
                clients[conn] = b""
            else:
                data = s.recv(4096)
                buf = clients[s] + data
                if not data or len(buf) > 4096:
                    s.close()
                    del clients[s]
                    continue
                clients[s] = buf
                if len(buf) >= 2 and len(buf) >= 2 + struct.unpack("!H", buf[:2])[0]:
                    n = struct.unpack("!H", buf[:2])[0]
                    reply = zone.answer(buf[2:2 + n], False)
                    if reply:
                        s.sendall(struct.pack("!H", len(reply)) + reply)
                    clients[s] = buf[2 + n:]


if __name__ == "__main__":
    main()
