#!/usr/bin/env python3
"""Stand-in of the provider's web service and WHOIS server.

An independent second implementation of the protocol the program shares with
the service (scrambled answers, session cookie, request code, auth code), so
that a fault on either side shows as a disagreement.

    python3 service/provider.py --http ADDR:PORT [--http ...] \
        --whois ADDR:PORT [--whois ...] --state DIR

Port 0 picks a free port; the bound addresses are written to DIR/ready.json
once every listener is up. DIR/scenario.json (optional) is read at each
request and chooses answers and faults (see SCENARIO below). Every request is
appended to DIR/journal.jsonl; decoded reports go to DIR/reports.sqlite.
SIGTERM (or SIGINT) stops the service.

SCENARIO: a JSON object. Top-level keys are request paths
("/app/get_testid2.aspx", ...), "*" (every path) or "whois"; each holds a rule:
    keys      {name: text or null}: replace, add (text) or drop (null) keys
    plain     the whole key=value text before scrambling
    raw       the whole body, sent as it stands
    status    HTTP status (default 200)
    fault     empty | 404 | 500 | garbage | bad_code | trailing_newline |
              separators | truncated | reset | hang | trickle | big_header |
              big_body | no_cookie | cookie_no_semicolon | short_cookie |
              cookie_no_equals | auth_fail
    cookie    the session id to issue (get_testid2)
    trickle_interval  seconds between the bytes of a trickled answer
    delay     seconds to hold the answer before it is sent
    auth_fail a rule used for a report whose auth code does not check out
              (default: status 403)
    listener  {"ADDR:PORT": rule}: applies on that listener only
    call      {"N": rule}: applies to the N-th call of that path only
For "whois": text (the whole answer), netname, fault (reset | hang | trickle);
    trickle_forever   true: a trickled answer starts over at its end and
                      never ends (until the client closes)
"""

import argparse
import base64
import datetime
import hashlib
import json
import os
import random
import select
import signal
import socket
import socketserver
import sqlite3
import string
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
CONFIG = os.path.join(HERE, "..", "config")

MAX_BODY = 8 * 1024 * 1024
HANG_LIMIT = 120.0
COOKIE_NAME = "CVSID"


