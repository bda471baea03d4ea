"""snav inventory against camsim in the lab: every device found is listed with
the values it holds, a device that refuses the password or cannot be read
stays in the list with its status, the CSV gives the same rows as the JSON
document, and one worker gives the same result as eight.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_inventory.py
"""

import csv
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

MODEL = "ORNX-QD1"
WAIT = "2"


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


def snav(*args, timeout=180):
    cmd = [str(labkit.require_snav()), *[str(a) for a in args]]
    return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=timeout))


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
