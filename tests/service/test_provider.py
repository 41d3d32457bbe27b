"""The stand-in service on loopback: every request of its table, the
scenario selection, faults, journal, report store, WHOIS and SIGTERM."""
import json
import os
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(HERE, "..", "..", "service")
sys.path.insert(0, SERVICE)
import provider  # noqa: E402


def have_ipv6():
    try:
        s = socket.socket(socket.AF_INET6)
        s.bind(("::1", 0))
        s.close()
        return True
    except OSError:
        return False


class StandIn:
    def __init__(self, http=("127.0.0.1:0",), whois=("127.0.0.1:0",)):
        self.dir = tempfile.mkdtemp(prefix="velmora-provider-test-")
        args = [sys.executable, os.path.join(SERVICE, "provider.py"), "--state", self.dir]
        for a in http:
            args += ["--http", a]
        for a in whois:
            args += ["--whois", a]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL)
        ready = os.path.join(self.dir, "ready.json")
        end = time.time() + 15
        while not os.path.exists(ready):
            if time.time() > end or self.proc.poll() is not None:
                raise RuntimeError("stand-in did not start")
            time.sleep(0.02)
        with open(ready) as f:
            self.ready = json.load(f)

    def addr(self, kind="http", i=0):
        text = self.ready[kind][i]
        if text.startswith("["):
            host, _, port = text[1:].partition("]:")
            return socket.AF_INET6, host, int(port)
        host, _, port = text.rpartition(":")
        return socket.AF_INET, host, int(port)

    def scenario(self, data):
        tmp = os.path.join(self.dir, "scenario.json.tmp")
        with open(tmp, "w") as f:
            json.dump(data, f)
        os.replace(tmp, os.path.join(self.dir, "scenario.json"))

    def journal(self):
        try:
            with open(os.path.join(self.dir, "journal.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def raw(self, request, i=0, timeout=10.0, head_only=False):
        """Sends raw request bytes and reads until the close or `timeout`
        seconds in all; returns (bytes received, error or None)."""
        fam, host, port = self.addr("http", i)
        s = socket.socket(fam)
        s.settimeout(timeout)
        s.connect((host, port))
        s.sendall(request)
        data = b""
        end = time.time() + timeout
        try:
            while True:
                left = end - time.time()
                if left <= 0:
                    raise socket.timeout("total deadline")
                s.settimeout(left)
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                if head_only and b"\r\n\r\n" in data:
                    break
        except OSError as e:
            return data, e
        finally:
            s.close()
        return data, None

    def get(self, target, headers=(), i=0, method="GET", body=b""):
        head = "%s %s HTTP/1.1\r\nHost: x\r\nUser-Agent: Boost.Beast/277\r\n" % (method, target)
        for k, v in headers:
            head += "%s: %s\r\n" % (k, v)
        if method == "POST":
            head += "Content-Length: %d\r\n" % len(body)
        data, err = self.raw(head.encode() + b"\r\n" + body, i)
        if err:
            raise err
        head, _, payload = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1])
        fields = [tuple(x.split(": ", 1)) for x in lines[1:]]
        return status, fields, payload.decode("utf-8")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)


def kv(text):
    out = {}
    for item in text.split(";"):
        if "=" in item:
            k, v = item.split("=", 1)
            out[k] = out.get(k, "") + v
    return out


class ProviderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        http = ["127.0.0.1:0", "127.0.0.1:0"] + (["[::1]:0"] if have_ipv6() else [])
        cls.s = StandIn(http=http)

    @classmethod
    def tearDownClass(cls):
        cls.s.stop()

    def setUp(self):
        self.s.scenario({})

    def test_first_call_issues_cookie_and_scrambled_code(self):
        st, fields, body = self.s.get("/app/get_testid2.aspx?APP_Platform=windows&App_ver=3.0.3")
        self.assertEqual(st, 200)
        cookies = [v for k, v in fields if k == "Set-Cookie"]
        self.assertEqual(len(cookies), 1)
        pair = cookies[0].split(";")[0]
        self.assertGreaterEqual(len(provider.unique_code(pair)), 10)
        outer = kv(body)
        self.assertIn("條款", outer["agreement"])
        inner = kv(provider.descramble(outer["code"]))
        self.assertEqual(inner["wan_ip"], "127.0.0.1")
        for k in ("ver_server", "ver_min", "update_url", "Ipv6_Enable", "announcement",
                  "Whois_Server1", "Whois_Server2", "Whois_Server3"):
            self.assertIn(k, inner)

    def test_scrambled_settings_answers(self):
        cases = [("/app/get_ip.aspx", 0, {"wan_ipv4": "127.0.0.1"}),
                 ("/app/get_content2.aspx?App_ver=3.0.3&wan_ipv4=null", 0,
                  {"test_permission": "T", "ul_session": "4", "pwd": provider.DEPLOY["FTP_PASSWORD"]}),
                 ("/app/get_trace_cfg.aspx", 0, {"Test_Allow": "T", "MTR_Size": "64"})]
        if have_ipv6():
            cases.append(("/app/get_ip.aspx", 2, {"wan_ipv6": "::1"}))
        for target, listener, expect in cases:
            st, _, body = self.s.get(target, i=listener)
            self.assertEqual(st, 200, target)
            got = kv(provider.descramble(body))
            for k, v in expect.items():
                self.assertEqual(got.get(k), v, target)

    def test_calls_without_answer_are_recorded(self):
        for path in ("/initialize.aspx", "/initialize_vspdf.aspx", "/keeptrack.aspx", "/app/keepalive.aspx"):
            st, _, body = self.s.get(path, headers=[("Cookie", "CVSID=abcdef")])
            self.assertEqual((st, body), (200, "OK"), path)
        last = self.s.journal()[-1]
        self.assertEqual(last["path"], "/app/keepalive.aspx")
        self.assertEqual(last["headers"], [["Host", "x"], ["User-Agent", "Boost.Beast/277"],
                                           ["Cookie", "CVSID=abcdef"]])
        self.assertEqual(self.s.get("/nothing.aspx")[0], 404)

    def report(self, query, cookie="CVSID=q1w2e3r4t5y6u7", local_ip="192.0.2.10", auth=None, path="/app/report.aspx"):
        if auth is None:
            auth = provider.make_auth_code(local_ip, provider.unique_code(cookie))
        combined = "Null=12345678&%s&auth_code=%s" % (query, auth)
        body = provider.encode_request_code(combined, cookie).encode()
        return self.s.get(path, headers=[("Cookie", cookie)], method="POST", body=body)

    def stored(self, report_id):
        db = sqlite3.connect(os.path.join(self.s.dir, "reports.sqlite"))
        row = db.execute("SELECT auth_ok, raw FROM reports WHERE id=?", (report_id,)).fetchone()
        pairs = db.execute("SELECT key, value FROM pairs WHERE report_id=? ORDER BY seq", (report_id,)).fetchall()
        return row, pairs

    def test_report_is_decoded_checked_and_stored(self):
        # Values are stored as they stand: "%" sequences are no encoding, a
        # zone stays in the address, and the auth code is made of it as sent.
        local = "192.0.2.10,fe80::5%12"
        st, _, body = self.report("App_ver=3.0.3&User_localip=%s&User_isp=%%E4%%B8%%AD%%26x=y&auth=1" % local,
                                  local_ip=local)
        self.assertEqual(st, 200)
        reply = kv(body)
        for k in ("envcode", "cntenv", "Reply_Isp", "Popout_url", "ftp_isp", "Result_Hide", "itime",
                  "flags", "result_url"):
            self.assertIn(k, reply)
        self.assertRegex(reply["itime"], r"^\d{4}/\d\d/\d\d (上午|下午) (0[1-9]|1[0-2]):\d\d:\d\d$")
        entry = self.s.journal()[-1]
        self.assertTrue(entry["auth"])
        (ok, raw), pairs = self.stored(entry["report_id"])
        self.assertEqual(ok, 1)
        self.assertTrue(raw.startswith("Null=12345678&App_ver=3.0.3"))
        self.assertEqual(pairs, [("App_ver", "3.0.3"), ("User_localip", local),
                                 ("User_isp", "%E4%B8%AD%26x=y"), ("auth", "1")])

    def test_failed_auth_is_stored_and_answered_as_the_scenario_says(self):
        st, _, _ = self.report("App_ver=1&User_localip=192.0.2.10", auth="0" * 32)
        self.assertEqual(st, 403)
        entry = self.s.journal()[-1]
        self.assertFalse(entry["auth"])
        self.assertEqual(self.stored(entry["report_id"])[0][0], 0)
        self.s.scenario({"/app/report.aspx": {"auth_fail": {"status": 200, "plain": "envcode=9"}}})
        self.assertEqual(self.report("User_localip=1.2.3.4", auth="1" * 32)[1:], ([("Content-Type", "text/plain; charset=utf-8"), ("Content-Length", "9"), ("Connection", "close")], "envcode=9"))

    def test_trace_report_and_short_or_missing_cookie(self):
        st, _, body = self.report("App_ver=3.0.3&User_LocalIP=192.0.2.10", path="/app/trace_report.aspx")
        self.assertEqual(st, 200)
        self.assertRegex(body, r"^Result_Seq=\d+$")
        # No key from such a cookie: the bytes go unmasked and the auth code
        # is made with an empty unique code, on both sides.
        for cookie in ("CVSID=ab", "CVSIDabcdef", ""):
            st, _, _ = self.report("User_localip=192.0.2.10", cookie=cookie)
            self.assertEqual(st, 200, cookie)
            self.assertTrue(self.s.journal()[-1]["auth"], cookie)

    def test_scenario_by_path_listener_and_call(self):
        self.s.scenario({"/app/get_content2.aspx": {
            "keys": {"ul_session": "25", "pwd": None, "extra": "1"},
            "listener": {self.s.ready["http"][1]: {"keys": {"ul_session": "7"}}},
            "call": {"2": {"fault": "404"}}}})
        first = kv(provider.descramble(self.s.get("/app/get_content2.aspx")[2]))
        self.assertEqual((first["ul_session"], first["extra"], "pwd" in first), ("25", "1", False))
        self.assertEqual(self.s.get("/app/get_content2.aspx")[0], 404)
        third = kv(provider.descramble(self.s.get("/app/get_content2.aspx", i=1)[2]))
        self.assertEqual(third["ul_session"], "7")

    def test_cookie_faults(self):
        cases = {"no_cookie": None, "cookie_no_semicolon": "CVSID=fixedid1234",
                 "short_cookie": "CVSID=fix; path=/", "cookie_no_equals": "CVSIDfixedid1234; path=/"}
        for fault, expect in cases.items():
            self.s.scenario({"/app/get_testid2.aspx": {"fault": fault, "cookie": "fixedid1234"}})
            _, fields, _ = self.s.get("/app/get_testid2.aspx")
            got = [v for k, v in fields if k == "Set-Cookie"]
            self.assertEqual(got, [expect] if expect else [], fault)

    def test_body_faults(self):
        self.s.scenario({"/app/get_ip.aspx": {"fault": "empty"}})
        self.assertEqual(self.s.get("/app/get_ip.aspx")[2], "")
        self.s.scenario({"/app/get_ip.aspx": {"fault": "garbage"}})
        self.assertEqual(provider.descramble(self.s.get("/app/get_ip.aspx")[2]), "error:wrong string type")
        self.s.scenario({"/app/get_ip.aspx": {"fault": "trailing_newline"}})
        self.assertTrue(self.s.get("/app/get_ip.aspx")[2].endswith("\r\n"))
        self.s.scenario({"/app/get_testid2.aspx": {"fault": "bad_code"}})
        self.assertEqual(provider.descramble(kv(self.s.get("/app/get_testid2.aspx")[2])["code"]),
                         "error:wrong string type")
        self.s.scenario({"/app/trace_report.aspx": {"fault": "separators"}})
        body = self.report("User_LocalIP=1", local_ip="1", path="/app/trace_report.aspx")[2]
        self.assertRegex(body, "^Result_Seq\x1f\\d+$")
        self.s.scenario({"/app/get_ip.aspx": {"raw": "wan_ipv4=x", "status": 500}})
        self.assertEqual(self.s.get("/app/get_ip.aspx")[::2], (500, "wan_ipv4=x"))

    def test_connection_faults(self):
        req = b"GET /app/get_ip.aspx HTTP/1.1\r\nHost: x\r\n\r\n"
        self.s.scenario({"/app/get_ip.aspx": {"fault": "reset"}})
        data, err = self.s.raw(req)
        self.assertTrue(isinstance(err, ConnectionResetError) or data == b"", (data, err))
        self.s.scenario({"/app/get_ip.aspx": {"fault": "hang"}})
        data, err = self.s.raw(req, timeout=0.5)
        self.assertEqual(data, b"")
        self.assertIsInstance(err, socket.timeout)
        self.s.scenario({"/app/get_ip.aspx": {"delay": 1.0}})
        data, err = self.s.raw(req, timeout=0.5)
        self.assertEqual(data, b"")
        self.assertIsInstance(err, socket.timeout)
        data, err = self.s.raw(req, timeout=10.0)
        self.assertIsNone(err)
        self.assertTrue(data.startswith(b"HTTP/1.1 200 OK\r\n"), data)
        self.s.scenario({"/app/get_ip.aspx": {"fault": "trickle", "trickle_interval": 0.2}})
        data, err = self.s.raw(req, timeout=1.0)
        self.assertIsInstance(err, socket.timeout)
        self.assertTrue(0 < len(data) < 10, data)
        self.s.scenario({"/app/get_ip.aspx": {"fault": "truncated"}})
        data, _ = self.s.raw(req)
        head, _, body = data.partition(b"\r\n\r\n")
        declared = int([x for x in head.split(b"\r\n") if x.startswith(b"Content-Length")][0].split(b": ")[1])
        self.assertLess(len(body), declared)
        self.s.scenario({"/app/get_ip.aspx": {"fault": "big_header"}})
        self.assertGreater(len(self.s.raw(req)[0].partition(b"\r\n\r\n")[0]), 8192)
        self.s.scenario({"/app/get_ip.aspx": {"fault": "big_body"}})
        head = self.s.raw(req, head_only=True)[0].partition(b"\r\n\r\n")[0].decode()
        self.assertGreater(int(head.split("Content-Length: ")[1].split("\r\n")[0]), 8 * 1024 * 1024)

    def test_whois_answers_netname_and_closes(self):
        fam, host, port = self.s.addr("whois")
        for scenario, expect in (({}, "netname:        CORVANE-NET"), ({"whois": {"text": "NetName: X"}}, "NetName: X")):
            self.s.scenario(scenario)
            c = socket.create_connection((host, port), timeout=5)
            c.sendall(b"203.0.113.7\r\n")
            data = b""
            while True:
                chunk = c.recv(4096)
                if not chunk:
                    break
                data += chunk
            c.close()
            self.assertIn(expect, data.decode())
        last = self.s.journal()[-1]
        self.assertEqual((last["kind"], last["query"]), ("whois", "203.0.113.7\r\n"))


