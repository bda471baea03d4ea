"""snav inventory against camsim in the lab: every device found is listed with
the values it holds, a device that refuses the password or cannot be read
stays in the list with its status, the CSV gives the same rows as the JSON
document, and one worker gives the same result as eight.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_inventory.py
"""

import collections
import csv
import io
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

MODEL = "ORNX-QD1"
WAIT = "2"


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


def snav(*args, timeout=180, env=None):
    cmd = [str(labkit.require_snav()), *[str(a) for a in args]]
    if env is None:
        return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=timeout))
    proc = subprocess.run(["ip", "netns", "exec", labkit.PC_NS, *cmd], capture_output=True, text=True,
                          timeout=timeout, env={**os.environ, **env})
    return labkit.SnavRun(cmd, proc)


# "  12.345 192.168.0.201 [tag] text" (the device only when the line has one).
TRACE_LINE = re.compile(r"^ *\d+\.\d{3} (?:(\S+) )?\[([^\]]+)\] (.*)$")


def mac(i):
    return f"00-02-D1-00-70-{i:02X}"


def fleet():
    """Twelve cameras with different values; the last has another password."""
    devices = []
    for i in range(1, 13):
        params = {"system_hostname": f"inv-cam-{i:02d}",
                  "system_info_firmwareversion": f"FD7131-ORNX-01{i:02d}"}
        fields = {"second_port": 1554 + 2 * i}
        if i == 3:
            fields["http_port"] = 8080
        if i == 4:
            params["upnpportforwarding_enable"] = "1"
        if i == 5:
            params.update({"ddns_enable": "1", "ddns_Haven77_hostname": "lobby.haven77.net"})
        if i == 6:
            params["network_resetip"] = "1"
        if i == 7:
            fields["wireless"] = {"wireless_ssid": "Lab, 2nd floor", "wireless_wlmode": "Adhoc"}
        if i == 8:
            # A spreadsheet would run this as a formula.
            params["system_hostname"] = "=1+2,lobby"
        devices.append(labkit.device(mac(i), f"192.168.0.{200 + i}", MODEL,
                                     password="other" if i == 12 else "pw", params=params, **fields))
    return devices


def expected_ok(i):
    """What inventory must report for camera i (1 to 11) of fleet()."""
    return {
        "mac": mac(i),
        "address": f"192.168.0.{200 + i}",
        "model": MODEL,
        "firmware": f"FD7131-ORNX-01{i:02d}",
        "hostname": "=1+2,lobby" if i == 8 else f"inv-cam-{i:02d}",
        "network": "dhcp" if i == 6 else "fixed",
        "http_port": 8080 if i == 3 else 80,
        "rtsp_port": 1554 + 2 * i,
        "rtp_video_port": 5556,
        "rtp_audio_port": 5558,
        "upnp_forwarding": i == 4,
        "ddns": i == 5,
        "ddns_host": "lobby.haven77.net" if i == 5 else "",
        "wireless": i == 7,
        "wireless_mode": "adhoc" if i == 7 else "",
        "ssid": "Lab, 2nd floor" if i == 7 else "",
        "status": "ok",
        "code": "0x00000000",
        "protocol": "native",
        "manufacturer": "",
    }


