#!/usr/bin/env python3
"""ICMP echo responder of the lab's provider.

The kernel's own echo answers are switched off in the provider's namespace;
this answers every echo request to any of its addresses, over IPv4 and IPv6,
after a chosen delay, and leaves chosen sequence numbers unanswered. The
settings come from a small JSON file ({"delay_ms": N, "skip": [seq, ...]}),
read at start and again on SIGHUP. Stops on SIGTERM.
"""
import argparse
import heapq
import ipaddress
import json
import os
import select
import signal
import socket
import struct
import sys
import time

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
IPV6_RECVPKTINFO = getattr(socket, "IPV6_RECVPKTINFO", 49)
IPV6_PKTINFO = getattr(socket, "IPV6_PKTINFO", 50)
MAX_PACKET = 65535
MAX_PENDING = 100000


def checksum(data: bytes) -> int:
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


class Settings:
    def __init__(self, path):
        self.path = path
        self.delay = 0.0
        self.skip = frozenset()

    def load(self):
        try:
            with open(self.path, encoding="utf-8") as f:
                cfg = json.load(f)
            delay = float(cfg.get("delay_ms", 0)) / 1000.0
            skip = frozenset(int(s) for s in cfg.get("skip", []))
        except (OSError, ValueError, TypeError) as e:
            log(f"settings not read ({e}); keeping delay {self.delay * 1000:.0f} ms")
            return
        self.delay = max(0.0, delay)
        self.skip = skip
        log(f"settings: delay {self.delay * 1000:.0f} ms, skip {sorted(self.skip)}")


def log(text):
    sys.stdout.write(time.strftime("%H:%M:%S ") + text + "\n")
    sys.stdout.flush()


def v4_reply(packet):
    """(reply icmp bytes, src, dst, seq) for an IPv4 echo request, else None."""
    if len(packet) < 20:
        return None
    ihl = (packet[0] & 0x0F) * 4
    if packet[0] >> 4 != 4 or ihl < 20 or len(packet) < ihl + 8:
        return None
    src, dst = packet[12:16], packet[16:20]
    icmp = packet[ihl:]
    if icmp[0] != 8 or icmp[1] != 0:
        return None
    d = ipaddress.IPv4Address(dst)
    if d.is_multicast or dst == b"\xff\xff\xff\xff":
        return None
    seq = struct.unpack("!H", icmp[6:8])[0]
    body = b"\0\0\0\0" + icmp[4:]
    csum = checksum(body)
    reply = b"\0\0" + struct.pack("!H", csum) + icmp[4:]
    return reply, socket.inet_ntop(socket.AF_INET, src), dst, seq


def v6_reply(icmp, dst):
    """(reply icmp bytes, seq) for an ICMPv6 echo request, else None (kernel adds the checksum)."""
    if len(icmp) < 8 or icmp[0] != 128 or icmp[1] != 0:
        return None
    if dst is None or ipaddress.IPv6Address(dst).is_multicast:
        return None
    seq = struct.unpack("!H", icmp[6:8])[0]
    return bytes([129, 0, 0, 0]) + icmp[4:], seq


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--config", required=True)
    ap.add_argument("--ready", help="file made once the sockets are open (default: beside the config)")
    args = ap.parse_args()
    settings = Settings(args.config)
    settings.load()

    s4 = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    s6 = socket.socket(socket.AF_INET6, socket.SOCK_RAW, socket.IPPROTO_ICMPV6)
    s6.setsockopt(socket.IPPROTO_IPV6, IPV6_RECVPKTINFO, 1)
    # Only echo requests are of interest on the IPv6 socket: filter out the rest
    # (ICMP6_FILTER is a 256-bit block mask, a set bit blocks that type).
    blocked = [0xFFFFFFFF] * 8
    blocked[128 >> 5] &= ~(1 << (128 & 31))
    s6.setsockopt(socket.IPPROTO_ICMPV6, 1, struct.pack("8I", *blocked))
    for s in (s4, s6):
        s.setblocking(False)

    pending = []  # (due, counter, family, reply, addr, pktinfo)
    counter = 0
    state = {"reload": False, "stop": False}
    signal.signal(signal.SIGHUP, lambda *_: state.__setitem__("reload", True))
    signal.signal(signal.SIGTERM, lambda *_: state.__setitem__("stop", True))
    signal.signal(signal.SIGINT, lambda *_: state.__setitem__("stop", True))
    # A signal wakes the select below at once (else it resumes waiting).
    wake_r, wake_w = socket.socketpair()
    wake_r.setblocking(False)
    wake_w.setblocking(False)
    signal.set_wakeup_fd(wake_w.fileno(), warn_on_full_buffer=False)

    ready = args.ready or os.path.join(os.path.dirname(os.path.abspath(args.config)), "echo.ready")
    with open(ready, "w", encoding="utf-8") as f:
        f.write(f"{os.getpid()}\n")
    log("answering echo requests")

    def schedule(family, reply, addr, pktinfo, seq, src_text, dst_text):
        nonlocal counter
        if seq in settings.skip:
            log(f"skip seq {seq} from {src_text} to {dst_text}")
            return
        if len(pending) >= MAX_PENDING:
            return
        counter += 1
        heapq.heappush(pending, (time.monotonic() + settings.delay, counter, family, reply, addr, pktinfo))

    while not state["stop"]:
        if state["reload"]:
            state["reload"] = False
            settings.load()
        timeout = None
        if pending:
            timeout = max(0.0, pending[0][0] - time.monotonic())
        try:
            readable, _, _ = select.select([s4, s6, wake_r], [], [], timeout)
        except InterruptedError:
            continue
        if wake_r in readable:
            try:
                wake_r.recv(64)
            except OSError:
                pass
        if s4 in readable:
            try:
                packet, _ = s4.recvfrom(MAX_PACKET)
                r = v4_reply(packet)
                if r:
                    reply, src, dst, seq = r
                    info = struct.pack("I4s4s", 0, dst, b"\0\0\0\0")
                    schedule(4, reply, (src, 0), (socket.IPPROTO_IP, IP_PKTINFO, info), seq,
                             src, socket.inet_ntop(socket.AF_INET, dst))
            except OSError:
                pass
        if s6 in readable:
            try:
                data, anc, _, addr = s6.recvmsg(MAX_PACKET, socket.CMSG_SPACE(20))
                dst = None
                for level, kind, value in anc:
                    if level == socket.IPPROTO_IPV6 and kind == IPV6_PKTINFO and len(value) >= 20:
                        dst = socket.inet_ntop(socket.AF_INET6, value[:16])
                        ifindex = struct.unpack("I", value[16:20])[0]
                r = v6_reply(data, dst)
                if r:
                    reply, seq = r
                    info = struct.pack("16sI", socket.inet_pton(socket.AF_INET6, dst), ifindex)
                    schedule(6, reply, addr, (socket.IPPROTO_IPV6, IPV6_PKTINFO, info), seq, addr[0], dst)
            except (OSError, ValueError):
                pass
        now = time.monotonic()
        while pending and pending[0][0] <= now:
            _, _, family, reply, addr, pktinfo = heapq.heappop(pending)
            try:
                (s4 if family == 4 else s6).sendmsg([reply], [pktinfo], 0, addr)
            except OSError as e:
                log(f"send to {addr[0]} failed: {e}")
    try:
        os.unlink(ready)
    except OSError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