class LifecycleTest(unittest.TestCase):
    def test_binds_only_what_it_is_given_and_stops_on_sigterm_with_a_hanging_client(self):
        s = StandIn(http=["127.0.0.1:0"], whois=[])
        try:
            self.assertEqual(len(s.ready["http"]), 1)
            self.assertEqual(s.ready["whois"], [])
            s.scenario({"*": {"fault": "hang"}})
            fam, host, port = s.addr()
            c = socket.create_connection((host, port), timeout=5)
            c.sendall(b"GET /keeptrack.aspx HTTP/1.1\r\nHost: x\r\n\r\n")
            time.sleep(0.3)
            start = time.time()
            s.proc.send_signal(signal.SIGTERM)
            self.assertEqual(s.proc.wait(10), 0)
            self.assertLess(time.time() - start, 5)
            c.close()
        finally:
            s.stop()

    def test_refuses_an_unbracketed_ipv6_listener(self):
        with tempfile.TemporaryDirectory() as d:
            rc = subprocess.run([sys.executable, os.path.join(SERVICE, "provider.py"), "--http", "::1:80",
                                 "--state", d], capture_output=True).returncode
            self.assertEqual(rc, 2)


class ProtocolTest(unittest.TestCase):
    def test_scramble_round_trip_and_auth_code_rules(self):
        for text in ("", "a=1", "名稱=測試;x=" + "y" * 500):
            self.assertEqual(provider.descramble(provider.scramble(text)), text)
        self.assertEqual(provider.pick_sub_code("abcdefghij"), "dgj")
        self.assertEqual(provider.pick_sub_code("abcd"), "d")
        self.assertEqual(provider.pick_sub_code("abc"), "")
        self.assertEqual(provider.unique_code("n=v=w"), "v")
        self.assertEqual(provider.unique_code("nv"), "")
        # Only digits, dots and colons count, and the count goes in.
        t = provider.AUTH_TABLE
        self.assertEqual(provider.make_auth_code("1.2,ab:", "U"),
                         provider.md5_hex(t["1"] + t["."] + t["2"] + t[":"] + "4U"))
        self.assertEqual(provider.make_auth_code("", "U"), provider.md5_hex("0U"))

    def test_report_text_splits_at_every_ampersand_and_the_first_equals(self):
        rnd, pairs, auth = provider.parse_report("Null=4711&a=1=2&b=%41%0D&&c&d=&auth_code=f00d")
        self.assertEqual(rnd, "Null=4711")
        self.assertEqual(pairs, [("a", "1=2"), ("b", "%41%0D"), ("c", ""), ("d", "")])
        self.assertEqual(auth, "f00d")
        self.assertEqual(provider.parse_report("Null=1&a=1"), ("Null=1", [("a", "1")], ""))


if __name__ == "__main__":
    unittest.main()
