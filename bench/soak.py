#!/usr/bin/python3
"""Soak run: the wizard's main window and snav against faulty devices, side by side.

Run by hand as root from the repository root, holding the lab lock (after
scripts/build and `snav-build --target wizard_lab_driver`):
    flock -o /run/snav-lab.lock /usr/bin/python3 bench/soak.py --minutes 60 [--report FILE]

The lab is brought up fresh and taken down at the end, whatever happens.
For the whole time:

- the real wizard (tests/gui/wizard_lab_driver, script "soak") stays at its
  main window in snav-pc on an Xvfb display of its own and presses F5 every
  10 s, printing the rows each refresh's search left (--wizard-trace FILE
  keeps its trace, to see why a refresh came back short);
- camsim is restarted about every minute with the next of a rotating set of
  scenarios: the same MACs at new addresses, some devices gone, others new,
  one device of another brand that must never be listed;
- lanes of snav runs loop side by side against devices with a fault that
  every scenario keeps: a wrong --password, a device that refuses the right
  one (auth_refusals), a device that never comes back from a reboot (snav
  setup and snav upgrade, once per scenario each, as the device stays down),
  a page that never answers, a header that trickles forever, and one healthy
  device on which snav setup and snav upgrade must succeed. A camsim restart
  waits for the runs in flight and holds new ones back, so that each run
  meets one scenario.

Every run is recorded (command, exit status, duration, the error code it
printed). The report counts the runs per kind by exit status and flags every
run whose status is not the one README's exit statuses give: 0 for the
healthy runs, 1 ("the operation failed") for every fault; a run still going
after 180 s is killed and flagged; a run that exits 1 without its "error
0x..." line is listed with its output. The wizard (the driver's process) is
sampled after a warm-up, every few minutes and at the end: open files,
threads, VmRSS; each refresh's row count is checked against the devices the
scenario had up. At the end nothing may be left behind: no 169.254 alias
address, neighbour entry or route in snav-pc beyond the lab's own, no run
file in /run/lock/snav, no snav or driver process, nothing in upgrade's
working folders. Exit status 0 when nothing was flagged, 1 otherwise.

The reboot and upgrade waits run with SNAV_CLOCK_SCALE=10, as the lab tests
scale them, so that a device that never returns fails within half a minute.
"""

import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from collections import Counter
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "gui"))
import labkit  # noqa: E402
import netlab  # noqa: E402
from wizard_lab_test import Xvfb  # noqa: E402

OLD, NEW = "FD7131-ORNX-0100", "FD7131-ORNX-0200"
PASSWORD = "pw"
MODEL = "ORNX-QD1"
SCALE = "10"             # SNAV_CLOCK_SCALE of the runs that wait for a reboot
REQUEST_MS = "2000"      # --timeout of the device commands
KILL_AFTER = 180         # seconds; a run still going then is a hang
PAUSE = 0.5              # between two runs of one lane
REFRESH_SPAN = 7         # seconds before its line that a refresh searched (5 s, and a margin)
EXIT_OK, EXIT_FAILED = 0, 1

# The fault devices, in every scenario (their addresses move with it).
FAULTS = {
    "wrong-password": ("00-02-D1-5F-00-01", {}),
    "refuses": ("00-02-D1-5F-00-02", {"auth_refusals": 1000}),  # camsim's most; a scenario never uses them up
    "never-setup": ("00-02-D1-5F-00-03", {"reboot_never_returns": True}),
    "never-upgrade": ("00-02-D1-5F-00-04", {"reboot_never_returns": True}),
    "stalled": ("00-02-D1-5F-00-05", {"http_misbehave": "never_answer"}),
    "trickle": ("00-02-D1-5F-00-06", {"http_misbehave": "trickle_header"}),
    "healthy": ("00-02-D1-5F-00-07", {}),
}
# Devices that come, go and move: (MAC, model, listed by the wizard).
ROAMERS = [
    ("00-02-D1-5A-00-00", "ORNX-QD2130-PTZ", True),
    ("00-02-D1-5A-00-01", "ORNX-XQ1200", True),
    ("00-02-D1-5A-00-02", "RB5100-4V-ORNX", True),
    ("00-02-D1-5A-00-03", "CAM-QD7200", True),
    ("00-02-D1-5A-00-04", "7PAB-VS4", True),
    ("00-13-E2-5A-00-05", "GENERIC-IPCAM", False),  # another brand
    ("00-02-D1-5A-00-06", "ORNX-XQ1200", True),
    ("00-02-D1-5A-00-07", "7PAB-VS4", True),
]