def read_kv(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line or line.lstrip().startswith("#") or "=" not in line:
                continue
            k, v = line.split("=", 1)
            out[k.strip()] = v
    return out


PROTO = read_kv(os.path.join(CONFIG, "protocol.txt"))
DEPLOY = read_kv(os.path.join(CONFIG, "deployment.env"))
REPLY_KEY = PROTO["REPLY_KEY"].encode("ascii")
MASK = bytes.fromhex(PROTO["MASK_PATTERN"])
SUBST = PROTO["SUBSTITUTES"]
AUTH_TABLE = dict(zip("0123456789.:", PROTO["AUTH_TABLE"]))
KEY16 = bytes(b for c in REPLY_KEY for b in (c, 0))
TRAILER = 33
assert len(REPLY_KEY) == 20 and len(MASK) == 5 and len(SUBST) == 3 and len(AUTH_TABLE) == 12


# ---- the shared protocol ------------------------------------------------

def scramble(text, prefix=None):
    """Key=value text -> the scrambled form the program descrambles."""
    if prefix is None:
        prefix = "".join(random.choice(string.ascii_letters) for _ in range(2)) + "&;"
    data = bytearray((prefix + text).encode("utf-16-le"))
    for i in range(len(data)):
        data[i] ^= KEY16[i % 40] ^ MASK[i % 5]
    data += os.urandom(TRAILER)
    b64 = base64.b64encode(bytes(data)).decode("ascii")
    return b64.replace("=", SUBST[0]).replace("+", SUBST[1]).replace("/", SUBST[2])


def descramble(text):
    """The reverse of scramble, by the program's rules (used by the tests)."""
    t = text.replace(SUBST[0], "=").replace(SUBST[1], "+").replace(SUBST[2], "/")
    try:
        data = bytearray(base64.b64decode(t.encode("ascii"), validate=True))
    except Exception:
        return "error:wrong string type"
    if not data:
        return "error:wrong string type"
    used = max(len(data) - TRAILER, 0) if len(data) > TRAILER + 1 else 0
    for i in range(used):
        data[i] ^= KEY16[i % 40] ^ MASK[i % 5]
    units = [data[j] | (data[j + 1] << 8) for j in range(0, used - 1, 2)]
    plain = b"".join(struct.pack("<H", u) for u in units).decode("utf-16-le", "replace")
    if not plain:
        return ""
    amp = plain.find("&")
    if amp < 0:
        return plain[1:]
    return plain[amp + 2:]


def split_string(text, delim):
    """The program's SplitString: empty text -> []; every piece kept."""
    if not text:
        return []
    return (text + delim).split(delim)[:-1]


def unique_code(cookie):
    """Second piece of the cookie at "="; "" when there is none."""
    pieces = split_string(cookie, "=")
    return pieces[1] if len(pieces) >= 2 else ""


def pick_sub_code(text):
    """Units 3, 6, 9 ... of the text; "" for a text of fewer than 4 units."""
    units = text.encode("utf-16-le")
    units = [units[i:i + 2] for i in range(0, len(units), 2)]
    if len(units) < 4:
        return ""
    picked = [units[3]] + [units[i] for i in range(6, len(units), 3)]
    return b"".join(picked).decode("utf-16-le", "surrogatepass")


def md5_hex(text):
    return hashlib.md5(text.encode("cp950", "replace")).hexdigest()


def make_auth_code(local_ip, unique):
    kept = "".join(AUTH_TABLE[c] for c in local_ip if c in AUTH_TABLE)
    return md5_hex(kept + str(len(kept)) + unique)


def xor_key_bytes(key, data):
    """Request-code XOR; an empty key leaves the bytes as they are."""
    if not key:
        return bytes(data)
    k = [ord(c) & 0xFF for c in key]
    return bytes(b ^ k[i % len(k)] for i, b in enumerate(data))


def encode_request_code(combined, cookie):
    """What the program's BuildRequestCode makes of a combined text."""
    key = pick_sub_code(unique_code(cookie))
    return "code=" + xor_key_bytes(key, combined.encode("utf-16-le", "surrogatepass")).hex()


def decode_request_code(body, cookie):
    """Body "code=<hex>" -> (combined text, error text or None)."""
    if not body.startswith("code="):
        return None, "no code="
    hexpart = body[5:].strip()
    try:
        raw = bytes.fromhex(hexpart)
    except ValueError:
        return None, "not hexadecimal"
    if len(raw) % 2:
        return None, "odd byte count"
    key = pick_sub_code(unique_code(cookie))
    return xor_key_bytes(key, raw).decode("utf-16-le", "replace"), None


def parse_report(combined):
    """Combined text -> (random part, ordered pairs, auth code), read as the
    service reads it: items at every "&", each split at its first "=", the
    values as they stand (nothing inside the request code is URL-decoded).
    The first item is the random part; the last "auth_code" item is the
    auth code and no pair of the report."""
    items = combined.split("&")
    rnd, pairs, auth = items[0], [], ""
    for item in items[1:]:
        if not item:
            continue
        k, _, v = item.partition("=")
        pairs.append((k, v))
    for i in range(len(pairs) - 1, -1, -1):
        if pairs[i][0] == "auth_code":
            auth = pairs.pop(i)[1]
            break
    return rnd, pairs, auth


# ---- state: journal, reports, scenario ---------------------------------

class State:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.journal_lock = threading.Lock()
        self.count_lock = threading.Lock()
        self.counts = {}
        self.local = threading.local()
        self.stop = threading.Event()
        db = self.db()
        db.executescript("""
            CREATE TABLE IF NOT EXISTS reports (
                id INTEGER PRIMARY KEY, received REAL, listener TEXT, peer TEXT,
                path TEXT, cookie TEXT, session_known INTEGER, raw TEXT,
                random_part TEXT, auth_code TEXT, auth_expected TEXT, auth_ok INTEGER);
            CREATE TABLE IF NOT EXISTS pairs (
                report_id INTEGER, seq INTEGER, key TEXT, value TEXT);
        """)
        db.commit()
        self.sessions = set()
        self.sessions_lock = threading.Lock()
        self.result_seq = 0

    def db(self):
        conn = getattr(self.local, "db", None)
        if conn is None:
            conn = sqlite3.connect(os.path.join(self.folder, "reports.sqlite"), timeout=10)
            self.local.db = conn
        return conn

    def scenario(self):
        path = os.path.join(self.folder, "scenario.json")
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
            return data if isinstance(data, dict) else {}
        except FileNotFoundError:
            return {}
        except (OSError, ValueError) as e:
            print("provider: scenario.json unreadable: %s" % e, file=sys.stderr)
            return {}

    def next_call(self, path):
        with self.count_lock:
            self.counts[path] = self.counts.get(path, 0) + 1
            return self.counts[path]

    def journal(self, entry):
        entry["time"] = time.time()
        line = json.dumps(entry, ensure_ascii=False)
        with self.journal_lock:
            with open(os.path.join(self.folder, "journal.jsonl"), "a", encoding="utf-8") as f:
                f.write(line + "\n")

    def store_report(self, listener, peer, path, cookie, raw, rnd, pairs, auth, expected, ok):
        with self.sessions_lock:
            known = cookie in self.sessions
        db = self.db()
        cur = db.execute(
            "INSERT INTO reports (received, listener, peer, path, cookie, session_known, raw, random_part,"
            " auth_code, auth_expected, auth_ok) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
            (time.time(), listener, peer, path, cookie, int(known), raw, rnd, auth, expected, int(ok)))
        rid = cur.lastrowid
        db.executemany("INSERT INTO pairs (report_id, seq, key, value) VALUES (?,?,?,?)",
                       [(rid, i, k, v) for i, (k, v) in enumerate(pairs)])
        db.commit()
        return rid


def merge_rule(scenario, path, listener, call):
    """The rule for one request: '*', then the path, then its listener and
    call overrides; 'keys' merge, everything else replaces."""
    rule = {}

    def apply(r):
        if not isinstance(r, dict):
            return
        for k, v in r.items():
            if k in ("listener", "call"):
                continue
            if k == "keys" and isinstance(v, dict):
                rule.setdefault("keys", {}).update(v)
            else:
                rule[k] = v

    for base in (scenario.get("*"), scenario.get(path)):
        if not isinstance(base, dict):
            continue
        apply(base)
        apply((base.get("listener") or {}).get(listener))
        apply((base.get("call") or {}).get(str(call)))
    return rule


# ---- answers -------------------------------------------------------------

TERMS = ("Corvane寬頻測速服務條款：使用本軟體即表示您同意本公司蒐集測速所需之連線與電腦資訊，"
         "僅供改善服務品質之用。")


def itime_now():
    now = datetime.datetime.now()
    marker = "上午" if now.hour < 12 else "下午"
    hour = now.hour % 12 or 12
    return "%04d/%02d/%02d %s %02d:%02d:%02d" % (now.year, now.month, now.day, marker, hour,
                                                now.minute, now.second)


def default_keys(path, peer_ip):
    web = DEPLOY.get("WEB_HOST", "speedtest.corvane.example")
    if path == "/app/get_testid2.aspx":
        return {"ver_server": "3.0.3", "ver_min": "3.0.0",
                "update_url": "http://%s/app/download.aspx" % web, "Ipv6_Enable": "B",
                "announcement": "EMPTY", "Whois_Server1": DEPLOY.get("WHOIS_HOST", ""),
                "Whois_Server2": "", "Whois_Server3": "", "wan_ip": peer_ip}
    if path == "/app/get_ip.aspx":
        return {("wan_ipv6" if ":" in peer_ip else "wan_ipv4"): peer_ip}
    if path == "/app/get_content2.aspx":
        return {"test_permission": "T", "url": DEPLOY.get("FTP_HOST", ""),
                "uid": DEPLOY.get("FTP_USER", ""), "pwd": DEPLOY.get("FTP_PASSWORD", ""),
                "ul_duration": "15", "dl_duration": "10", "ul_session": "4", "dl_session": "3",
                "Test_upbound": "1000000", "user_rate": "12288,4096", "dl_path": "/test_2048m.zip",
                "ul_path": "/uploads", "HotFix": "KB2675785",
                "Exe": "NLClient,NLClientApp,cFosSpeed,PPSAP,Foxy,uTorrent"}
    if path == "/app/get_trace_cfg.aspx":
        return {"Test_Allow": "T",
                "Default_URL": ",".join(DEPLOY.get("TRACE_TARGET_%d" % i, "") for i in (1, 2, 3)),
                "DNS_List": ",".join(DEPLOY.get(k, "") for k in (
                    "RESOLVER_PROVIDER_V4", "RESOLVER_PUBLIC_V4", "RESOLVER_PROVIDER_V6",
                    "RESOLVER_PUBLIC_V6")),
                "MTR_Interval": "1000", "MTR_Run_Time": "180", "MTR_Size": "64",
                "MTR_PL_Timeout": "1000", "Timeout_Nslookup": "5",
                "Report_URL": "http://%s/app/trace_report.aspx" % web}
    if path == "/app/report.aspx":
        return {"envcode": "0", "cntenv": "0", "Reply_Isp": "Corvane", "Popout_url": "",
                "ftp_isp": "Corvane", "Result_Hide": "0", "itime": itime_now(),
                "flags": "CV-%08X" % random.getrandbits(32),
                "result_url": "http://%s/app/result.aspx" % web}
    return None


SCRAMBLED = {"/app/get_ip.aspx", "/app/get_content2.aspx", "/app/get_trace_cfg.aspx"}
PLAIN_OK = {"/initialize.aspx", "/initialize_vspdf.aspx", "/keeptrack.aspx", "/app/keepalive.aspx"}


def key_text(keys):
    return ";".join("%s=%s" % (k, v) for k, v in keys.items() if v is not None)


def apply_keys(keys, rule):
    for k, v in (rule.get("keys") or {}).items():
        if v is None:
            keys.pop(k, None)
        else:
            keys[k] = str(v)
    return keys


# ---- HTTP ------------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CorvaneStandIn/1"
    sys_version = ""
    timeout = 15

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def do_HEAD(self):
        self.serve("HEAD")

    def listener(self):
        host, port = self.server.server_address[:2]
        return ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)

    def serve(self, method):
        self.close_connection = True
        state = self.server.state
        peer = self.client_address[0]
        length = self.headers.get("Content-Length")
        body = b""
        if length:
            try:
                n = int(length)
            except ValueError:
                n = -1
            if n < 0 or n > MAX_BODY:
                self.send_error(413)
                return
            body = self.rfile.read(n)
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        call = state.next_call(path)
        rule = merge_rule(state.scenario(), path, self.listener(), call)
        cookie = ""
        for c in self.headers.get_all("Cookie") or []:
            cookie = c
        entry = {"kind": "http", "listener": self.listener(), "peer": peer, "method": method,
                 "target": self.path, "path": path, "call": call,
                 "query": urllib.parse.parse_qsl(url.query, keep_blank_values=True),
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("utf-8", "replace")}
        try:
            status, headers, payload, rule = self.answer(method, path, peer, cookie, body, rule, entry)
        finally:
            state.journal(entry)
        self.send(status, headers, payload, rule)

    def answer(self, method, path, peer, cookie, body, rule, entry):
        state = self.server.state
        headers = [("Content-Type", "text/plain; charset=utf-8")]
        fault = rule.get("fault")
        status = int(rule.get("status", 200))
        if path in ("/app/report.aspx", "/app/trace_report.aspx") and method == "POST":
            text = body.decode("latin-1")
            combined, err = decode_request_code(text, cookie)
            ok = False
            if combined is not None:
                rnd, pairs, auth = parse_report(combined)
                local = dict(pairs).get("User_localip", dict(pairs).get("User_LocalIP", ""))
                expected = make_auth_code(local, unique_code(cookie))
                ok = auth == expected and fault != "auth_fail"
                rid = state.store_report(self.listener(), peer, path, cookie, combined, rnd, pairs, auth,
                                         expected, ok)
                entry.update({"decoded": combined, "report_id": rid, "auth": ok})
            else:
                entry.update({"decoded": None, "auth": False, "decode_error": err})
            if not ok:
                fail = rule.get("auth_fail") or {"status": 403, "raw": "auth_code check failed"}
                rule = dict(rule, **fail)
                fault = rule.get("fault") if rule.get("fault") != "auth_fail" else None
                status = int(rule.get("status", 200))
            if path == "/app/trace_report.aspx":
                with state.sessions_lock:
                    state.result_seq += 1
                    seq = state.result_seq
                keys = apply_keys({"Result_Seq": str(seq)}, rule)
                # The number answered, so a test can find it where the program shows it.
                entry["result_seq"] = keys.get("Result_Seq", "")
            else:
                keys = apply_keys(default_keys(path, peer), rule)
            payload = rule["plain"] if "plain" in rule else key_text(keys)
        elif path == "/app/get_testid2.aspx":
            keys = apply_keys(default_keys(path, peer), rule)
            inner = rule["plain"] if "plain" in rule else key_text(keys)
            code = "%not-base64%" if fault == "bad_code" else scramble(inner)
            agreement = rule.get("agreement", TERMS)
            payload = "agreement=%s;code=%s" % (agreement, code)
            sid = str(rule.get("cookie") or "".join(
                random.choice(string.ascii_lowercase + string.digits) for _ in range(24)))
            with state.sessions_lock:
                state.sessions.add("%s=%s" % (COOKIE_NAME, sid))
            cookie_header = {
                "no_cookie": None,
                "cookie_no_semicolon": "%s=%s" % (COOKIE_NAME, sid),
                "short_cookie": "%s=%s; path=/" % (COOKIE_NAME, sid[:3]),
                "cookie_no_equals": "%s%s; path=/" % (COOKIE_NAME, sid),
            }.get(fault, "%s=%s; path=/; HttpOnly" % (COOKIE_NAME, sid))
            if cookie_header:
                headers.append(("Set-Cookie", cookie_header))
            entry["issued_cookie"] = cookie_header
        elif path in SCRAMBLED:
            keys = apply_keys(default_keys(path, peer), rule)
            payload = scramble(rule["plain"] if "plain" in rule else key_text(keys))
        elif path in PLAIN_OK:
            payload = "OK"
        else:
            return 404, headers, "<html><body>404 Not Found</body></html>", rule

        if "raw" in rule:
            payload = rule["raw"]
        if fault == "empty":
            payload = ""
        elif fault in ("404", "500"):
            status = int(fault)
            headers = [("Content-Type", "text/html")]
            payload = "<html><head><title>%s</title></head><body>error %s</body></html>" % (fault, fault)
        elif fault == "garbage":
            payload = "<html><body>proxy notice: service unavailable</body></html>"
        elif fault == "trailing_newline":
            payload += "\r\n"
        elif fault == "separators":
            payload = payload.replace(";", "\x1e").replace("=", "\x1f")
        return status, headers, payload, rule

    def send(self, status, headers, payload, rule):
        fault = rule.get("fault")
        data = payload.encode("utf-8") if isinstance(payload, str) else payload
        sock = self.connection
        if fault == "reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            return
        if fault == "hang":
            wait_for_close(sock, self.server.state.stop)
            return
        if self.server.state.stop.wait(float(rule.get("delay", 0))):
            return
        if fault == "big_body":
            data = b"x" * (MAX_BODY + 1024)
        reason = {200: "OK", 403: "Forbidden", 404: "Not Found", 500: "Internal Server Error"}.get(status, "Status")
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        for k, v in headers:
            head += "%s: %s\r\n" % (k, v)
        if fault == "big_header":
            head += "X-Padding: %s\r\n" % ("p" * 9000)
        declared = len(data) + (100 if fault == "truncated" else 0)
        head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % declared
        out = head.encode("latin-1") + data
        try:
            if fault == "trickle":
                interval = float(rule.get("trickle_interval", 1.0))
                for i in range(len(out)):
                    if self.server.state.stop.wait(interval):
                        return
                    sock.sendall(out[i:i + 1])
            else:
                sock.sendall(out)
        except OSError:
            pass


