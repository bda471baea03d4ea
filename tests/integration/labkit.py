"""Shared helpers for the lab tests: lab lifecycle, camsim, snav, journal."""

import fcntl
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
LAB = REPO / "tests" / "lab" / "lab.sh"
CAMSIM = REPO / "tools" / "camsim" / "camsim.py"
PCPROBE = Path(__file__).resolve().parent / "pcprobe.py"
HTTPPROBE = Path(__file__).resolve().parent / "httpprobe.py"
PYTHON = "/usr/bin/python3"



def _lab_prefix():
    """The lab instance this process uses: the one ctest handed it (resource
    group "labs", id N -> snavN-, or snavGN- with SNAV_LAB_GROUP=G, so that two
    checkouts test at once), else SNAV_LAB_PREFIX, else the default lab."""
    for i in range(int(os.environ.get("CTEST_RESOURCE_GROUP_COUNT", "0"))):
        if os.environ.get(f"CTEST_RESOURCE_GROUP_{i}") == "labs":
            m = re.match(r"id:(\w+),", os.environ.get(f"CTEST_RESOURCE_GROUP_{i}_LABS", ""))
            if m:
                return f"snav{os.environ.get('SNAV_LAB_GROUP', '')}{m.group(1)}-"
    return os.environ.get("SNAV_LAB_PREFIX") or "snav-"


PREFIX = _lab_prefix()
# lab.sh and every helper started from here work on the same instance.
os.environ["SNAV_LAB_PREFIX"] = PREFIX
PC_NS = PREFIX + "pc"
CAM_NS = PREFIX + "cam"
SW_NS = PREFIX + "sw"
ROUTER_NS = PREFIX + "router"
INET_NS = PREFIX + "inet"
LAB_NAMESPACES = sorted([CAM_NS, INET_NS, PC_NS, ROUTER_NS, SW_NS])
RUN_DIR = Path(f"/run/{PREFIX}lab")
PC_A = "192.168.0.10"
PC_B = "10.20.0.10"
PC_ADDR = {"a": PC_A, "b": PC_B}
CAM_IFACE = {"a": "cam-a", "b": "cam-b"}
CAM_BASE = {"a": "192.168.0.2", "b": "10.20.0.2"}

sys.path.insert(0, str(REPO / "tools" / "camsim"))
from camsim import discovery as wire  # noqa: E402  (encoder shared with the simulator)
from camsim.scenario import parse_mac  # noqa: E402


# ---------------------------------------------------------------- environment

def require_root():
    if os.geteuid() != 0:
        raise unittest.SkipTest("lab tests need root (network namespaces)")


def snav_bin():
    p = Path(os.environ.get("SNAV_BIN", "build/bin/snav"))
    return p if p.is_absolute() else REPO / p


def require_snav():
    path = snav_bin()
    if not os.access(path, os.X_OK):
        raise AssertionError(f"snav binary not found at {path} (build it or set SNAV_BIN)")
    return path


_lab_locks = {}


def hold_lab(prefix=PREFIX):
    """Waits for and keeps a lab instance's lock until the process ends: one
    user of an instance at a time (scripts/demo takes the default one's)."""
    if prefix not in _lab_locks:
        f = open(f"/run/{prefix}lab.lock", "a")
        fcntl.flock(f, fcntl.LOCK_EX)
        _lab_locks[prefix] = f


def lab(*args, check=True, prefix=PREFIX):
    """lab.sh on this process's lab instance, or on the one named by prefix."""
    hold_lab(prefix)
    return subprocess.run([str(LAB), *args], check=check, capture_output=True, text=True,
                          timeout=60, env={**os.environ, "SNAV_LAB_PREFIX": prefix})


def lab_up():
    lab("up")


def lab_down():
    lab("down", check=False)


def lab_namespaces(prefix=PREFIX):
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return sorted(line.split()[0] for line in out.splitlines()
                  if line.startswith(prefix))


def use_lab():
    """For setUpModule: fresh lab, torn down after the module even on failure.
    The programs it starts get folders of their own for settings and caches,
    so that a configuration of the machine's user never changes a run."""
    require_root()
    home = tempfile.mkdtemp(prefix="snav-lab-home-")
    os.chmod(home, 0o755)  # also for the runs as another user
    unittest.addModuleCleanup(shutil.rmtree, home, True)
    for name, leaf in (("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache")):
        os.environ[name] = os.path.join(home, leaf)
    unittest.addModuleCleanup(lab_down)
    lab_down()
    lab_up()