def scenario(gen):
    """Generation gen's devices: [(labkit device, listed by the wizard)]."""
    out = []
    for i, (mac, extra) in enumerate(FAULTS.values()):
        out.append((labkit.device(mac, f"192.168.0.{200 + 4 * i + gen % 4}", MODEL, password=PASSWORD,
                                  reboot_seconds=1, reboot_delay_ms=200,
                                  params={"system_info_firmwareversion": OLD}, **extra), True))
    for k, (mac, model, listed) in enumerate(ROAMERS):
        if k < 6 and (k + gen) % 5 == 0:
            continue  # gone this time
        if k >= 6 and gen % 3 == k - 5:
            continue  # only now and then
        if k % 2 == 0:
            segment, ip = "a", f"192.168.0.{20 + 10 * (gen % 5) + k}"
        elif k == 7:
            segment, ip = "b", f"169.254.{10 + gen % 50}.{20 + k}"  # reached through the wizard's aliases
        else:
            segment, ip = "b", f"10.20.{3 + gen % 5}.{10 + k}"
        out.append((labkit.device(mac, ip, model, segment=segment, product=f"soak {k}"), listed))
    return out


class Gate:
    """Shared by the snav runs; a camsim restart takes it whole, after the runs
    in flight, and holds new ones back meanwhile."""

    def __init__(self):
        self.cv = threading.Condition()
        self.readers = 0
        self.writer = False
        self.waiting = 0

    @contextlib.contextmanager
    def shared(self, stop):
        entered = False
        with self.cv:
            while (self.writer or self.waiting) and not stop.is_set():
                self.cv.wait(0.5)
            if not stop.is_set():
                self.readers += 1
                entered = True
        try:
            yield entered
        finally:
            if entered:
                with self.cv:
                    self.readers -= 1
                    self.cv.notify_all()

    @contextlib.contextmanager
    def exclusive(self):
        with self.cv:
            self.waiting += 1
            self.cv.wait_for(lambda: not self.writer and self.readers == 0)
            self.waiting -= 1
            self.writer = True
        try:
            yield
        finally:
            with self.cv:
                self.writer = False
                self.cv.notify_all()


def masked(args):
    out, hide = [], False
    for a in args:
        out.append("***" if hide else a)
        hide = a in ("--password", "--answer-password")
    return out


def pc(*cmd):
    return labkit.ns_run(labkit.PC_NS, *cmd).stdout


def lab_state():
    """What the programs may add in snav-pc, and the shared run folder."""
    folder = Path("/run/lock/snav")
    return {
        "aliases": sorted(line.split()[3] for line in pc("ip", "-4", "-o", "addr", "show").splitlines()
                          if " 169.254." in line),
        "neighbours": sorted(pc("ip", "neigh", "show", "nud", "permanent").splitlines()),
        "routes": sorted(pc("ip", "-4", "route", "show", "table", "all").splitlines()),
        "run_files": sorted(p.name for p in folder.iterdir() if p.name != ".lock") if folder.is_dir() else [],
    }


