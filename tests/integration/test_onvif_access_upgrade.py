"""snav access and snav upgrade of other makers' ONVIF cameras (camsim's ONVIF role):
the web page and every profile's RTSP address in text, JSON and HTML; firmware sent
through StartFirmwareUpgrade to several devices at once, each found again by its
endpoint reference and its version read back; refusals that send nothing."""

import os
import shutil
import sys
import tempfile
import unittest
from html.parser import HTMLParser
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402

# Addresses above the router's DHCP pool (192.168.0.100-199).
PLAIN = dict(ip="192.168.0.221", manufacturer="Lumenza", model="LZ-100", user="admin",
             password="Pass-221")
# Its stream URIs carry the login, which must never be shown.
LOGIN_IN_URI = dict(ip="192.168.0.222", manufacturer="Brightlane", model="BL-7", user="admin",
                    password="Pass-222", auth="digest", http_port=8080, rtsp_port=8554,
                    stream_credentials=True)

# Upgrades: one model, each device changed by one case only.
MODEL = dict(manufacturer="Lumenza", model="LZ-500", user="admin", password="Pass-5",
             reboot_seconds=1, upgrade_seconds=1)
UP_A = dict(MODEL, ip="192.168.0.231")
UP_B = dict(MODEL, ip="192.168.0.232")
DELAYED = dict(MODEL, ip="192.168.0.233", upload_delay_s=2)
SAME = dict(MODEL, ip="192.168.0.234", upgrade_version="1.0.0")
TEXT = dict(MODEL, ip="192.168.0.235", auth="digest")
REFUSE_415 = dict(MODEL, ip="192.168.0.236", upload_status=415)
REFUSE_500 = dict(MODEL, ip="192.168.0.237", upload_status=500)
LOCKED = dict(MODEL, ip="192.168.0.238")
OTHER_MODEL = dict(MODEL, ip="192.168.0.239", model="LZ-900")
DEVICES = [PLAIN, LOGIN_IN_URI, UP_A, UP_B, DELAYED, SAME, TEXT, REFUSE_415, REFUSE_500, LOCKED,
           OTHER_MODEL]
NATIVE = labkit.device("00-02-D1-40-00-01", "192.168.0.240", "ORNX-QD240", product="Native One",
                       password="Pass-5")

UPGRADE_KEYS = {"device", "mac", "result", "status", "before", "after", "note", "protocol"}


def setUpModule():
    labkit.use_lab()


def snav(*args, password, json_out=True):
    # setsid: no terminal to ask a password on.
    cmd = ["setsid", "--wait", str(labkit.require_snav()), *(["--json"] if json_out else []), *args,
           "--password", password]
    return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=300))


def address(dev):
    port = dev.get("http_port", 80)
    return dev["ip"] if port == 80 else f"{dev['ip']}:{port}"


def streams(dev):
    """camsim's two profiles, as GetStreamUri gives them without the login."""
    port = "" if dev.get("rtsp_port", 554) == 554 else f":{dev['rtsp_port']}"
    return [{"profile": "Profile_1", "encoding": "H264", "width": 1920, "height": 1080,
             "uri": f"rtsp://{dev['ip']}{port}/stream1"},
            {"profile": "Profile_2", "encoding": "H264", "width": 640, "height": 360,
             "uri": f"rtsp://{dev['ip']}{port}/stream2"}]


class PageParser(HTMLParser):
    """The links of a page, and whether every tag opened was closed in order."""

    VOID = {"meta", "br", "img"}

    def __init__(self):
        super().__init__()
        self.open, self.links, self.errors, self.cells = [], [], [], []

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.links.append(dict(attrs)["href"])
        if tag not in self.VOID:
            self.open.append(tag)

    def handle_endtag(self, tag):
        if not self.open or self.open.pop() != tag:
            self.errors.append(tag)

    def handle_data(self, data):
        if "td" in self.open and data.strip():
            self.cells.append(data.strip())