def ns_run(ns, *cmd, timeout=60, check=False):
    return subprocess.run(["ip", "netns", "exec", ns, *map(str, cmd)],
                          capture_output=True, text=True, timeout=timeout, check=check)


RUNS = Path("/run/lock/snav")


def run_entries(ns=PC_NS):
    """The program's run entries of the namespace ns. A dead run's entry of a
    namespace an earlier lab had goes only once no namespace has its number,
    so it is no concern of a test."""
    try:
        inode = os.stat(f"/run/netns/{ns}").st_ino
    except FileNotFoundError:
        return []
    found = []
    for entry in sorted(RUNS.glob("*.run")) if RUNS.is_dir() else []:
        try:
            fields = dict(line.split("=", 1) for line in entry.read_text().splitlines() if "=" in line)
        except FileNotFoundError:
            continue
        if fields.get("netns") == str(inode):
            found.append(entry.name)
    return found


# --------------------------------------------------------------------- devices

def mac_dash(mac):
    """00-02-D1-11-22-33: the form snav prints."""
    return "-".join(f"{b:02X}" for b in parse_mac(mac))


def mac_hex(mac):
    """0002D1112233: the form the journal uses."""
    return parse_mac(mac).hex().upper()


def device(mac, ip, model, segment="a", **fields):
    d = {"mac": mac, "segment": segment, "model": model, **fields}
    if isinstance(ip, list):
        d["ip_sequence"] = ip
    else:
        d["ip"] = ip
    return d


def raw_answer(mac, ip, model, **fields):
    """Encoded answer bytes (transaction number patched in by camsim: raw_txn)."""
    return wire.encode_answer(0, mac=parse_mac(mac), ip=ip, model=model.encode(), **fields)


# ---------------------------------------------------------------------- camsim

def wait_value(read, done, timeout=10):
    """read()'s value once done(value) holds, else its last value after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = read()
        if done(value) or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


class Camsim:
    """camsim inside the lab's camera namespace with its own temp dir; stop()
    is always safe."""

    READY_TIMEOUT = 20

    def __init__(self, devices, ns=CAM_NS, onvif=()):
        self.devices = devices
        self.onvif = list(onvif)
        self.ns = ns
        self.dir = Path(tempfile.mkdtemp(prefix="snav-camsim-"))
        self.scenario = self.dir / "scenario.json"
        self.journal_path = self.dir / "journal.jsonl"
        self.ready = self.dir / "ready"
        self.log = self.dir / "camsim.log"
        self.proc = None
        self.returncode = None

    def start(self):
        doc = {"devices": self.devices}
        if self.onvif:
            doc["onvif_devices"] = self.onvif
        self.scenario.write_text(json.dumps(doc, indent=1))
        with open(self.log, "w") as log:
            # ip netns exec execs the command: this pid is camsim itself.
            self.proc = subprocess.Popen(
                ["ip", "netns", "exec", self.ns, PYTHON, str(CAMSIM),
                 "--scenario", str(self.scenario), "--journal", str(self.journal_path),
                 "--ready-file", str(self.ready)],
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + self.READY_TIMEOUT
        while not self.ready.exists():
            if self.proc.poll() is not None:
                raise AssertionError(f"camsim exited with {self.proc.returncode}: "
                                     f"{self.log.read_text()}")
            if time.monotonic() > deadline:
                raise AssertionError(f"camsim not ready: {self.log.read_text()}")
            time.sleep(0.05)
        return self

    def stop(self, sig=signal.SIGTERM):
        """Terminate camsim; returns its exit code (None if it never started)."""
        if self.proc is not None and self.returncode is None:
            if self.proc.poll() is None:
                self.proc.send_signal(sig)
                try:
                    self.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            self.returncode = self.proc.returncode
        return self.returncode

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    # Journal access. mark() + since() separate the traffic of consecutive runs.
    def journal(self):
        if not self.journal_path.exists():
            return []
        with open(self.journal_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.endswith("\n")]

    def wait_journal(self, done, timeout=10):
        """Journal once done(entries) holds (camsim lags the PC by a moment)."""
        return wait_value(self.journal, done, timeout)

    def settled_journal(self, quiet=0.3, timeout=10):
        """Journal after no new line arrived for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        last = self.journal()
        while time.monotonic() < deadline:
            time.sleep(quiet)
            now = self.journal()
            if len(now) == len(last):
                return now
            last = now
        return last

    def mark(self):
        return len(self.journal())

    def since(self, mark):
        return self.journal()[mark:]