def sample(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    field = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    return {"fds": len(os.listdir(f"/proc/{pid}/fd")), "threads": int(field["Threads"]),
            "vmrss_kib": int(field["VmRSS"].split()[0])}


def our_processes(paths):
    """Processes running one of these binaries: [(pid, in snav-pc, command line)]."""
    pc_ns = os.stat("/run/netns/" + labkit.PC_NS).st_ino if os.path.exists("/run/netns/" + labkit.PC_NS) else None
    names = {Path(p).name[:15] for p in paths}
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{entry}/exe").removesuffix(" (deleted)")
            comm = Path(f"/proc/{entry}/comm").read_text().strip()
            if exe not in paths and comm not in names:
                continue
            netns = os.stat(f"/proc/{entry}/ns/net").st_ino
            cmdline = Path(f"/proc/{entry}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue  # gone meanwhile, or a kernel thread
        found.append({"pid": int(entry), "in_lab_pc": netns == pc_ns, "command": cmdline.strip()})
    return found


class Soak:
    def __init__(self, args, snav, driver, work):
        self.args = args
        self.snav_path = snav
        self.driver = driver
        self.work = work
        self.t0 = time.monotonic()
        self.stop = threading.Event()
        self.gate = Gate()
        self.lock = threading.Lock()
        self.live = set()             # snav processes in flight
        self.runs = []
        self.gens = []                # one per camsim start
        self.current = None           # the scenario the runs see: {"gen", "ips"}
        self.cam = None
        self.x = None
        self.wizard = None
        self.wizard_lines = []        # (seconds, line)
        self.wizard_exit = None
        self.wizard_early_end = None
        self.samples = []
        self.lanes = []
        self.upgrade_dirs = []
        self.baseline = None
        self.final = None
        self.processes = []
        self.notes = []
        self.counter = 0
        self.busy_folders = []
        self.reader = None

    def now(self):
        return round(time.monotonic() - self.t0, 2)

    # ------------------------------------------------------------ camsim

    def start_scenario(self, gen):
        devices = scenario(gen)
        for attempt in range(2):
            cam = labkit.Camsim([d for d, _ in devices])
            try:
                cam.start()
                break
            except AssertionError as e:
                cam.cleanup()
                self.notes.append(f"camsim scenario {gen} did not start (attempt {attempt + 1}): {e}")
                if attempt:
                    raise
        self.cam = cam
        ips = {role: d["ip"] for role, (d, _) in zip(FAULTS, devices)}
        self.gens.append({"gen": gen, "up": self.now(), "down": None, "devices": len(devices),
                          "listed": sum(1 for _, listed in devices if listed),
                          "addresses": {d["mac"]: d["ip"] for d, _ in devices}})
        self.current = {"gen": gen, "ips": ips}

    def restart(self):
        with self.gate.exclusive():
            began = time.monotonic()
            self.gens[-1]["down"] = self.now()
            rc = self.cam.stop()
            if rc != 0:
                self.notes.append(f"camsim of scenario {self.current['gen']} exited with {rc}")
            self.cam.cleanup()
            self.start_scenario(self.current["gen"] + 1)
            self.gens[-1]["restart_seconds"] = round(time.monotonic() - began, 2)

    # ------------------------------------------------------------ snav runs

    def snav(self, kind, role, expected, args, scaled=False, env=()):
        env = [*env, f"SNAV_CLOCK_SCALE={SCALE}"] if scaled else list(env)
        cmd = ["ip", "netns", "exec", labkit.PC_NS, *(["env", *env] if env else []), str(self.snav_path), *args]
        started = self.now()
        # A session of its own: no terminal to ask a password or a question on.
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, start_new_session=True)
        with self.lock:
            self.live.add(proc)
        killed = False
        try:
            out, err = proc.communicate(timeout=KILL_AFTER)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            killed = True
        finally:
            with self.lock:
                self.live.discard(proc)
        ended = self.now()
        run = {"kind": kind, "role": role, "command": " ".join(["snav", *masked(args)]), "env": env,
               "gen": self.current["gen"], "start": started, "seconds": round(ended - started, 2),
               "status": proc.returncode, "expected": expected, "killed": killed,
               "errors": sorted(set(re.findall(r"error (0x[0-9A-Fa-f]{8})", err)))}
        # Exit 1 comes with an "error 0x..." line (README); keep the output of one without.
        if killed or proc.returncode != expected or (proc.returncode == EXIT_FAILED and not run["errors"]
                                                      and args[0] != "upgrade"):
            run["stderr_tail"] = err[-600:]
            run["stdout_tail"] = out[-300:]
        with self.lock:
            self.runs.append(run)
        return run

    def upgrade_args(self, ip):
        with self.lock:
            self.counter += 1
            folder = self.work / f"upgrade-{self.counter}"
        folder.mkdir()
        self.upgrade_dirs.append(folder)
        return [str(self.firmware), ip, "--password", PASSWORD, "--force", "--no"], [f"TMPDIR={folder}"]

    def steps(self):
        """Per lane, the runs it cycles through: (kind, expected status, role, once per scenario, run)."""
        t = ["--timeout", REQUEST_MS]

        def setup(name):
            def go(kind, role, ip):
                with self.lock:
                    self.counter += 1
                    n = self.counter
                return self.snav(kind, role, EXIT_OK if role == "healthy" else EXIT_FAILED,
                                 ["setup", ip, "--hostname", f"{name}-{n}", "--password", PASSWORD, "--no"],
                                 scaled=True)
            return go

        def upgrade():
            def go(kind, role, ip):
                args, env = self.upgrade_args(ip)
                return self.snav(kind, role, EXIT_OK if role == "healthy" else EXIT_FAILED, ["upgrade", *args],
                                 scaled=True, env=env)
            return go

        def plain(*args):
            def go(kind, role, ip):
                return self.snav(kind, role, EXIT_FAILED, [a if a != "IP" else ip for a in args])
            return go

        return {
            "passwords": [
                ("wrong password: info", "wrong-password", False,
                 plain("info", "IP", "--password", "wrong", "--no")),
                ("wrong password: param get", "wrong-password", False,
                 plain("param", "get", "IP", "system_hostname", "--password", "wrong", *t)),
                ("auth_refusals: info", "refuses", False, plain("info", "IP", "--password", PASSWORD, "--no")),
                ("auth_refusals: open", "refuses", False, plain("open", "IP", "--password", PASSWORD, *t)),
            ],
            "stalls": [
                ("never_answer: open", "stalled", False, plain("open", "IP", "--password", PASSWORD, *t)),
                ("never_answer: param get", "stalled", False,
                 plain("param", "get", "IP", "system_hostname", "--password", PASSWORD, *t)),
                ("trickle_header: open", "trickle", False, plain("open", "IP", "--password", PASSWORD, *t)),
                ("trickle_header: cgi", "trickle", False,
                 plain("cgi", "IP", "/cgi-bin/sysinfo.cgi", "--password", PASSWORD, *t)),
            ],
            "never-setup": [("never returns: setup", "never-setup", True, setup("gone"))],
            "never-upgrade": [("never returns: upgrade", "never-upgrade", True, upgrade())],
            "healthy": [
                ("healthy: setup", "healthy", False, setup("soak")),
                ("healthy: upgrade", "healthy", False, upgrade()),
            ],
        }

    def lane(self, steps):
        done_in = {}  # kind -> the scenario it last ran in (for once-per-scenario runs)
        i = 0
        while not self.stop.is_set():
            kind, role, once, go = steps[i % len(steps)]
            with self.gate.shared(self.stop) as entered:
                if not entered:
                    return
                gen, ip = self.current["gen"], self.current["ips"][role]
                if not (once and done_in.get(kind) == gen):
                    done_in[kind] = gen
                    go(kind, role, ip)
                    i += 1
                    continue_at = PAUSE
                else:
                    continue_at = 1.0  # the device is down until the next scenario
            self.stop.wait(continue_at)

    # ------------------------------------------------------------ wizard

    def start_wizard(self):
        self.x = Xvfb()
        self.x.start()
        home = self.work / "home"
        home.mkdir()
        env = ["env", f"DISPLAY={self.x.display}", f"HOME={home}", f"XDG_CONFIG_HOME={home}/.config",
               f"SNAV_SCREENSHOT_DIR={home}", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"]
        errors = subprocess.STDOUT
        if self.args.wizard_trace:
            env.append("SNAV_TRACE=1")
            errors = open(self.args.wizard_trace, "w")  # noqa: SIM115 - the driver writes it till its end
        # ip netns exec and env exec: this pid is the driver itself.
        self.wizard = subprocess.Popen(["ip", "netns", "exec", labkit.PC_NS, *env, str(self.driver), "soak", "1"],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors, text=True)
        if errors is not subprocess.STDOUT:
            errors.close()
        holding = threading.Event()

        def read():
            for line in self.wizard.stdout:
                line = line.rstrip("\n")
                with self.lock:
                    self.wizard_lines.append((self.now(), line))
                if line.startswith("holding"):
                    holding.set()
        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()
        deadline = time.monotonic() + 180
        while not holding.wait(0.5):
            if self.wizard.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the wizard did not reach its main window:\n" +
                                   "\n".join(line for _, line in self.wizard_lines))

    def take_sample(self, label):
        try:
            s = sample(self.wizard.pid)
        except (OSError, KeyError, ValueError) as e:
            self.notes.append(f"sample '{label}' failed: {e}")
            return
        self.samples.append({"t": self.now(), "label": label, **s})

    def close_wizard(self):
        if self.wizard is None:
            return
        if self.wizard.poll() is None:
            try:
                self.wizard.stdin.write("\n")
                self.wizard.stdin.flush()
            except OSError:
                pass
            try:
                self.wizard.wait(timeout=120)
            except subprocess.TimeoutExpired:
                self.notes.append("the wizard did not end within 120 s of its line; killed")
                self.wizard.kill()
                self.wizard.wait()
        if self.reader is not None:
            self.reader.join(timeout=10)
        self.wizard_exit = self.wizard.returncode
        for f in (self.wizard.stdin, self.wizard.stdout):
            with contextlib.suppress(OSError):
                f.close()

    # ------------------------------------------------------------ the run

    def run(self):
        labkit.lab_down()
        labkit.lab_up()
        netlab.set_scenario("base")
        self.baseline = lab_state()
        image = self.work / "image.bin"
        image.write_bytes(os.urandom(200_000))
        self.firmware = self.work / "flash.bin"
        subprocess.run([str(self.snav_path.parent / "mkfirmware"), "-o", str(self.firmware), "--kind", "0",
                        "--version", NEW, "--image", str(image)], check=True, capture_output=True)
        self.start_scenario(0)
        self.start_wizard()
        holding_at = time.monotonic()
        for name, steps in self.steps().items():
            t = threading.Thread(target=self.lane, args=(steps,), name=name, daemon=True)
            t.start()
            self.lanes.append(t)

        total = self.args.minutes * 60
        warmup = min(60.0, total / 4)
        every = self.args.sample_every or (300 if total >= 1200 else 60)
        end = holding_at + total
        next_restart = time.monotonic() + self.args.restart_every
        next_sample = holding_at + warmup
        while time.monotonic() < end:
            time.sleep(0.5)
            if self.wizard.poll() is not None:
                self.wizard_early_end = self.now()
                self.notes.append(f"the wizard ended early with {self.wizard.returncode}")
                break
            if time.monotonic() >= next_sample:
                self.take_sample("warm-up" if not self.samples else "during")
                next_sample += every
            if time.monotonic() >= next_restart:
                self.restart()
                next_restart = time.monotonic() + self.args.restart_every
        if self.wizard_early_end is None:
            self.take_sample("end")
        self.stop.set()

    def shutdown(self, hurry):
        """Every step on its own, so that one failing leaves the others done.
        Runs in flight finish, unless the soak was cut short (hurry)."""
        self.stop.set()
        for rounds in range(2):
            if hurry or rounds:
                with self.lock:
                    for proc in list(self.live):
                        with contextlib.suppress(OSError):
                            proc.kill()
            for lane in self.lanes:
                lane.join(timeout=KILL_AFTER + 30 if not hurry else 10)
        steps = [self.close_wizard,
                 lambda: self.cam.cleanup() if self.cam else None,
                 lambda: self.x.stop() if self.x else None]
        for step in steps:
            try:
                step()
            except Exception as e:  # noqa: BLE001 - report it and go on tidying
                self.notes.append(f"clean-up step failed: {type(e).__name__}: {e}")
        if self.gens and self.gens[-1]["down"] is None:
            self.gens[-1]["down"] = self.now()
        if self.baseline is not None:
            try:
                self.final = lab_state()
            except Exception as e:  # noqa: BLE001
                self.notes.append(f"the final lab check failed: {e}")
        self.busy_folders = [str(d) for d in self.upgrade_dirs if d.exists() and any(d.iterdir())]
        found = our_processes({os.path.realpath(self.snav_path), os.path.realpath(self.driver)})
        self.processes = [f for f in found if f["in_lab_pc"]]
        for f in found:
            if not f["in_lab_pc"]:
                self.notes.append(f"outside the lab (not ours): pid {f['pid']} {f['command']}")

    # ------------------------------------------------------------ report

    def refresh_checks(self):
        """Each refresh's rows against the listed devices its scenario had up."""
        reboots = [r for r in self.runs if r["role"] in ("healthy", "never-setup", "never-upgrade")]
        out = []
        for t, line in self.wizard_lines:
            m = re.match(r"refresh (\d+) rows (-?\d+)$", line)
            if not m:
                continue
            n, rows = int(m.group(1)), int(m.group(2))
            ws = t - REFRESH_SPAN
            gen = next((g for g in self.gens if g["up"] <= ws and (g["down"] is None or g["down"] >= t)), None)
            entry = {"t": t, "refresh": n, "rows": rows}
            if gen is None:
                entry["range"] = None  # a restart fell into this refresh
                out.append(entry)
                continue
            maybe, surely = set(), set()
            for r in reboots:
                if r["gen"] != gen["gen"]:
                    continue
                device = r["role"]
                never = device.startswith("never")
                gone_until = (gen["down"] or t) if never else r["start"] + r["seconds"] + 2
                if r["start"] <= t and gone_until >= ws:
                    maybe.add(device)
                if never and r["start"] + r["seconds"] <= ws:
                    surely.add(device)
            entry["gen"] = gen["gen"]
            entry["range"] = [gen["listed"] - len(maybe | surely), gen["listed"] - len(surely)]
            entry["ok"] = entry["range"][0] <= rows <= entry["range"][1]
            out.append(entry)
        return out

    def report(self):
        kinds = {}
        for r in self.runs:
            k = kinds.setdefault(r["kind"], {"expected": r["expected"], "count": 0, "statuses": Counter(),
                                             "errors": Counter(), "seconds": []})
            k["count"] += 1
            k["statuses"]["killed" if r["killed"] else str(r["status"])] += 1
            for e in r["errors"]:
                k["errors"][e] += 1
            k["seconds"].append(r["seconds"])
        by_kind = {name: {"expected": k["expected"], "count": k["count"], "statuses": dict(k["statuses"]),
                          "errors": dict(k["errors"]),
                          "mean_seconds": round(sum(k["seconds"]) / len(k["seconds"]), 2),
                          "max_seconds": max(k["seconds"])}
                   for name, k in kinds.items()}
        unexpected = [r for r in self.runs if r["killed"] or r["status"] != r["expected"]]
        silent = [r for r in self.runs if r not in unexpected and "stderr_tail" in r]
        refreshes = self.refresh_checks()
        fails = [line for _, line in self.wizard_lines if line.startswith("FAIL")]
        start = next((s for s in self.samples if s["label"] == "warm-up"), None)
        last = next((s for s in reversed(self.samples) if s["label"] == "end"), None)
        diff = ({k: last[k] - start[k] for k in ("fds", "threads", "vmrss_kib")} if start and last else None)
        leftovers = {}
        if self.final is not None:
            for key in ("aliases", "neighbours", "routes", "run_files"):
                new = sorted(set(self.final[key]) - set(self.baseline[key]))
                if new:
                    leftovers[key] = new
        elif self.baseline is not None:
            leftovers["lab"] = ["not checked"]
        if self.processes:
            leftovers["processes"] = self.processes
        if self.busy_folders:
            leftovers["upgrade_folders"] = self.busy_folders
        bad_refreshes = [e for e in refreshes if e.get("ok") is False]
        ok = (not unexpected and not fails and not bad_refreshes and not leftovers and self.wizard_exit == 0
              and self.wizard_early_end is None and self.runs and refreshes)
        return {
            "minutes": self.args.minutes, "seconds": self.now(), "ok": bool(ok),
            "scenarios": self.gens, "runs_total": len(self.runs), "by_kind": by_kind, "unexpected": unexpected,
            "failed_without_error_line": silent,
            "wizard": {"exit": self.wizard_exit, "ended_early_at": self.wizard_early_end, "fail_lines": fails,
                       "refreshes": len(refreshes), "refresh_checks": refreshes,
                       "refreshes_outside_range": bad_refreshes, "samples": self.samples,
                       "start": start, "end": last, "difference": diff},
            "baseline": self.baseline, "leftovers": leftovers, "notes": self.notes,
            "runs": self.runs,
        }


def print_report(rep):
    print(f"\nsoak: {rep['minutes']} min asked, {rep['seconds']:.0f} s in all, {len(rep['scenarios'])} camsim "
          f"scenarios, {rep['runs_total']} snav runs")
    restarts = [g["restart_seconds"] for g in rep["scenarios"] if "restart_seconds" in g]
    if restarts:
        print(f"camsim restarts: {len(restarts)}, each {min(restarts):.1f} to {max(restarts):.1f} s "
              "(including the wait for runs in flight)")
    print("\nsnav runs by kind            expect  count  by status          mean/max s   error codes")
    for kind, k in sorted(rep["by_kind"].items()):
        statuses = ", ".join(f"{s}: {n}" for s, n in sorted(k["statuses"].items()))
        errors = ", ".join(f"{e} x{n}" for e, n in sorted(k["errors"].items())) or "-"
        print(f"  {kind:<27} {k['expected']:>6}  {k['count']:>5}  {statuses:<18} "
              f"{k['mean_seconds']:>5.1f}/{k['max_seconds']:<6.1f} {errors}")
    if rep["unexpected"]:
        print(f"\nFLAGGED: {len(rep['unexpected'])} runs with another status than their fault gives:")
        for r in rep["unexpected"][:20]:
            what = "killed after 180 s" if r["killed"] else f"exit {r['status']}, expected {r['expected']}"
            print(f"  at {r['start']:.0f} s: {r['command']} -> {what} ({r['seconds']} s)")
            print("    " + r.get("stderr_tail", "").strip().replace("\n", "\n    ")[-400:])
    else:
        print("\nevery run exited with the status its fault gives")
    if rep["failed_without_error_line"]:
        print(f"\nnote: {len(rep['failed_without_error_line'])} runs exited 1 without an \"error 0x...\" line:")
        for r in rep["failed_without_error_line"][:10]:
            print(f"  at {r['start']:.0f} s: {r['command']} ({r['seconds']} s): "
                  + (r["stderr_tail"].strip() or "(no output)").replace("\n", " | ")[-300:])

    w = rep["wizard"]
    checked = [e for e in w["refresh_checks"] if e.get("range")]
    print(f"\nwizard: exit {w['exit']}, {len(w['fail_lines'])} FAIL lines, {w['refreshes']} refreshes "
          f"({len(checked)} checked against the scenario, {len(w['refreshes_outside_range'])} outside the range)")
    for line in w["fail_lines"][:10]:
        print(f"  {line}")
    for e in w["refreshes_outside_range"][:10]:
        print(f"  refresh {e['refresh']} at {e['t']:.0f} s: {e['rows']} rows, expected {e['range'][0]}"
              f"..{e['range'][1]} (scenario {e['gen']})")
    if w["ended_early_at"] is not None:
        print(f"  the wizard ended early, at {w['ended_early_at']:.0f} s")
    print("  sample        t(s)   fds  threads  VmRSS(KiB)")
    for s in w["samples"]:
        print(f"  {s['label']:<10} {s['t']:>7.0f} {s['fds']:>5} {s['threads']:>8} {s['vmrss_kib']:>11}")
    if w["difference"]:
        d = w["difference"]
        print(f"  end - warm-up          {d['fds']:>+5} {d['threads']:>+8} {d['vmrss_kib']:>+11}")

    if rep["leftovers"]:
        print("\nFLAGGED: left behind:")
        for key, items in rep["leftovers"].items():
            for item in items:
                print(f"  {key}: {item}")
    else:
        print("\nleft behind: nothing (no 169.254 alias, neighbour entry or route beyond the lab's, "
              "no run file in /run/lock/snav, no snav or driver process, upgrade folders empty)")
    for note in rep["notes"]:
        print(f"note: {note}")
    print(f"\nresult: {'OK' if rep['ok'] else 'FLAGGED'}")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--minutes", type=float, default=60)
    p.add_argument("--report", help="also write the report as JSON to this file")
    p.add_argument("--restart-every", type=float, default=60, help="seconds between camsim restarts")
    p.add_argument("--sample-every", type=float, default=0,
                   help="seconds between samples of the wizard (default 300, 60 for runs under 20 minutes)")
    p.add_argument("--wizard-trace", metavar="FILE", help="the wizard's trace (SNAV_TRACE=1) and stderr to FILE")
    args = p.parse_args()
    try:
        labkit.require_root()
    except unittest.SkipTest as e:
        sys.exit(f"soak: {e}")
    snav = labkit.require_snav()
    driver = Path(os.environ.get("SNAV_GUI_DRIVER", "build/bin/wizard_lab_driver"))
    driver = driver if driver.is_absolute() else labkit.REPO / driver
    if not os.access(driver, os.X_OK):
        sys.exit(f"soak: driver not found at {driver} (snav-build --target wizard_lab_driver)")

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    work = Path(tempfile.mkdtemp(prefix="snav-soak-"))
    soak = Soak(args, snav, driver, work)
    aborted = None
    try:
        soak.run()
    except BaseException as e:  # noqa: BLE001 - the report still says how far it got
        aborted = f"{type(e).__name__}: {e}"
        soak.notes.append(f"aborted: {aborted}")
    finally:
        try:
            soak.shutdown(hurry=aborted is not None)
        finally:
            labkit.lab_down()
            shutil.rmtree(work, ignore_errors=True)
    rep = soak.report()
    if aborted:
        rep["ok"] = False
    print_report(rep)
    if args.report:
        Path(args.report).write_text(json.dumps(rep, indent=1) + "\n")
    sys.exit(0 if rep["ok"] else 1)


if __name__ == "__main__":
    main()
