"""snav inventory, plan and doctor on a site with the maker's devices and other
makers' ONVIF cameras (camsim's ONVIF role): every camera listed with its
maker, plan rows matched to cameras by the MAC they report and refused for
settings a camera cannot take, a mixed plan applied and read back, and the
doctor's ONVIF findings, each from the camsim behaviour behind it.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav SNAV_LAB_GROUP=x /usr/bin/python3 -m unittest -v tests/integration/test_onvif_fleet.py
"""

import csv
import io
import json
import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

MODEL = "ORNX-QD1"
WAIT = "3"
# The native devices' reboot waits are fixed in the program; the lab shortens them.
FAST = {"SNAV_CLOCK_SCALE": "10"}
NOT_ONVIF = ("rtsp_port", "rtp_video_port", "rtp_audio_port", "upnp_forwarding", "ddns",
             "ddns_host", "wireless", "wireless_mode", "ssid")


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


def snav(*args, env=None, timeout=280):
    environment = {**FAST, **(env or {})}
    cmd = ["setsid", "--wait", "env", *[f"{k}={v}" for k, v in environment.items()],
           str(labkit.require_snav()), *map(str, args)]
    return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=timeout))


def onvif_mac(ip):
    """The MAC camsim gives an ONVIF device on segment A, as snav writes MACs."""
    return "02-4C-5A-00-00-%02X" % int(ip.split(".")[-1])


def onvif_records(cam, ip, since=0):
    return [e for e in cam.journal()[since:] if e.get("event") == "onvif" and e["device"] == ip]


def writes(cam, ip, since):
    return [e["op"] for e in onvif_records(cam, ip, since)
            if e.get("op", "").startswith("Set") or e.get("op") == "SystemReboot"]


def info(ip, password, *extra):
    run = snav("--json", "info", ip, "--password", password, *extra)
    if run.rc != 0:
        raise AssertionError(run.describe())
    return run.json()


# Addresses above the router's DHCP pool (192.168.0.100-199).
NATIVE = [labkit.device(f"00-02-D1-00-7E-{i:02X}", f"192.168.0.{200 + i}", MODEL, password="pw",
                        reboot_seconds=1, params={"system_hostname": f"native-{i}"})
          for i in (1, 2)]
LUMENZA = dict(ip="192.168.0.211", manufacturer="Lumenza", model="LZ-100", password="pw")
BRIGHT = dict(ip="192.168.0.212", manufacturer="Brightlane", model="BL-7", password="pw",
              auth="digest", firmware="7.2.1")
TOKEN = dict(ip="192.168.0.213", manufacturer="Oldcam", model="OC-1", password="pw",
             auth="usernametoken", clock_offset_s=3600, token_window_s=5)
REFUSES = dict(ip="192.168.0.214", manufacturer="Kestrel", model="KS-9", password="other")
ONVIF = [LUMENZA, BRIGHT, TOKEN, REFUSES]