def start_camsim(testcase_cls, devices, onvif=()):
    """Start camsim for a TestCase class; stopped and removed in class cleanup."""
    cam = Camsim(devices, onvif=onvif)
    testcase_cls.addClassCleanup(cam.cleanup)
    return cam.start()


def received(entries):
    return [e for e in entries if "event" not in e]


def queries(entries, src=None):
    return [e for e in received(entries)
            if e["type"] == wire.MSG_QUERY and (src is None or e["src"] == src)]


def acks(entries, src=None):
    return [e for e in received(entries)
            if e["type"] == wire.MSG_ACK and (src is None or e["src"] == src)]


def answers(entries):
    return [e for e in entries if e.get("event") == "answer"]


# ------------------------------------------------------------------------ snav

class SnavRun:
    def __init__(self, args, proc):
        self.args = args
        self.rc = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr

    def describe(self):
        return (f"snav {' '.join(self.args)} -> rc {self.rc}\n"
                f"stdout:\n{self.stdout}\nstderr:\n{self.stderr}")

    def json(self):
        try:
            return json.loads(self.stdout)
        except json.JSONDecodeError as e:
            raise AssertionError(f"stdout is not one JSON document ({e})\n{self.describe()}")


def spawn_snav(testcase, *args, env=None):
    """snav started in the lab's PC and left running; killed in the test's
    cleanup if it is still there."""
    proc = subprocess.Popen(["ip", "netns", "exec", PC_NS, str(require_snav()), *map(str, args)],
                            env={**os.environ, **(env or {})},
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def stop():
        if proc.poll() is None:
            proc.kill()
        proc.communicate()
    testcase.addCleanup(stop)
    return proc


def run_snav(*args, timeout=60, ns=PC_NS):
    args = [str(a) for a in args]
    proc = ns_run(ns, require_snav(), *args, timeout=timeout)
    return SnavRun(args, proc)


def discover(*extra, wait=1.5, json_flag="global", ns=PC_NS):
    """snav discover with JSON output; returns (devices list, SnavRun)."""
    if json_flag == "global":
        args = ["--json", "discover", "--wait", wait, *extra]
    else:
        args = ["discover", "--wait", wait, *extra, "--json"]
    run = run_snav(*args, ns=ns)
    if run.rc != 0:
        raise AssertionError(f"snav failed\n{run.describe()}")
    doc = run.json()
    if not isinstance(doc, dict) or not isinstance(doc.get("devices"), list):
        raise AssertionError(f"expected {{\"devices\": [...]}}\n{run.describe()}")
    return doc["devices"], run


# --------------------------------------------------------------------- pcprobe

def probe(bind, mac=None, wait=1.0, txn=0x01020304, count=3, ack=True):
    """Send queries from snav-pc with the test probe; returns the answers it got."""
    cmd = [PYTHON, PCPROBE, "--bind", bind, "--wait", wait, "--txn", txn, "--count", count]
    if mac:
        cmd += ["--mac", mac_hex(mac)]
    if not ack:
        cmd.append("--no-ack")
    r = ns_run(PC_NS, *cmd, timeout=30)
    if r.returncode != 0:
        raise AssertionError(f"pcprobe failed: {r.stderr}")
    out = []
    for line in r.stdout.splitlines():
        rec = json.loads(line)
        rec["data"] = bytes.fromhex(rec["hex"])
        out.append(rec)
    return out


def http(*requests, timeout=120):
    """Run HTTP requests from snav-pc with the test client; one result per request."""
    r = subprocess.run(["ip", "netns", "exec", PC_NS, PYTHON, str(HTTPPROBE)],
                       input=json.dumps(list(requests)), capture_output=True, text=True,
                       timeout=timeout)
    if r.returncode != 0:
        raise AssertionError(f"httpprobe failed: {r.stderr}")
    return json.loads(r.stdout)
