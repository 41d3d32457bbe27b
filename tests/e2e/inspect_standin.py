#!/usr/bin/env python3
"""What the provider stand-in saw, as plain tab-separated lines for the
end-to-end tests (which have no JSON or SQLite reader of their own).

    inspect_standin.py journal DIR   kind, path, call, listener, cookie sent, cookie issued
    inspect_standin.py reports DIR   report id, key, value (auth and session first)
    inspect_standin.py secrets DIR   label, value: what the program's log must never hold
"""
import json
import os
import sqlite3
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service"))
import provider  # noqa: E402


def clean(text):
    return str(text).replace("\t", " ").replace("\r", " ").replace("\n", " ")


def journal(folder):
    path = os.path.join(folder, "journal.jsonl")
    if not os.path.exists(path):
        return []
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line:
                out.append(json.loads(line))
    return out


def sid_of(header):
    """CVSID=<sid>; path=/ -> <sid>"""
    first = (header or "").split(";", 1)[0]
    return first.split("=", 1)[1] if "=" in first else ""


def cmd_journal(folder):
    for e in journal(folder):
        cookie = ""
        for k, v in e.get("headers", []):
            if k.lower() == "cookie":
                cookie = v
        print("\t".join(clean(x) for x in (e.get("kind", ""), e.get("path", e.get("query", "")), e.get("call", ""),
                                           e.get("listener", ""), cookie, e.get("issued_cookie") or "")))


def cmd_reports(folder):
    path = os.path.join(folder, "reports.sqlite")
    if not os.path.exists(path):
        return
    db = sqlite3.connect(path, timeout=10)
    for rid, rpath, cookie, known, auth_ok in db.execute(
            "SELECT id, path, cookie, session_known, auth_ok FROM reports ORDER BY id"):
        print("%d\t_path\t%s" % (rid, clean(rpath)))
        print("%d\t_cookie\t%s" % (rid, clean(cookie)))
        print("%d\t_session_known\t%d" % (rid, known))
        print("%d\t_auth_ok\t%d" % (rid, auth_ok))
        for key, value in db.execute("SELECT key, value FROM pairs WHERE report_id=? ORDER BY seq", (rid,)):
            print("%d\t%s\t%s" % (rid, clean(key), clean(value)))


def cmd_secrets(folder):
    print("password\t%s" % provider.DEPLOY.get("FTP_PASSWORD", ""))
    seen = set()
    for e in journal(folder):
        sid = sid_of(e.get("issued_cookie"))
        if sid and sid not in seen:
            seen.add(sid)
            print("cookie\t%s" % sid)
            sub = provider.pick_sub_code(sid)
            if len(sub) >= 4:
                print("cookie key\t%s" % sub)
        body = e.get("body") or ""
        if e.get("path") == "/app/report.aspx" and body.startswith("code=") and len(body) > 45:
            print("request code\t%s" % body[5:45])
    path = os.path.join(folder, "reports.sqlite")
    if os.path.exists(path):
        db = sqlite3.connect(path, timeout=10)
        for auth, expected in db.execute("SELECT auth_code, auth_expected FROM reports"):
            for v in (auth, expected):
                if v:
                    print("auth code\t%s" % v)


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("journal", "reports", "secrets"):
        sys.exit(__doc__)
    {"journal": cmd_journal, "reports": cmd_reports, "secrets": cmd_secrets}[sys.argv[1]](sys.argv[2])