def wait_for_close(sock, stop):
    """Holds a connection without answering until the peer closes, the
    service stops or HANG_LIMIT passes."""
    end = time.monotonic() + HANG_LIMIT
    while not stop.is_set() and time.monotonic() < end:
        try:
            r, _, _ = select.select([sock], [], [], 0.2)
            if r and not sock.recv(4096):
                return
        except OSError:
            return


class HttpServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, addr, state, family):
        self.address_family = family
        self.state = state
        super().__init__(addr, Handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        socketserver.TCPServer.server_bind(self)
        self.server_name = self.server_address[0]
        self.server_port = self.server_address[1]


# ---- WHOIS -----------------------------------------------------------------

class WhoisHandler(socketserver.BaseRequestHandler):
    def handle(self):
        state = self.server.state
        sock = self.request
        sock.settimeout(10)
        data = b""
        try:
            while b"\n" not in data and len(data) < 1024:
                chunk = sock.recv(1024)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        host, port = self.server.server_address[:2]
        listener = ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)
        query = data.decode("utf-8", "replace")
        state.journal({"kind": "whois", "listener": listener, "peer": self.client_address[0], "query": query})
        rule = merge_rule({"*": state.scenario().get("whois") or {}}, "", listener, state.next_call("whois"))
        fault = rule.get("fault")
        if fault == "reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if fault == "hang":
            wait_for_close(sock, state.stop)
            return
        text = rule.get("text")
        if text is None:
            text = ("%% Corvane WHOIS stand-in\r\ninetnum:        %s\r\nnetname:        %s\r\n"
                    "descr:          Corvane broadband\r\n" % (query.strip(), rule.get("netname", "CORVANE-NET")))
        out = text.encode("utf-8")
        try:
            if fault == "trickle":
                forever = bool(rule.get("trickle_forever")) and len(out) > 0
                i = 0
                while i < len(out):
                    if state.stop.wait(float(rule.get("trickle_interval", 1.0))):
                        return
                    sock.sendall(out[i:i + 1])
                    i += 1
                    if forever and i == len(out):
                        i = 0
            else:
                sock.sendall(out)
        except OSError:
            pass


class WhoisServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, state, family):
        self.address_family = family
        self.state = state
        super().__init__(addr, WhoisHandler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()


# ---- start-up ----------------------------------------------------------------

def parse_addr(text):
    """ADDR:PORT or [V6ADDR]:PORT -> (family, host, port)."""
    if text.startswith("["):
        host, _, port = text[1:].partition("]:")
        return socket.AF_INET6, host, int(port)
    host, _, port = text.rpartition(":")
    if not host or ":" in host:
        raise ValueError("address without port or unbracketed IPv6 address: %s" % text)
    return socket.AF_INET, host, int(port)


def fmt_addr(server):
    host, port = server.server_address[:2]
    return ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Stand-in of the provider's web service and WHOIS server")
    ap.add_argument("--http", action="append", default=[], metavar="ADDR:PORT")
    ap.add_argument("--whois", action="append", default=[], metavar="ADDR:PORT")
    ap.add_argument("--state", required=True, metavar="DIR")
    args = ap.parse_args(argv)
    if not args.http and not args.whois:
        ap.error("give at least one --http or --whois listener")

    state = State(args.state)
    servers = []
    try:
        for text in args.http:
            fam, host, port = parse_addr(text)
            servers.append(("http", HttpServer((host, port), state, fam)))
        for text in args.whois:
            fam, host, port = parse_addr(text)
            servers.append(("whois", WhoisServer((host, port), state, fam)))
    except (OSError, ValueError) as e:
        print("provider: cannot listen: %s" % e, file=sys.stderr)
        return 2

    # The signal handler only sets the flag; the main thread, which serves
    # nothing itself, then stops the serving threads.
    signal.signal(signal.SIGTERM, lambda *a: state.stop.set())
    signal.signal(signal.SIGINT, lambda *a: state.stop.set())
    threads = []
    for _, srv in servers:
        t = threading.Thread(target=srv.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True)
        t.start()
        threads.append(t)
    ready = {"pid": os.getpid(),
             "http": [fmt_addr(s) for k, s in servers if k == "http"],
             "whois": [fmt_addr(s) for k, s in servers if k == "whois"]}
    tmp = os.path.join(args.state, "ready.json.tmp")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(ready, f)
    os.replace(tmp, os.path.join(args.state, "ready.json"))
    print("provider: ready %s" % json.dumps(ready), flush=True)

    while not state.stop.wait(0.5):
        pass
    for _, srv in servers:
        srv.shutdown()
        srv.server_close()
    for t in threads:
        t.join(5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