class Access(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        labkit.require_snav()
        cls.cam = labkit.start_camsim(cls, [NATIVE], onvif=[PLAIN, LOGIN_IN_URI])
        cls.files = Path(tempfile.mkdtemp(prefix="snav-onvif-access-"))
        cls.addClassCleanup(shutil.rmtree, cls.files, True)

    def test_json_and_html_of_each_device(self):
        # (device, extra arguments): found out by the native search and ONVIF's answer, or given
        cases = [(PLAIN, ()), (LOGIN_IN_URI, ("--protocol", "onvif")), (LOGIN_IN_URI, ())]
        for dev, extra in cases:
            with self.subTest(dev=dev["ip"], extra=extra):
                page = self.files / f"{dev['ip']}-{len(extra)}.html"
                run = snav("access", address(dev), *extra, "--html", str(page),
                           password=dev["password"])
                self.assertEqual(run.rc, 0, run.describe())
                web = f"http://{address(dev)}/"
                self.assertEqual(run.json(), {"protocol": "onvif", "web": web,
                                              "streams": streams(dev), "html": str(page)})
                self.assertNotIn(dev["password"], run.stdout + run.stderr)
                text = page.read_text(encoding="utf-8")
                self.assertNotIn(dev["password"], text)
                parser = PageParser()
                parser.feed(text)
                parser.close()
                self.assertEqual((parser.errors, parser.open), ([], []), text)
                self.assertEqual(parser.links, [web] + [s["uri"] for s in streams(dev)])
                heading = (f"Access your camera {dev['manufacturer']} {dev['model']} "
                           f"{dev['ip']}:{dev.get('http_port', 80)}")
                self.assertIn(f"<title>{heading}</title>", text)
                self.assertEqual(parser.cells, ["Web page", web, "Stream Profile_1 H264 1920x1080",
                                                streams(dev)[0]["uri"], "Stream Profile_2 H264 640x360",
                                                streams(dev)[1]["uri"]])

    def test_text_fits_80_columns(self):
        run = snav("access", address(LOGIN_IN_URI), password=LOGIN_IN_URI["password"],
                   json_out=False)
        self.assertEqual(run.rc, 0, run.describe())
        lines = run.stdout.splitlines()
        self.assertTrue(all(len(line) <= 80 for line in lines), run.stdout)
        self.assertEqual(lines, [
            "device:     192.168.0.222:8080 (ONVIF, Brightlane BL-7)",
            "web page:   http://192.168.0.222:8080/",
            "stream:     Profile_1 H264 1920x1080",
            "            rtsp://192.168.0.222:8554/stream1",
            "stream:     Profile_2 H264 640x360",
            "            rtsp://192.168.0.222:8554/stream2"])
        self.assertNotIn("Pass-222", run.stdout + run.stderr)

    def test_refusals_and_native_devices(self):
        # (case, arguments, password, exit status, words on stderr)
        cases = [
            ("wrong password", [address(PLAIN)], "Wrong-Pass", 1,
             f"error 0x800C0001: the ONVIF device at {PLAIN['ip']}:80 refused user 'admin'"),
            ("a MAC as ONVIF", ["00-02-D1-40-00-01", "--protocol", "onvif"], "Pass-5", 2,
             "an ONVIF device is given as IP[:PORT]"),
            ("native with another user", [NATIVE["ip"], "--user", "admin"], "Pass-5", 2,
             "a native device is always logged in as root"),
        ]
        for name, args, password, rc, words in cases:
            with self.subTest(name):
                run = snav("access", *args, password=password)
                self.assertEqual(run.rc, rc, run.describe())
                self.assertIn(words, run.stderr)
                self.assertNotIn(password, run.stdout + run.stderr)
        # The maker's devices keep their document.
        run = snav("access", NATIVE["ip"], password="Pass-5")
        self.assertEqual(run.rc, 0, run.describe())
        doc = run.json()
        self.assertNotIn("protocol", doc)
        self.assertEqual(doc["mac"], "00-02-D1-40-00-01")
        self.assertEqual([e["name"] for e in doc["entries"]], ["home", "internet", "stream"])


def onvif_records(cam, dev, since=0):
    return [e for e in cam.journal()[since:] if e.get("event") == "onvif"
            and e["device"] == dev["ip"]]


def uploads(cam, dev, since=0):
    return [e for e in onvif_records(cam, dev, since) if e["path"] == "/onvif/firmware"]


class Upgrade(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        labkit.require_snav()
        cls.cam = labkit.start_camsim(cls, [NATIVE], onvif=DEVICES)
        cls.files = Path(tempfile.mkdtemp(prefix="snav-onvif-fw-"))
        cls.addClassCleanup(shutil.rmtree, cls.files, True)

    def firmware(self, first_line):
        path = self.files / f"fw-{len(list(self.files.iterdir()))}.bin"
        path.write_bytes(first_line.encode() + os.urandom(150_000))
        return path

    def test_devices_upgraded_found_again_and_read_back(self):
        # (case, devices, the file's first line, extra arguments, version afterwards, note)
        cases = [
            ("two at once, found out", [UP_A, UP_B], "ONVIF-FW 2.0.1\n", (), "2.0.1", ""),
            ("the upload delay waited out", [DELAYED], "ONVIF-FW 3.0.0\n", ("--protocol", "onvif"),
             "3.0.0", ""),
            ("the same version", [SAME], "no version line\n", (), "1.0.0",
             "the device reports the version it had before"),
        ]
        for name, devs, first_line, extra, after, note in cases:
            with self.subTest(name):
                fw = self.firmware(first_line)
                mark = self.cam.mark()
                run = snav("upgrade", str(fw), *[d["ip"] for d in devs], *extra,
                           password=MODEL["password"])
                self.assertEqual(run.rc, 0, run.describe())
                self.assertIn("unchecked", run.stderr)
                doc = run.json()
                self.assertEqual((doc["firmware"], doc["upgraded"], doc["started"], doc["skipped"]),
                                 (str(fw), len(devs), len(devs), 0))
                for dev, got in zip(devs, doc["devices"]):
                    self.assertEqual(set(got), UPGRADE_KEYS)
                    last = int(dev["ip"].split(".")[-1])
                    self.assertEqual(got, {"device": dev["ip"], "mac": "02:4c:5a:00:00:%02x" % last,
                                           "result": "upgraded", "status": "0x00000000",
                                           "before": "1.0.0", "after": after, "note": note,
                                           "protocol": "onvif"})
                    (posted,) = uploads(self.cam, dev, mark)
                    self.assertEqual((posted["method"], posted["content_type"], posted["size"],
                                      posted["status"]),
                                     ("POST", "application/octet-stream", fw.stat().st_size, 200))
                    phases = [e["phase"] for e in self.cam.since(mark)
                              if e.get("event") == "onvif_reboot" and e["device"] == dev["ip"]]
                    self.assertEqual(phases, ["down", "up"])
                # At once: every image went out before the first device was back.
                events = self.cam.since(mark)
                posts = [i for i, e in enumerate(events) if e.get("path") == "/onvif/firmware"]
                ups = [i for i, e in enumerate(events)
                       if e.get("event") == "onvif_reboot" and e["phase"] == "up"]
                self.assertLess(max(posts), min(ups))
                if DELAYED in devs:
                    start = next(e["ts"] for e in self.cam.since(mark)
                                 if e.get("op") == "StartFirmwareUpgrade")
                    self.assertGreaterEqual(uploads(self.cam, DELAYED, mark)[0]["ts"] - start, 2)

    def test_text_shows_each_device_s_stages(self):
        fw = self.firmware("ONVIF-FW 4.1\n")
        run = snav("upgrade", str(fw), TEXT["ip"], password=TEXT["password"], json_out=False)
        self.assertEqual(run.rc, 0, run.describe())
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0], f"firmware {fw} ({fw.stat().st_size} bytes, unchecked)")
        stages = [line.split(None, 1)[1] for line in lines[1:-2]]
        self.assertEqual(stages, ["Uploading", "Rebooting (the device expects 3 s)",
                                  "Waiting for the device", "Checking Firmware", "done"])
        self.assertEqual(lines[-2], f"{TEXT['ip']:<24} upgraded 1.0.0 -> 4.1")
        self.assertEqual(lines[-1], "1 of 1 started devices upgraded, 0 skipped")

    def test_refusals_send_nothing_or_say_what_the_device_said(self):
        fw = self.firmware("ONVIF-FW 9.9\n")
        # (case, devices, extra arguments, password, exit status, per device: (result, words
        # of the note, whether the image was posted)); None: a usage error said on stderr
        cases = [
            ("415", [REFUSE_415], (), MODEL["password"], 1,
             [("failed", "0x800C0009 the device refused the file as not its kind of image "
                         "(HTTP 415 Unsupported Media Type)", True)]),
            ("500, and another model skipped", [REFUSE_500, OTHER_MODEL], (), MODEL["password"], 1,
             [("failed", "(HTTP 500 Internal Server Error)", True),
              ("skipped", f"another model (Lumenza LZ-900) than {REFUSE_500['ip']}'s "
                          "(Lumenza LZ-500)", False)]),
            ("wrong password", [LOCKED], (), "Wrong-Pass", 1,
             [("skipped", f"0x800C0001 the ONVIF device at {LOCKED['ip']}:80 refused user 'admin'",
               False)]),
            ("native and ONVIF", [LOCKED], (NATIVE["ip"],), MODEL["password"], 2,
             "the maker's devices (192.168.0.240) and ONVIF devices (192.168.0.238) are not one "
             "model"),
            ("--force", [LOCKED], ("--protocol", "onvif", "--force"), MODEL["password"], 2,
             "--force: a file for ONVIF devices is not checked"),
        ]
        for name, devs, extra, password, rc, expected in cases:
            with self.subTest(name):
                mark = self.cam.mark()
                run = snav("upgrade", str(fw), *[d["ip"] for d in devs], *extra, password=password)
                self.assertEqual(run.rc, rc, run.describe())
                self.assertNotIn(password, run.stdout + run.stderr)
                sent = {dev["ip"]: False for dev in devs}
                if isinstance(expected, str):
                    self.assertIn(expected, run.stderr)
                    self.assertEqual(run.json()["error"]["hex"], "0xFFFFFFFF")
                else:
                    self.assertIn("devices not upgraded", run.stderr)
                    for dev, got, (result, words, posted) in zip(devs, run.json()["devices"],
                                                                 expected, strict=True):
                        self.assertEqual((got["result"], got["protocol"], got["after"]),
                                         (result, "onvif", ""))
                        self.assertIn(words, got["note"])
                        sent[dev["ip"]] = posted
                for dev in devs:
                    ops = [e.get("op") for e in onvif_records(self.cam, dev, mark)]
                    self.assertEqual("StartFirmwareUpgrade" in ops, sent[dev["ip"]], ops)
                    self.assertEqual(len(uploads(self.cam, dev, mark)), int(sent[dev["ip"]]))
                    self.assertFalse([e for e in self.cam.since(mark) if e.get("event") ==
                                      "onvif_reboot" and e["device"] == dev["ip"]])


if __name__ == "__main__":
    unittest.main()
