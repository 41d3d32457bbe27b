"""Shared parts of the FTP benchmarks: build, lab, tools, engine and curl runs."""
import json, os, re, shutil, statistics, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LAB = os.path.join(ROOT, "lab", "lab")
BUILD = os.path.join(ROOT, "build")
PREFIX = os.environ.get("VELMORA_LAB_PREFIX", "vlbench")
os.environ["VELMORA_LAB_PREFIX"] = PREFIX


def sh(cmd, check=True, capture=True, **kw):
    r = subprocess.run(cmd, shell=isinstance(cmd, str), text=True,
                       stdout=subprocess.PIPE if capture else None, stderr=subprocess.STDOUT if capture else None, **kw)
    if check and r.returncode != 0:
        sys.exit(f"failed: {cmd}\n{r.stdout}")
    return r.stdout or ""


def prepare(tools):
    if os.geteuid() != 0:
        sys.exit("needs root (the lab's network namespaces)")
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        sh(["apt-get", "install", "-y", "-q"] + missing)
    env = dict(os.environ, CCACHE_BASEDIR=ROOT)
    sh(f"cmake -S {ROOT} -B {BUILD} -G Ninja >/dev/null && cmake --build {BUILD} -j4 "
       "--target velmora_ftpbench velmora_ftp_sink_server", env=env)
    sh([LAB, "up"])
    return lab_env()


def lab_env():
    env = {}
    with open(sh([LAB, "path", "env"]).strip()) as f:
        for line in f:
            k, _, v = line.strip().partition("=")
            env[k] = v
    return env


def deployment():
    d = {}
    with open(os.path.join(ROOT, "config", "deployment.env")) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, _, v = line.strip().partition("=")
                d[k] = v
    return d


class Secrets:
    """The FTP password in files only the benchmark can read (never on a command line)."""

    def __init__(self, host4, host6, user, password):
        self.dir = tempfile.mkdtemp(prefix="velmora-bench-")
        os.chmod(self.dir, 0o700)
        self.pwfile = os.path.join(self.dir, "pw")
        with open(self.pwfile, "w") as f:
            f.write(password + "\n")
        self.netrc = os.path.join(self.dir, "netrc")
        with open(self.netrc, "w") as f:
            for h in (host4, host6):
                f.write(f"machine {h} login {user} password {password}\n")
        os.chmod(self.pwfile, 0o600)
        os.chmod(self.netrc, 0o600)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def lab_exec(args, **kw):
    return subprocess.run([LAB, "exec"] + args, text=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def engine(env, secrets, direction, family, sessions, buffer, duration, upbound=1200000, host=None, port="21", user=None,
           truth=False):
    """truth: also the payload that crossed the shaping router's egress of the
    test's direction in the run's successful seconds (truth_kbps)."""
    host = host or env["LAB_FTP_V6" if family == "v6" else "LAB_FTP_V4"]
    user = user or deployment()["FTP_USER"]
    args = [os.path.join(BUILD, "bench", "velmora_ftpbench"), "--dir", direction, "--family", family,
            "--host", host, "--port", port, "--user", user, "--password-file", secrets.pwfile,
            "--sessions", str(sessions), "--buffer", str(buffer), "--duration", str(duration),
            "--upbound", str(upbound), "--if", env["LAB_SUB_IF"]]
    if truth:
        # Ethernet, IP and TCP with timestamps: one set per packet.
        header = 14 + (40 if family == "v6" else 20) + 32
        args += ["--truth-ns", "/run/netns/" + env["LAB_NS_R1"], "--truth-if", "to-sub" if direction == "DL" else "to-r2",
                 "--truth-header", str(header)]
    r = lab_exec(args)
    m = re.search(r"rc=(\d+) kbps=(\S+) nic_kbps=(\S+) cpu_s=(\S+) bytes=(\d+)", r.stdout)
    if not m:
        sys.exit("engine run failed:\n" + r.stdout[-2000:])
    out = {"rc": int(m[1]), "kbps": float(m[2]), "nic": float(m[3]), "cpu": float(m[4]), "bytes": int(m[5])}
    if truth:
        t = re.search(r"truth_kbps=(\S+) failed_ticks=(\d+)", r.stdout)
        if not t:
            sys.exit("engine run gave no ground truth:\n" + r.stdout[-2000:])
        out["truth"], out["failed"] = float(t[1]), int(t[2])
        for key in ("ftp_list", "nic_list"):
            l = re.search(key + r"=(.*)", r.stdout)
            out[key] = l[1].strip() if l else ""
    return out


CURL_PROG = r'''
import os, subprocess, sys, time, resource, json
direction, url, n, seconds, netrc, omit = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5], float(sys.argv[6])
fmt = "%{size_download} %{size_upload} %{time_starttransfer} %{time_total}"
procs = []
for i in range(n):
    if direction == "DL":
        cmd = ["curl", "-s", "-o", "/dev/null", "--netrc-file", netrc, "--max-time", str(seconds), "-w", fmt, url]
        procs.append(subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True))
    else:
        cmd = ["curl", "-s", "-T", "-", "--netrc-file", netrc, "--max-time", str(seconds), "-w", fmt, url + "bench%d" % i]
        procs.append(subprocess.Popen(cmd, stdin=open("/dev/zero", "rb"), stdout=subprocess.PIPE, text=True))
total_rate = 0.0
total_bytes = 0.0
for p in procs:
    out = p.communicate()[0].split()
    size = float(out[0] if direction == "DL" else out[1])
    start, end = float(out[2]), float(out[3])
    total_bytes += size
    if end - start > 0:
        total_rate += size * 8 / 1000 / (end - start)
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
print(json.dumps({"kbps": total_rate, "cpu": ru.ru_utime + ru.ru_stime, "bytes": total_bytes}))
'''


def curl(env, secrets, direction, family, n, seconds, host=None, port=21):
    host = host or env["LAB_FTP_V6" if family == "v6" else "LAB_FTP_V4"]
    h = f"[{host}]" if ":" in host else host
    url = f"ftp://{h}:{port}/" + ("test_8192m.zip" if direction == "DL" else "uploads/")
    r = lab_exec(["python3", "-c", CURL_PROG, direction, url, str(n), str(seconds), secrets.netrc, "2"])
    try:
        return json.loads(r.stdout.strip().splitlines()[-1])
    except Exception:
        sys.exit("curl run failed:\n" + r.stdout[-2000:])


def system_busy():
    """Busy CPU seconds of the whole machine so far (every namespace shares it)."""
    with open("/proc/stat") as f:
        v = [int(x) for x in f.readline().split()[1:]]
    idle = v[3] + v[4]
    return (sum(v[:8]) - idle) / os.sysconf("SC_CLK_TCK")


def median(xs):
    return statistics.median(xs)
