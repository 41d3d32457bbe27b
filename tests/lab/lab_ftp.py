#!/usr/bin/env python3
"""FTP probes run in the subscriber's namespace by lab_ftp.sh. The account
comes from LAB_FTP_USER / LAB_FTP_PASSWORD (the password is never printed).

  rate HOST FAMILY FILE SETTLE WINDOW   payload Mbit/s of one download, counted
                                        over WINDOW seconds after SETTLE seconds
  greeting HOST FAMILY                  the server's first reply line
  login-bad HOST FAMILY                 the reply code to a wrong password
  size HOST FAMILY FILE                 SIZE of FILE
  parallel-upload HOST FAMILY           two sessions store the same name at once;
                                        prints "ok" when the second finishes while
                                        the first still holds its file open
"""
import ftplib
import os
import socket
import sys
import time


def connect(host, family):
    fam = socket.AF_INET if family == 4 else socket.AF_INET6
    addr = socket.getaddrinfo(host, 21, fam, socket.SOCK_STREAM)[0][4][0]
    ftp = ftplib.FTP(timeout=10)
    ftp.connect(addr, 21)
    ftp.af = fam  # PASV for IPv4, EPSV for IPv6
    return ftp


def login(ftp):
    ftp.login(os.environ["LAB_FTP_USER"], os.environ["LAB_FTP_PASSWORD"])
    ftp.voidcmd("TYPE I")


def rate(host, family, name, settle, window):
    ftp = connect(host, family)
    login(ftp)
    conn = ftp.transfercmd("RETR " + name)
    conn.settimeout(10)
    view = memoryview(bytearray(1 << 20))
    start = time.monotonic()
    while time.monotonic() - start < settle:
        if conn.recv_into(view) == 0:
            sys.exit("transfer ended while settling")
    count, t0 = 0, time.monotonic()
    while True:
        n = conn.recv_into(view)
        if n == 0:
            sys.exit("transfer ended early")
        count += n
        t = time.monotonic()
        if t - t0 >= window:
            break
    conn.close()
    print(f"{count * 8 / (t - t0) / 1e6:.3f}")


def parallel_upload(host, family):
    first = connect(host, family)
    login(first)
    first.cwd("uploads")
    held = first.transfercmd("STOR test_8192m.zip")
    held.sendall(b"\1" * (1 << 20))
    second = connect(host, family)
    login(second)
    second.cwd("uploads")
    second.sock.settimeout(5)
    chunk = b"\2" * (1 << 20)
    try:
        with second.transfercmd("STOR test_8192m.zip") as conn:
            conn.settimeout(5)
            conn.sendall(chunk)
        second.voidresp()
    except (OSError, ftplib.Error) as e:
        print(f"second upload failed while the first was open: {e}")
        return
    held.close()
    first.voidresp()
    print("ok")


def main():
    mode, host, family = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if mode == "rate":
        rate(host, family, sys.argv[4], float(sys.argv[5]), float(sys.argv[6]))
    elif mode == "greeting":
        print(connect(host, family).getwelcome())
    elif mode == "login-bad":
        ftp = connect(host, family)
        try:
            ftp.login(os.environ["LAB_FTP_USER"], "not-" + os.environ["LAB_FTP_PASSWORD"])
            print("accepted")
        except ftplib.error_perm as e:
            print(str(e)[:3])
    elif mode == "size":
        ftp = connect(host, family)
        login(ftp)
        print(ftp.size(sys.argv[4]))
    elif mode == "parallel-upload":
        parallel_upload(host, family)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
