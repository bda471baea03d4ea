"""snav plan against twelve camsim devices in the lab: a plan with errors is
refused with one message per error, a valid plan gives every device its fixed
address, host name and password (four at once), and a run killed half way is
finished by a rerun that skips the devices its journal has as done.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_plan.py
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path
from urllib.parse import parse_qs

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

MODEL = "ORNX-QD1"
# The reboot waits are fixed in the program; the lab shortens them.
FAST = {"SNAV_CLOCK_SCALE": "10"}
SECRETS = {"PLAN_OLD": "pw", "PLAN_NEW": "Plan2new", "PLAN_NEXT": "Plan3next"}
COUNT = 12


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


def mac(i):
    return f"00-02-D1-00-73-{i:02X}"


def first_ip(i):
    return f"192.168.0.{100 + i}"


def planned_ip(i):
    return f"192.168.0.{140 + i}"


def second_ip(i):
    return f"192.168.0.{160 + i}"


def command(*args, env=None):
    environment = {**FAST, **SECRETS, **(env or {})}
    return ["env", *[f"{k}={v}" for k, v in environment.items()], str(labkit.require_snav()), *map(str, args)]


def snav(*args, env=None, timeout=280):
    cmd = command(*args, env=env)
    return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=timeout))


def write_csv(path, header, rows):
    lines = [",".join(header)] + [",".join(row) for row in rows]
    Path(path).write_text("\n".join(lines) + "\n")


def journal_lines(path):
    if not Path(path).exists():
        return []
    return [json.loads(line) for line in Path(path).read_text().splitlines() if line.endswith("}")]


def restart_asked(entry):
    """True for a request to a device that makes it restart."""
    if entry.get("event") != "http" or entry.get("status") != 200 or entry.get("path") != "/cgi-bin/admin/setparam.cgi":
        return False
    fields = parse_qs(f"{entry.get('query') or ''}&{entry.get('body') or ''}")
    return any(value != "0" for value in fields.get("system_reset", []))


def restarts_over(entries):
    """True once every device these journal entries asked to restart is back
    (a request while it restarts anyway adds no restart)."""
    asked, back = {}, {}
    for at, e in enumerate(entries):
        if restart_asked(e):
            asked[e["device"]] = at
        elif e.get("event") == "reboot" and e.get("phase") == "up":
            back[e["device"]] = at
    return all(back.get(device, -1) > at for device, at in asked.items())


class Plan(unittest.TestCase):
    """The tests build on each other (numbered): the fleet moves twice."""

    @classmethod
    def setUpClass(cls):
        devices = [labkit.device(mac(i), first_ip(i), MODEL, password="pw", reboot_seconds=1, reboot_delay_ms=200,
                                 params={"system_hostname": f"old-{i:02d}"})
                   for i in range(1, COUNT + 1)]
        cls.cam = labkit.Camsim(devices)
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()
        cls.dir = Path(tempfile.mkdtemp(prefix="snav-plan-"))
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)

    def assertNoSecrets(self, *texts):
        for text in texts:
            for name, value in SECRETS.items():
                if name != "PLAN_OLD":
                    self.assertNotIn(value, text)

    def discover(self):
        run = snav("--json", "discover", "--wait", "2")
        self.assertEqual(run.rc, 0, run.describe())
        return {d["mac"]: d for d in run.json()["devices"]}

    def test_1_values_refused_before_the_lan_is_asked(self):
        plan = self.dir / "bad-values.csv"
        write_csv(plan, ["mac", "password", "hostname", "http_port", "new_password", "ip", "netmask", "gateway"], [
            [mac(1), "$PLAN_OLD", "cam-a", "80", "$PLAN_MISSING", "", "", ""],
            [mac(2), "$PLAN_OLD", "cam-a", "81", "", "", "", ""],
            [mac(2), "$PLAN_OLD", "cam-b", "", "", "", "", ""],
            [mac(5), "$PLAN_OLD", "cam-e", "", "", "192.168.0.77", "255.255.255.0", "10.0.0.1"],
        ])
        mark = self.cam.mark()
        run = snav("plan", "check", plan)
        self.assertEqual(run.rc, 1, run.describe())
        errors = [line for line in run.stderr.splitlines() if ": error: " in line]
        self.assertEqual(errors, [
            f"{plan}: error: line 2, new_password: the environment has no variable PLAN_MISSING",
            f"{plan}: error: line 3, http_port: --http-port: Invalid UPnP HTTP Port: "
            "The UPnP HTTP port number must be 80 or within 1025 ~ 65535",
            f"{plan}: error: line 5, ip: --ip/--netmask/--gateway/--dns1/--dns2: Invalid Default Gateway: "
            "The default gateway is outside the subnet of the IP address and netmask, so the device could not "
            "reach other networks. Enter a gateway in the same subnet, or 0.0.0.0 for none.",
            f"{plan}: error: line 3, hostname: also planned at line 2",
            f"{plan}: error: line 4, mac: also planned at line 3",
        ], run.describe())
        self.assertEqual([e for e in self.cam.since(mark) if e.get("event") == "http"], [],
                         "no device is asked about a plan that does not read")

    def test_2_lan_errors_one_per_row_and_column(self):
        plan = self.dir / "bad-lan.csv"
        write_csv(plan, ["mac", "password", "hostname", "ip", "netmask", "gateway"], [
            [mac(1), "$PLAN_OLD", "lan-1", first_ip(2), "255.255.255.0", "192.168.0.1"],  # in use by camera 2
            ["00-02-D1-00-73-77", "$PLAN_OLD", "lan-x", "", "", ""],                      # no such device
            [mac(3), "wrong", "lan-3", "", "", ""],                                       # refused
            [mac(4), "$PLAN_OLD", "lan-4", "10.99.0.5", "255.255.255.0", "10.99.0.1"],     # outside: warning
        ])
        run = snav("--json", "plan", "check", plan, "--wait", "2")
        self.assertEqual(run.rc, 1, run.describe())
        doc = run.json()
        self.assertEqual(sorted((e["line"], e["column"]) for e in doc["errors"]),
                         [(2, "ip"), (3, "mac"), (4, "password")], run.describe())
        self.assertEqual([(w["line"], w["column"]) for w in doc["warnings"]], [(5, "ip")], run.describe())
        by_mac = {d["mac"]: d for d in doc["devices"]}
        self.assertIs(by_mac["00-02-D1-00-73-77"]["found"], False)
        changes = {c["setting"]: (c["now"], c["planned"]) for c in by_mac[mac(4)]["changes"]}
        self.assertEqual(changes["hostname"], ("old-04", "lan-4"))
        self.assertEqual(changes["ip"], (first_ip(4), "10.99.0.5"))
        # apply refuses the same plan and changes nothing.
        mark = self.cam.mark()
        run = snav("plan", "apply", plan, "--wait", "2")
        self.assertEqual(run.rc, 1, run.describe())
        self.assertIn("nothing was changed", run.stderr)
        posts = [e for e in self.cam.since(mark) if e.get("event") == "http" and e.get("method") == "POST"]
        self.assertEqual(posts, [])
        self.assertFalse((self.dir / "bad-lan.csv.journal").exists())

    def test_3_apply_gives_every_device_its_address_name_and_password(self):
        plan = self.dir / "first.csv"
        write_csv(plan, ["mac", "password", "hostname", "new_password", "ip", "netmask", "gateway"], [
            [mac(i), "$PLAN_OLD", f"plan-{i:02d}", "$PLAN_NEW", planned_ip(i), "255.255.255.0", "192.168.0.1"]
            for i in range(1, COUNT + 1)])
        dry = snav("plan", "apply", plan, "--dry-run", "--wait", "2")
        self.assertEqual(dry.rc, 0, dry.describe())
        self.assertIn(f"hostname: old-01 -> plan-01", dry.stdout)
        self.assertIn("password: set -> changed", dry.stdout)
        self.assertFalse(Path(f"{plan}.journal").exists(), "a dry run writes no journal")

        run = snav("--json", "plan", "apply", plan, "--parallel", "4", "--wait", "2")
        self.assertEqual(run.rc, 0, run.describe())
        doc = run.json()
        self.assertEqual((doc["ok"], doc["failed"], doc["done_earlier"]), (COUNT, 0, 0), run.describe())
        self.assertEqual({d["mac"]: d["address"] for d in doc["devices"]},
                         {mac(i): f"{planned_ip(i)}:80" for i in range(1, COUNT + 1)})
        journal = journal_lines(f"{plan}.journal")
        self.assertEqual(sorted(e["mac"] for e in journal), sorted(labkit.mac_hex(mac(i)) for i in range(1, COUNT + 1)))
        self.assertEqual({e["result"] for e in journal}, {"ok"})
        self.assertNoSecrets(run.stdout, run.stderr, Path(f"{plan}.journal").read_text())

        found = self.discover()
        for i in range(1, COUNT + 1):
            self.assertEqual(found[mac(i)]["ip"], planned_ip(i), found.get(mac(i)))
        for i in (1, 7, COUNT):
            info = snav("--json", "info", mac(i), "--password", SECRETS["PLAN_NEW"])
            self.assertEqual(info.rc, 0, info.describe())
            self.assertEqual(info.json()["system"]["hostname"], f"plan-{i:02d}")
            self.assertEqual(info.json()["network"]["address"], planned_ip(i))

    def test_4_a_killed_run_is_finished_without_redoing_devices(self):
        plan = self.dir / "second.json"
        plan.write_text(json.dumps([
            {"mac": mac(i), "password": "$PLAN_NEW", "hostname": f"next-{i:02d}", "new_password": "$PLAN_NEXT",
             "ip": second_ip(i), "netmask": "255.255.255.0", "gateway": "192.168.0.1"}
            for i in range(1, COUNT + 1)]))
        journal = Path(f"{plan}.journal")
        started = self.cam.mark()
        with open(self.dir / "killed.out", "w") as out:
            proc = subprocess.Popen(["ip", "netns", "exec", labkit.PC_NS,
                                     *command("plan", "apply", plan, "--parallel", "2", "--wait", "2")],
                                    stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 200
            while len(journal_lines(journal)) < COUNT // 2 and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIsNone(proc.poll(), (self.dir / "killed.out").read_text())
            proc.send_signal(signal.SIGKILL)  # ip netns exec execs: this is snav itself
        finally:
            proc.wait()
        done = {e["mac"] for e in journal_lines(journal) if e["result"] == "ok"}
        self.assertGreaterEqual(len(done), COUNT // 2)
        self.assertLess(len(done), COUNT)
        done_ips = {second_ip(i) for i in range(1, COUNT + 1) if labkit.mac_hex(mac(i)) in done}

        # A device cut off mid-apply finishes its restart before the rerun.
        entries = self.cam.wait_journal(lambda entries: restarts_over(entries[started:]), timeout=30)
        self.assertTrue(restarts_over(entries[started:]), "a device did not come back from its restart")
        mark = self.cam.mark()
        run = snav("plan", "apply", plan, "--parallel", "4", "--wait", "2")
        self.assertEqual(run.rc, 0, run.describe())
        self.assertIn(f"0 unchanged, {len(done)} done earlier, 0 failed", run.stdout)
        self.assertNoSecrets(run.stdout, run.stderr, journal.read_text())
        touched = {e.get("ip") for e in self.cam.since(mark) if e.get("event") == "http"}
        self.assertEqual(touched & done_ips, set(), "devices done before were not asked again")
        self.assertEqual({e["mac"] for e in journal_lines(journal) if e["result"] == "ok"},
                         {labkit.mac_hex(mac(i)) for i in range(1, COUNT + 1)})

        found = self.discover()
        for i in range(1, COUNT + 1):
            self.assertEqual(found[mac(i)]["ip"], second_ip(i), found.get(mac(i)))
        info = snav("--json", "info", mac(COUNT), "--password", SECRETS["PLAN_NEXT"])
        self.assertEqual(info.rc, 0, info.describe())
        self.assertEqual(info.json()["system"]["hostname"], f"next-{COUNT:02d}")

    def test_5_a_device_already_as_planned_is_left_alone(self):
        # After test_4 every device is next-NN at its second address.
        plan = self.dir / "again.csv"
        write_csv(plan, ["mac", "password", "hostname", "ip", "netmask", "gateway"], [
            [mac(1), "$PLAN_NEXT", "next-01", second_ip(1), "255.255.255.0", "192.168.0.1"],
            [mac(2), "$PLAN_NEXT", "again-02", "", "", ""],
        ])
        mark = self.cam.mark()
        run = snav("--json", "plan", "apply", plan, "--wait", "2")
        self.assertEqual(run.rc, 0, run.describe())
        doc = run.json()
        self.assertEqual({d["mac"]: d["result"] for d in doc["devices"]}, {mac(1): "unchanged", mac(2): "ok"})
        self.assertEqual((doc["ok"], doc["unchanged"], doc["failed"]), (1, 1, 0))
        posts = {e.get("ip") for e in self.cam.since(mark) if e.get("event") == "http" and e.get("method") == "POST"}
        self.assertIn(second_ip(2), posts)
        self.assertNotIn(second_ip(1), posts, "the unchanged device got no apply, so no restart")
        self.assertEqual({e["mac"]: e["result"] for e in journal_lines(f"{plan}.journal")},
                         {labkit.mac_hex(mac(1)): "ok", labkit.mac_hex(mac(2)): "ok"})


if __name__ == "__main__":
    unittest.main()