def csv_text(value):
    """A JSON value as the CSV writes it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


class Inventory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.Camsim(fleet())
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()

    def inventory(self, *extra):
        run = snav("inventory", "--wait", WAIT, "--password", "pw", *extra)
        self.assertEqual(run.rc, 0, run.describe())
        return run

    def by_mac(self, doc):
        devices = doc["devices"]
        macs = [d["mac"] for d in devices]
        self.assertEqual(len(macs), len(set(macs)), "one entry per device")
        return {d["mac"]: d for d in devices}

    def test_every_device_is_listed_with_what_it_holds(self):
        run = self.inventory("--json")
        found = self.by_mac(run.json())
        self.assertEqual(sorted(found), sorted(mac(i) for i in range(1, 13)), run.describe())
        for i in range(1, 12):
            with self.subTest(device=i):
                self.assertEqual(found[mac(i)], expected_ok(i))
        refused = found[mac(12)]
        self.assertEqual(refused["status"], "refused")
        self.assertEqual(refused["code"], "0x80090009")
        self.assertEqual((refused["address"], refused["hostname"], refused["firmware"]),
                         ("192.168.0.212", "", ""))
        self.assertNotIn('"pw"', run.stdout, "no secret in the output")

    def test_csv_gives_the_same_rows_as_json(self):
        doc = self.inventory("--json").json()
        run = self.inventory("--csv")
        rows = list(csv.DictReader(io.StringIO(run.stdout, newline="")))
        self.assertEqual(len(rows), 12, run.describe())
        by_json = self.by_mac(doc)
        self.assertEqual(list(rows[0].keys()), list(doc["devices"][0].keys()))
        for row in rows:
            with self.subTest(mac=row["mac"]):
                want = {k: csv_text(v) for k, v in by_json[row["mac"]].items()}
                if row["mac"] == mac(8):
                    want["hostname"] = "'=1+2,lobby"
                self.assertEqual(row, want)

    def test_one_worker_gives_the_same_result(self):
        mark = self.cam.mark()
        eight = self.by_mac(self.inventory("--json").json())
        self.assertLessEqual(self.most_read_at_once(mark), 8, "eight at once by default")
        one = self.by_mac(self.inventory("--json", "--parallel", "1").json())
        self.assertEqual(one, eight)
        self.assertEqual(sum(d["status"] == "ok" for d in one.values()), 11)

    def most_read_at_once(self, mark):
        """The largest number of devices whose request spans overlap."""
        spans = {}
        for e in self.cam.since(mark):
            if e.get("event") == "http":
                first, last = spans.get(e["device"], (e["ts"], e["ts"]))
                spans[e["device"]] = (min(first, e["ts"]), max(last, e["ts"]))
        self.assertEqual(len(spans), 12)
        return max(sum(1 for a, b in spans.values() if a <= t <= b) for t, _ in spans.values())

    def test_parallel_bounds_the_devices_read_at_once(self):
        for workers in (1, 3):
            with self.subTest(parallel=workers):
                mark = self.cam.mark()
                self.inventory("--json", "--parallel", str(workers))
                most = self.most_read_at_once(mark)
                self.assertLessEqual(most, workers)
                if workers > 1:
                    self.assertGreater(most, 1, "the devices are read at once")

    def test_trace_lines_name_the_device_each_worker_reads(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "trace.jsonl")
            run = self.inventory("-v", "--log-json", log, "--json", "--parallel", "4")
            mode = os.stat(log).st_mode & 0o777
            with open(log, encoding="utf-8") as f:
                logged = [json.loads(line) for line in f]
        self.assertEqual(mode, 0o600)
        address = {mac(i): f"192.168.0.{200 + i}" for i in range(1, 13)}
        for entry in logged:
            self.assertEqual(list(entry), ["time", "tag", "device", "text"], entry)
            self.assertRegex(entry["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertIn(entry["device"], [None, *address.values()], entry)
            # A line that names a device of the fleet is that device's own.
            for m, ip in address.items():
                if entry["device"] is not None and (m in entry["text"] or re.search(rf"\b{ip}\b", entry["text"])):
                    self.assertEqual(entry["device"], ip, entry)
        # The network worker's lines too, for the device whose request it serves.
        self.assertTrue(all(e["device"] for e in logged if e["tag"] == "HttpTransaction"), logged)
        per_device = collections.Counter(e["device"] for e in logged)
        for ip in address.values():
            self.assertGreater(per_device[ip], 0, f"no line of {ip}")
        # The refused device's worker says so under its own address.
        self.assertTrue(any(e["device"] == "192.168.0.212" and mac(12) in e["text"] for e in logged), logged)
        # stderr has the same lines, each with a time stamp.
        traced = [TRACE_LINE.match(line) for line in run.stderr.split("\n")]
        on_stderr = collections.Counter((m[1], m[2]) for m in traced if m)
        self.assertEqual(on_stderr, collections.Counter((e["device"], e["tag"]) for e in logged
                                                        if "\n" not in e["text"]))

    def test_the_configuration_file_gives_the_password_and_the_workers(self):
        with tempfile.TemporaryDirectory() as home:
            os.makedirs(f"{home}/snav")
            secret = f"{home}/password"
            with open(secret, "w") as f:
                f.write("pw\n")
            os.chmod(secret, 0o600)
            with open(f"{home}/snav/config", "w") as f:
                f.write(f"[snav]\nparallel = 2\npassword_file = {secret}\n")
            mark = self.cam.mark()
            run = snav("--json", "inventory", "--wait", WAIT, env={"XDG_CONFIG_HOME": home})
            self.assertEqual(run.rc, 0, run.describe())
            self.assertLessEqual(self.most_read_at_once(mark), 2)
            self.assertEqual([d["status"] == "ok" for d in run.json()["devices"]].count(True), 11, run.describe())
            # A file others may read is refused before anything is sent.
            os.chmod(secret, 0o644)
            run = snav("--json", "inventory", "--wait", WAIT, env={"XDG_CONFIG_HOME": home})
            self.assertEqual(run.rc, 2, run.describe())
            self.assertIn(f"{home}/snav/config:3: password_file: {secret}: permissions 0644 are too open", run.stderr)

    def test_the_table_fits_80_columns_and_wide_has_every_column(self):
        narrow = self.inventory().stdout.splitlines()
        self.assertEqual(narrow[0].split()[:3], ["MAC", "ADDRESS", "MAKER"])
        self.assertEqual(narrow[0].split()[-1], "STATUS")
        self.assertEqual(len(narrow), 14)
        for line in narrow:
            self.assertLessEqual(len(line), 80, line)
        self.assertEqual(next(l for l in narrow if l.startswith(mac(12))).split()[-1], "refused")
        run = self.inventory("--wide")
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0].split(), ["MAC", "ADDRESS", "PROTOCOL", "MAKER", "MODEL", "FIRMWARE", "HOSTNAME",
                                            "NETWORK", "HTTP", "RTSP", "UPNP", "DDNS", "WIRELESS", "STATUS"])
        self.assertEqual(len(lines), 14, run.describe())
        self.assertEqual(lines[-1], "12 devices: 11 ok, 1 refused, 0 unreachable, 0 errors")
        for i in range(1, 13):
            line = next(l for l in lines if l.startswith(mac(i)))
            self.assertTrue(line.endswith("refused 0x80090009" if i == 12 else "  ok"), line)
            if i < 12:
                self.assertIn(expected_ok(i)["hostname"], line)


class Unreadable(unittest.TestCase):
    """Devices that answer the search but cannot be read are listed with why."""

    DEVICES = [
        labkit.device(mac(0x22), "192.168.0.222", MODEL, password="pw", http_misbehave="never_answer"),
        labkit.device(mac(0x23), "192.168.0.223", MODEL, password="pw", http_misbehave="not_http"),
        labkit.device(mac(0x24), "192.168.0.224", MODEL, password="second"),
    ]

    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.Camsim(cls.DEVICES)
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()

    def test_each_device_keeps_its_place_and_reason(self):
        run = snav("--json", "inventory", "--wait", WAIT, "--timeout", "1500", "--password", "pw",
                   "--answer-password", "second")
        self.assertEqual(run.rc, 0, run.describe())
        found = {d["mac"]: d for d in run.json()["devices"]}
        self.assertEqual(len(found), 3, run.describe())
        cases = [
            (0x22, "unreachable", "0x80090008"),  # no answer within --timeout
            (0x23, "error", None),                # an answer that is not HTTP
            (0x24, "ok", "0x00000000"),           # the first password refused, the answer taken
        ]
        for tail, status, code in cases:
            with self.subTest(device=hex(tail)):
                d = found[mac(tail)]
                self.assertEqual(d["status"], status, d)
                if code is not None:
                    self.assertEqual(d["code"], code)
                else:
                    self.assertNotEqual(d["code"], "0x00000000")
        self.assertEqual(found[mac(0x24)]["hostname"], "cam-007024")