class Inventory(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        labkit.require_snav()
        cls.cam = labkit.start_camsim(cls, NATIVE, onvif=ONVIF)

    def inventory(self, *extra, env=None):
        run = snav("inventory", "--wait", WAIT, "--password", "pw", *extra, env=env, timeout=180)
        self.assertEqual(run.rc, 0, run.describe())
        return run

    def expected_onvif(self, dev):
        last = dev["ip"].split(".")[-1]
        read = dev is not REFUSES
        entry = {"mac": onvif_mac(dev["ip"]) if read else "", "address": dev["ip"], "model": dev["model"],
                 "firmware": dev.get("firmware", "1.0.0") if read else "",
                 "hostname": f"onvif-{last}" if read else "", "network": "fixed" if read else "",
                 "http_port": 80, "status": "ok" if read else "refused",
                 "code": "0x00000000" if read else "0x800C0001",
                 "protocol": "onvif", "manufacturer": dev["manufacturer"]}
        entry.update({k: None for k in NOT_ONVIF})
        return entry

    def test_every_device_with_its_protocol_and_maker(self):
        cache = tempfile.mkdtemp(prefix="snav-cache-")
        self.addCleanup(shutil.rmtree, cache, ignore_errors=True)
        doc = self.inventory("--json", env={"XDG_CACHE_HOME": cache}).json()
        by_address = {d["address"]: d for d in doc["devices"]}
        self.assertEqual(len(doc["devices"]), len(NATIVE) + len(ONVIF), doc)
        self.assertEqual(set(by_address), {d["ip"] for d in NATIVE + ONVIF})
        for dev in NATIVE:
            with self.subTest(native=dev["ip"]):
                entry = by_address[dev["ip"]]
                self.assertEqual((entry["protocol"], entry["manufacturer"], entry["mac"], entry["status"]),
                                 ("native", "", dev["mac"], "ok"))
                self.assertEqual(entry["hostname"], dev["params"]["system_hostname"])
                self.assertIsInstance(entry["rtsp_port"], int)
        for dev in ONVIF:
            with self.subTest(onvif=dev["ip"]):
                self.assertEqual(by_address[dev["ip"]], self.expected_onvif(dev))
        self.assertNotIn('"pw"', json.dumps(doc))
        # what the search found, for the shells' completion: no MAC yet for a camera
        kept = Path(cache, "snav", "devices").read_text().splitlines()[1:]
        self.assertEqual(sorted(kept), sorted([f"{d['ip']} {d['mac']} native" for d in NATIVE]
                                              + [f"{d['ip']} - onvif" for d in ONVIF]))

    def test_csv_and_table_carry_the_same_devices(self):
        doc = self.inventory("--json").json()
        run = self.inventory("--csv")
        rows = list(csv.DictReader(io.StringIO(run.stdout, newline="")))
        self.assertEqual(list(rows[0].keys()), list(doc["devices"][0].keys()))
        by_address = {d["address"]: d for d in doc["devices"]}
        for row in rows:
            with self.subTest(csv=row["address"]):
                want = {k: "" if v is None else str(v).lower() if isinstance(v, bool) else str(v)
                        for k, v in by_address[row["address"]].items()}
                self.assertEqual(row, want)
        lines = self.inventory("--wide").stdout.splitlines()
        self.assertEqual(lines[0].split()[:5], ["MAC", "ADDRESS", "PROTOCOL", "MAKER", "MODEL"])
        self.assertEqual(lines[-1], "6 devices: 5 ok, 1 refused, 0 unreachable, 0 errors")
        for dev in ONVIF:
            line = next(l for l in lines if f" {dev['ip']} " in l)
            self.assertEqual(line.split()[2:5], ["onvif", dev["manufacturer"], dev["model"]], line)

    def test_the_other_password_reads_the_last_camera(self):
        run = snav("--json", "inventory", "--wait", WAIT, "--password", "pw", "--answer-password", "other")
        self.assertEqual(run.rc, 0, run.describe())
        entry = next(d for d in run.json()["devices"] if d["address"] == REFUSES["ip"])
        self.assertEqual((entry["status"], entry["mac"], entry["manufacturer"]),
                         ("ok", onvif_mac(REFUSES["ip"]), "Kestrel"))


# A camera without DNS operations: its capability set lacks the setting.
NO_DNS = dict(ip="192.168.0.215", manufacturer="Lumenza", model="LZ-50", password="pw",
              unsupported=["GetDNS", "SetDNS"])
# Moves to a new address during the apply.
MOVER = dict(ip="192.168.0.216", manufacturer="Brightlane", model="BL-9", password="pw", auth="digest")
MOVED_TO = "192.168.0.226"


def write_plan(rows):
    folder = Path(tempfile.mkdtemp(prefix="snav-fleet-plan-"))
    path = folder / "plan.json"
    path.write_text(json.dumps(rows))
    return path


class Plan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        labkit.require_snav()
        cls.cam = labkit.start_camsim(cls, NATIVE, onvif=[LUMENZA, TOKEN, NO_DNS, MOVER])

    def test_check_refuses_what_a_camera_cannot_take(self):
        # (row's settings, the column named, the words of the error, whether apply is tried too)
        cannot = "an ONVIF device cannot take this setting"
        cases = [
            ({"pppoe_user": "u", "pppoe_pass": "p"}, "pppoe_pass", cannot, True),
            ({"ddns": "off"}, "ddns", cannot, False),
            ({"upnp_forwarding": "on"}, "upnp_forwarding", cannot, False),
            ({"wifi_ssid": "lab"}, "wifi_ssid", cannot, False),
            ({"http_port": 8080}, "http_port", cannot, False),
            ({"hostname": "x", "dns1": "192.168.0.1"}, "dns1",
             f"the ONVIF device at {NO_DNS['ip']}:80 has no dns setting", True),
        ]
        for settings, column, words, also_apply in cases:
            with self.subTest(column=column):
                target = NO_DNS if column == "dns1" else LUMENZA
                plan = write_plan([{"mac": NATIVE[0]["mac"], "hostname": "fine-1"},
                                   {"mac": onvif_mac(target["ip"]), **settings}])
                mark = self.cam.mark()
                run = snav("plan", "check", plan, "--wait", WAIT, "--password", "pw")
                self.assertEqual(run.rc, 1, run.describe())
                self.assertIn(f"{plan}: error: row 2, {column}: {words}", run.stderr)
                self.assertEqual(run.stderr.count(": error: "), 1, run.stderr)
                self.assertEqual(writes(self.cam, target["ip"], mark), [])
                if not also_apply:
                    continue
                # apply refuses the same plan before anything is written
                run = snav("plan", "apply", plan, "--wait", WAIT, "--password", "pw")
                self.assertEqual(run.rc, 1, run.describe())
                self.assertIn("nothing was changed", run.stderr)
                self.assertEqual(writes(self.cam, target["ip"], mark), [])
                self.assertFalse([e for e in self.cam.since(mark) if e.get("event") == "reboot"])

    def test_rows_are_matched_by_the_mac_a_camera_reports(self):
        plan = write_plan([{"mac": onvif_mac(TOKEN["ip"]), "hostname": "token-cam"},
                           {"mac": onvif_mac(LUMENZA["ip"]), "password": "wrong", "hostname": "x"},
                           {"mac": "02-4C-5A-00-00-EE", "hostname": "nobody"}])
        run = snav("--json", "plan", "check", plan, "--wait", WAIT, "--password", "pw")
        self.assertEqual(run.rc, 1, run.describe())
        doc = run.json()
        by_mac = {d["mac"]: d for d in doc["devices"]}
        token = by_mac[onvif_mac(TOKEN["ip"])]
        self.assertEqual((token["found"], token["read"], token["protocol"], token["address"]),
                         (True, True, "onvif", f"{TOKEN['ip']}:80"))
        self.assertEqual(token["changes"], [{"setting": "hostname", "now": "onvif-213", "planned": "token-cam"}])
        errors = {(e["row"], e["column"]): e["message"] for e in doc["errors"]}
        self.assertEqual(errors[(2, "password")], f"the ONVIF camera at {LUMENZA['ip']} refused the password")
        self.assertTrue(errors[(3, "mac")].startswith("no device with this MAC answered the search"), errors)

    def test_apply_of_a_mixed_plan(self):
        plan = write_plan([
            {"mac": NATIVE[1]["mac"], "hostname": "mixed-native"},
            {"mac": onvif_mac(LUMENZA["ip"]), "hostname": "mixed-lumenza", "dns1": "192.168.0.1",
             "dns2": "192.168.0.2", "time": "auto"},
            {"mac": onvif_mac(MOVER["ip"]), "ip": MOVED_TO, "netmask": "255.255.255.0",
             "gateway": "192.168.0.1", "hostname": "mixed-mover"},
        ])
        run = snav("--json", "plan", "apply", plan, "--wait", WAIT, "--password", "pw")
        self.assertEqual(run.rc, 0, run.describe())
        doc = run.json()
        self.assertEqual({d["mac"]: (d["result"], d.get("address")) for d in doc["devices"]}, {
            NATIVE[1]["mac"]: ("ok", f"{NATIVE[1]['ip']}:80"),
            onvif_mac(LUMENZA["ip"]): ("ok", f"{LUMENZA['ip']}:80"),
            onvif_mac(MOVER["ip"]): ("ok", f"{MOVED_TO}:80")})
        self.assertEqual(doc["ok"], 3)
        journal = [json.loads(line) for line in Path(str(plan) + ".journal").read_text().splitlines()]
        self.assertEqual(sorted(e["mac"].replace("-", "") for e in journal if e["result"] == "ok"),
                         sorted(d["mac"].replace("-", "") for d in doc["devices"]))
        # Read back from the devices.
        native = info(NATIVE[1]["ip"], "pw")
        self.assertEqual(native["system"]["hostname"], "mixed-native")
        lumenza = info(LUMENZA["ip"], "pw", "--protocol", "onvif")
        self.assertEqual((lumenza["hostname"], lumenza["dns1"], lumenza["dns2"], lumenza["ntp"]),
                         ("mixed-lumenza", "192.168.0.1", "192.168.0.2", True))
        mover = info(MOVED_TO, "pw", "--protocol", "onvif")
        self.assertEqual((mover["hostname"], mover["address"], mover["dhcp"], mover["mac"]),
                         ("mixed-mover", MOVED_TO, False, onvif_mac(MOVER["ip"]).replace("-", ":").lower()))
        # A rerun leaves every device alone: the journal has them as done.
        run = snav("--json", "plan", "apply", plan, "--wait", WAIT, "--password", "pw")
        self.assertEqual(run.rc, 0, run.describe())
        self.assertEqual({d["result"] for d in run.json()["devices"]}, {"done earlier"})


# The doctor's cases: each camera and what the doctor must say of it.
SKEWED = dict(ip="192.168.0.217", manufacturer="Oldcam", model="OC-2", password="pw",
              auth="usernametoken", clock_offset_s=3600, token_window_s=5)
LENIENT = dict(ip="192.168.0.218", manufacturer="Oldcam", model="OC-3", password="pw",
               auth="usernametoken", clock_offset_s=-600)
CLOSED = dict(ip="192.168.0.219", manufacturer="Quietcam", model="QC-1", password="pw",
              soap_closed=True)
# Set up for another site, on segment B where the PC has only 10.20.0.10/16.
ELSEWHERE = dict(ip="172.16.9.71", segment="b", manufacturer="Farcam", model="FC-1", password="pw")
HEALTHY = dict(ip="192.168.0.220", manufacturer="Lumenza", model="LZ-100", password="pw")


class Doctor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        labkit.require_snav()
        cls.cam = labkit.start_camsim(cls, NATIVE[:1], onvif=[SKEWED, LENIENT, CLOSED, ELSEWHERE, HEALTHY])

    def doctor(self, *extra):
        run = snav("--json", "doctor", "--wait", WAIT, *extra, timeout=120)
        self.assertIn(run.rc, (0, 3), run.describe())
        return run, run.json()

    def test_each_finding_from_its_behaviour(self):
        mark = self.cam.mark()
        run, doc = self.doctor("--password", "pw")
        self.assertEqual(run.rc, 3, run.describe())
        self.assertEqual({d["ip"] for d in doc["onvif_devices"]},
                         {d["ip"] for d in (SKEWED, LENIENT, CLOSED, ELSEWHERE, HEALTHY)})
        onvif = [f for f in doc["findings"] if f["code"].startswith("onvif-")]
        # (camera, code, severity, words of the text, words of what to do)
        cases = [
            (SKEWED, "onvif-clock-refused", "problem",
             "refused a login token dated by the PC's clock (NotAuthorized): its clock is off by 3600 s "
             "(ahead of the PC's). It took the same login dated by its own clock.",
             f"snav setup {SKEWED['ip']} --time sync"),
            (LENIENT, "onvif-clock-off", "info", "took the login, but its clock is off by 600 s (behind the PC's)",
             f"snav setup {LENIENT['ip']} --time sync"),
            (CLOSED, "onvif-no-soap", "problem",
             f"answers the search (WS-Discovery) but not at its service address "
             f"http://{CLOSED['ip']}/onvif/device_service", "ONVIF is turned on"),
            (ELSEWHERE, "onvif-outside-subnets", "warning",
             f"{ELSEWHERE['ip']} is outside the subnets of pc-b: reached through the temporary address 172.16.9.",
             "address in the PC's subnet"),
        ]
        for dev, code, severity, text, action in cases:
            with self.subTest(code=code):
                mine = [f for f in onvif if f["subject"] == dev["ip"]]
                self.assertEqual([f["code"] for f in mine], [code], onvif)
                self.assertEqual(mine[0]["severity"], severity)
                self.assertIn(f"The ONVIF camera {dev['manufacturer']} {dev['model']} at {dev['ip']}",
                              mine[0]["text"])
                self.assertIn(text, mine[0]["text"])
                self.assertIn(action, mine[0]["action"])
        self.assertEqual([f for f in onvif if f["subject"] == HEALTHY["ip"]], [])
        # The camera outside the subnets was asked through the temporary address, which is gone.
        asked = [e for e in onvif_records(self.cam, ELSEWHERE["ip"], mark) if e.get("op")]
        self.assertTrue(asked and all(e["src"].startswith("172.16.9.") for e in asked), asked)
        addresses = labkit.ns_run(labkit.PC_NS, "ip", "-4", "-o", "address", "show").stdout
        self.assertNotIn("172.16.9.", addresses)
        # The clock's login check sent a token dated by the PC's clock, then by the camera's.
        refused = [e for e in onvif_records(self.cam, SKEWED["ip"], mark) if e.get("op") == "GetDeviceInformation"]
        self.assertEqual([e.get("refused") for e in refused], ["Created outside the device's window", None])

    def test_a_wrong_password_is_named_beside_the_clock(self):
        # (password, words of the clock finding's text, of its action)
        cases = [("wrong", "refused a login token (NotAuthorized), and its clock is off by 3600 s",
                  "Check the user and password"),
                 (None, "refused a login token (NotAuthorized), and its clock is off by 3600 s",
                  "Check the user and password")]
        for password, text, action in cases:
            with self.subTest(password=password):
                extra = ("--password", password) if password else ()
                _run, doc = self.doctor(*extra)
                clock = [f for f in doc["findings"] if f["subject"] == SKEWED["ip"]]
                self.assertEqual([f["code"] for f in clock], ["onvif-clock-refused"], doc["findings"])
                self.assertIn(text, clock[0]["text"])
                self.assertIn(action, clock[0]["action"])
                self.assertNotIn(password or "pw", json.dumps(doc))

    def test_text_output_lists_the_cameras(self):
        run = snav("doctor", "--wait", WAIT, "--password", "pw", timeout=120)
        self.assertEqual(run.rc, 3, run.describe())
        self.assertIn("ONVIF cameras that answered: 5", run.stdout)
        self.assertIn("[problem] onvif-no-soap: The ONVIF camera Quietcam QC-1 at 192.168.0.219", run.stdout)


if __name__ == "__main__":
    unittest.main()
