"""snav's device commands on other makers' ONVIF cameras (camsim's ONVIF role): the
protocol found out or given, the device read into one model, its settings printed."""

import ipaddress
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402

# Addresses above the router's DHCP pool (192.168.0.100-199).
PLAIN = dict(ip="192.168.0.221", manufacturer="Lumenza", model="LZ-100", user="admin",
             password="Pass-221")
DIGEST = dict(ip="192.168.0.222", manufacturer="Brightlane", model="BL-7", user="admin",
              password="Pass-222", auth="digest")
SKEWED = dict(ip="192.168.0.223", manufacturer="Lumenza", model="LZ-300", user="admin",
              password="Pass-223", auth="usernametoken", clock_offset_s=3600, token_window_s=5)
SOAP11 = dict(ip="192.168.0.224", manufacturer="Oldcam", model="OC-1", user="admin",
              password="Pass-224", soap="1.1")
CAPS_ONLY = dict(ip="192.168.0.227", model="RQ-1", user="admin", password="Pass-227",
                 action_param="require", get_services=False)
OPERATOR = dict(ip="192.168.0.228", model="OP-2", user="admin", password="Pass-228",
                users=[{"username": "admin", "password": "Pass-228"},
                       {"username": "viewer", "password": "Look-228", "level": "User"}])
# Puts its login into its stream addresses: never shown.
CREDS = dict(ip="192.168.0.229", model="SC-1", user="admin", password="Pass-229",
             stream_credentials=True)
DEVICES = [PLAIN, DIGEST, SKEWED, SOAP11, CAPS_ONLY, OPERATOR, CREDS]
NATIVE = labkit.device("00-02-D1-40-00-01", "192.168.0.240", "ORNX-QD240", product="Native One",
                       password="pw")
NATIVE_ENTRY = dict(ip=NATIVE["ip"], password="pw")

INFO_KEYS = {"protocol", "manufacturer", "model", "firmware", "serial", "hostname", "dhcp",
             "address", "netmask", "gateway", "dns1", "dns2", "mac", "clock_offset_s", "ntp",
             "users", "streams"}


def setUpModule():
    labkit.use_lab()


def info(dev, *extra, password=None, json_out=True):
    args = ["--json"] if json_out else []
    # setsid: no terminal to ask a password on.
    cmd = ["setsid", "--wait", str(labkit.require_snav()), *args, "info", dev["ip"],
           "--password", password or dev["password"], *extra]
    return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=120))


def onvif_records(cam, dev):
    return [e for e in cam.journal() if e.get("event") == "onvif" and e["device"] == dev["ip"]]


class SnavInfo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        labkit.require_snav()
        cls.cam = labkit.start_camsim(cls, [NATIVE], onvif=DEVICES)

    def check_document(self, dev, doc, offset=0):
        self.assertEqual(set(doc), INFO_KEYS)
        last = dev["ip"].split(".")[-1]
        expected = {
            "protocol": "onvif", "manufacturer": dev.get("manufacturer", "Lumenza"),
            "model": dev["model"], "firmware": "1.0.0", "serial": f"SN{int(ipaddress.IPv4Address(dev['ip'])):010d}",
            "hostname": f"onvif-{last}", "dhcp": False, "address": dev["ip"],
            "netmask": "255.255.255.0", "gateway": "192.168.0.1", "dns1": "192.168.0.1",
            "dns2": "", "mac": "02:4c:5a:00:00:%02x" % int(last), "ntp": False,
            "users": [{"name": u["username"], "level": u.get("level", "Administrator")}
                      for u in dev.get("users", [{"username": "admin"}])],
            "streams": [
                {"profile": "Profile_1", "encoding": "H264", "width": 1920, "height": 1080,
                 "uri": f"rtsp://{dev['ip']}/stream1"},
                {"profile": "Profile_2", "encoding": "H264", "width": 640, "height": 360,
                 "uri": f"rtsp://{dev['ip']}/stream2"}],
        }
        got = dict(doc)
        self.assertAlmostEqual(got.pop("clock_offset_s"), offset, delta=5)
        self.assertEqual(got, expected)
        self.assertNotIn(dev["password"], json.dumps(doc))

    def test_info_of_each_kind_of_device(self):
        # (device, --protocol, the clock offset, the credentials the device saw)
        cases = [(PLAIN, None, 0, "usernametoken"), (SKEWED, "onvif", 3600, "usernametoken"),
                 (DIGEST, "onvif", 0, "digest"), (SOAP11, "onvif", 0, "usernametoken"),
                 (CAPS_ONLY, "onvif", 0, "usernametoken"), (OPERATOR, "onvif", 0, "usernametoken"),
                 (CREDS, "onvif", 0, "usernametoken")]
        for dev, protocol, offset, auth in cases:
            with self.subTest(dev["ip"]):
                extra = ("--protocol", protocol) if protocol else ()
                before = len(onvif_records(self.cam, dev))
                run = info(dev, *extra)
                self.assertEqual(run.rc, 0, run.describe())
                self.check_document(dev, run.json(), offset)
                # (a request refused for its SOAP version has no operation)
                seen = [e for e in onvif_records(self.cam, dev)[before:] if "op" in e]
                ops = [e["op"] for e in seen]
                self.assertIn("GetStreamUri", ops)
                self.assertEqual(ops[0], "GetSystemDateAndTime")
                self.assertIn("GetCapabilities" if dev is CAPS_ONLY else "GetServices", ops)
                self.assertIn(auth, {e.get("auth") for e in seen if e["op"] == "GetUsers"})

    def test_open_says_what_the_device_is(self):
        # (arguments, the document) for a camera found out, a camera named so, the maker's own
        cases = [([PLAIN["ip"]], {"device": f"{PLAIN['ip']}:80", "model": "LZ-100", "kind": None,
                                  "kind_name": "onvif", "firmware": "1.0.0", "protocol": "onvif"}),
                 ([DIGEST["ip"], "--protocol", "onvif"],
                  {"device": f"{DIGEST['ip']}:80", "model": "BL-7", "kind": None, "kind_name": "onvif",
                   "firmware": "1.0.0", "protocol": "onvif"})]
        for args, expected in cases:
            with self.subTest(args):
                dev = PLAIN if args[0] == PLAIN["ip"] else DIGEST
                cmd = ["setsid", "--wait", str(labkit.require_snav()), "--json", "open", *args,
                       "--password", dev["password"]]
                run = labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=120))
                self.assertEqual(run.rc, 0, run.describe())
                self.assertEqual(run.json(), expected)
        run = labkit.run_snav("--json", "open", NATIVE["ip"], "--password", "pw")
        self.assertEqual(run.rc, 0, run.describe())
        self.assertEqual(run.json()["kind_name"], "HTTP-API")

    def test_text_form_fits_80_columns(self):
        run = info(SKEWED, "--protocol", "onvif", json_out=False)
        self.assertEqual(run.rc, 0, run.describe())
        lines = run.stdout.splitlines()
        self.assertTrue(all(len(line) <= 80 for line in lines), run.stdout)
        self.assertIn("device:     192.168.0.223:80 (ONVIF)", lines)
        self.assertIn("maker:      Lumenza", lines)
        self.assertIn("user:       admin (Administrator)", lines)
        self.assertIn("            rtsp://192.168.0.223/stream2", lines)
        time_line = next(line for line in lines if line.startswith("time:"))
        offset = int(time_line.split("clock ")[1].split(" s")[0])
        self.assertAlmostEqual(offset, 3600, delta=5)

    def test_wrong_password_and_user(self):
        # (case, extra arguments, password, the words of the error)
        cases = [("wrong password", (), "Wrong-Pass", "refused user 'admin'"),
                 ("found out, wrong password", None, "Wrong-Pass", "refused user 'admin'"),
                 ("another user", ("--user", "viewer"), OPERATOR["password"], "refused user 'viewer'"),
                 ("Digest, wrong password", (), "Wrong-Pass", "refused user 'admin'")]
        for name, extra, password, words in cases:
            with self.subTest(name):
                dev = DIGEST if name.startswith("Digest") else OPERATOR
                args = ("--protocol", "onvif", *extra) if extra is not None else ()
                run = info(dev, *args, password=password)
                self.assertEqual(run.rc, 1, run.describe())
                self.assertIn(f"error 0x800C0001: the ONVIF device at {dev['ip']}:80 {words}",
                              run.stderr)
                self.assertEqual(run.json()["error"], {"code": 0x800C0001, "hex": "0x800C0001"})
                self.assertNotIn(password, run.stdout + run.stderr)
        # The viewer with its own password reads the device (it may read the users).
        run = info(OPERATOR, "--protocol", "onvif", "--user", "viewer", password="Look-228")
        self.assertEqual(run.rc, 0, run.describe())
        self.assertEqual(run.json()["model"], "OP-2")

    def test_native_devices_stay_as_they_were(self):
        run = info(NATIVE_ENTRY)
        self.assertEqual(run.rc, 0, run.describe())
        doc = run.json()
        self.assertEqual(doc["device"], f"{NATIVE['ip']}:80")
        self.assertIn("identity", doc)
        self.assertNotIn("protocol", doc)
        # The native generation has one user; another is refused by name.
        run = info(NATIVE_ENTRY, "--user", "admin")
        self.assertEqual(run.rc, 2, run.describe())
        self.assertIn(f"{NATIVE['ip']}:80: a native device is always logged in as root", run.stderr)
        # Said before connecting when --protocol native is given.
        run = info(NATIVE_ENTRY, "--protocol", "native", "--user", "admin")
        self.assertEqual(run.rc, 2, run.describe())
        self.assertIn("snav: a native device is always logged in as root", run.stderr)
        self.assertNotIn("Trying to connect", run.stderr)

    def test_usage_errors_and_a_silent_address(self):
        cases = [
            (["info", "00-02-D1-40-00-01", "--protocol", "onvif", "--password", "x"], 2,
             "an ONVIF device is given as IP[:PORT]"),
            (["info", PLAIN["ip"], "--protocol", "upnp", "--password", "x"], 2, "--protocol"),
            (["info", "192.168.0.209", "--password", "x", "--timeout", "2000"], 1,
             "answered neither the discovery search nor ONVIF"),
        ]
        for args, rc, words in cases:
            with self.subTest(args=args):
                run = labkit.run_snav(*args)
                self.assertEqual(run.rc, rc, run.describe())
                self.assertIn(words, run.stderr)



# Devices that setup, reboot and restore change: each case has its own.
S_TOKEN = dict(ip="192.168.0.231", model="LZ-301", user="admin", password="Pass-231",
               auth="usernametoken", clock_offset_s=3600, token_window_s=5)
S_DIGEST = dict(ip="192.168.0.232", model="BL-8", user="admin", password="Pass-232",
                auth="digest")
S_SOAP11 = dict(ip="192.168.0.233", model="OC-2", user="admin", password="Pass-233", soap="1.1",
                dhcp_address="192.168.0.245")
S_SOAP11_TIME = dict(ip="192.168.0.236", model="OC-3", user="admin", password="Pass-236",
                     soap="1.1")
S_REBOOT = dict(ip="192.168.0.234", model="RB-1", user="admin", password="Pass-234",
                network_reboot=True, reboot_seconds=1)
S_PLAIN = dict(ip="192.168.0.235", model="LZ-102", user="admin", password="Pass-235",
               reboot_seconds=1)
S_NO_DNS = dict(ip="192.168.0.237", model="ND-1", user="admin", password="Pass-237",
                unsupported=["GetDNS", "SetDNS"])
SETUP_DEVICES = [S_TOKEN, S_DIGEST, S_SOAP11, S_SOAP11_TIME, S_REBOOT, S_PLAIN, S_NO_DNS]


def snav(*args, password=None, dev=None):
    cmd = ["setsid", "--wait", str(labkit.require_snav()), "--json", *args]
    if dev is not None:
        cmd += ["--password", password or dev["password"]]
    return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=240))


def writes(cam, dev, since):
    ops = [e.get("op", "") for e in onvif_records(cam, dev)[since:]]
    return [op for op in ops if op.startswith("Set") or op in ("SystemReboot", "CreateUsers")]


class SnavSetupRebootRestore(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        labkit.require_snav()
        cls.cam = labkit.start_camsim(cls, [NATIVE], onvif=SETUP_DEVICES)

    def read(self, ip, password):
        run = info(dict(ip=ip), "--protocol", "onvif", password=password)
        self.assertEqual(run.rc, 0, run.describe())
        return run.json()

    def test_host_name_and_time(self):
        # (device, --protocol given, setup arguments, expected hostname, expected clock offset)
        cases = [(S_TOKEN, True, ["--hostname", "lobby-cam", "--time", "sync"], "lobby-cam", 0),
                 (S_SOAP11_TIME, False, ["--hostname", "old-cam", "--time", "manual",
                                    "--date", "2030/01/02", "--clock", "03:04:05"], "old-cam", None),
                 (S_DIGEST, True, ["--time", "keep", "--hostname", "yard"], "yard", 0)]
        for dev, given, args, hostname, offset in cases:
            with self.subTest(dev["ip"]):
                extra = ["--protocol", "onvif"] if given else []
                run = snav("setup", dev["ip"], *extra, *args, dev=dev)
                self.assertEqual(run.rc, 0, run.describe())
                self.assertEqual(run.json(), {"ok": True, "address": dev["ip"], "http_port": 80})
                doc = self.read(dev["ip"], dev["password"])
                self.assertEqual(doc["hostname"], hostname)
                if offset is not None:
                    self.assertAlmostEqual(doc["clock_offset_s"], offset, delta=5)
                else:
                    # 2030-01-02T03:04:05Z, as set, minus the PC's clock now.
                    self.assertAlmostEqual(doc["clock_offset_s"], 1893553445 - time.time(), delta=30)
        # auto: the device's clock goes to NTP.
        run = snav("setup", S_TOKEN["ip"], "--protocol", "onvif", "--time", "auto", dev=S_TOKEN)
        self.assertEqual(run.rc, 0, run.describe())
        self.assertTrue(self.read(S_TOKEN["ip"], S_TOKEN["password"])["ntp"])

    def test_new_password(self):
        run = snav("setup", S_DIGEST["ip"], "--protocol", "onvif", "--new-password", "Next-232",
                   dev=S_DIGEST)
        self.assertEqual(run.rc, 0, run.describe())
        self.assertNotIn("Next-232", run.stdout + run.stderr)
        self.assertEqual(self.read(S_DIGEST["ip"], "Next-232")["model"], "BL-8")
        old = info(S_DIGEST, "--protocol", "onvif")
        self.assertEqual(old.rc, 1, old.describe())
        run = snav("setup", S_DIGEST["ip"], "--protocol", "onvif", "--new-password",
                   S_DIGEST["password"], password="Next-232", dev=S_DIGEST)
        self.assertEqual(run.rc, 0, run.describe())

    def test_fixed_address_and_back_to_dhcp(self):
        # (device, its new address, whether the device reboots for it, its address under DHCP)
        for dev, new_ip, reboots, dhcp_ip in [(S_SOAP11, "192.168.0.243", False, "192.168.0.245"),
                                              (S_REBOOT, "192.168.0.244", True, "192.168.0.244")]:
            with self.subTest(dev["ip"]):
                run = snav("setup", dev["ip"], "--protocol", "onvif", "--ip", new_ip,
                           "--netmask", "255.255.255.0", "--gateway", "192.168.0.1",
                           "--dns1", "192.168.0.1", "--dns2", "192.168.0.2", dev=dev)
                self.assertEqual(run.rc, 0, run.describe())
                self.assertEqual(run.json(), {"ok": True, "address": new_ip, "http_port": 80})
                reboots_seen = [e for e in self.cam.journal()
                                if e.get("event") == "onvif_reboot" and e["device"] == dev["ip"]]
                self.assertEqual(bool(reboots_seen), reboots)
                doc = self.read(new_ip, dev["password"])
                self.assertEqual((doc["address"], doc["dhcp"], doc["dns1"], doc["dns2"]),
                                 (new_ip, False, "192.168.0.1", "192.168.0.2"))
                run = snav("setup", new_ip, "--protocol", "onvif", "--dhcp", dev=dev)
                self.assertEqual(run.rc, 0, run.describe())
                self.assertEqual(run.json()["address"], dhcp_ip)
                self.assertTrue(self.read(dhcp_ip, dev["password"])["dhcp"])

    def test_refusals_change_nothing(self):
        # (case, arguments, password, exit status, the words of the error)
        cases = [
            ("wrong password", ["--protocol", "onvif", "--hostname", "x1"], "Wrong-Pass", 1,
             f"the ONVIF device at {S_PLAIN['ip']}:80 refused user 'admin'"),
            ("found out, wrong password", ["--hostname", "x2"], "Wrong-Pass", 1, "refused user 'admin'"),
            ("http port", ["--protocol", "onvif", "--http-port", "8080"], None, 2,
             "--http-port: an ONVIF device cannot take this setting"),
            ("found out, DDNS", ["--hostname", "x3", "--ddns", "off"], None, 2,
             "--ddns: an ONVIF device cannot take this setting"),
            ("wireless", ["--protocol", "onvif", "--wifi-off"], None, 2,
             "--wifi-off: an ONVIF device cannot take this setting"),
            ("host name", ["--protocol", "onvif", "--hostname", "bad_name!"], None, 2,
             "--hostname: letters, digits, hyphens; parts of 1 to 63 between dots"),
        ]
        for name, args, password, rc, words in cases:
            with self.subTest(name):
                before = len(onvif_records(self.cam, S_PLAIN))
                run = snav("setup", S_PLAIN["ip"], *args, password=password, dev=S_PLAIN)
                self.assertEqual(run.rc, rc, run.describe())
                self.assertIn(words, run.stderr)
                self.assertEqual(writes(self.cam, S_PLAIN, before), [])
        self.assertEqual(self.read(S_PLAIN["ip"], S_PLAIN["password"])["hostname"], "onvif-235")

    def test_a_setting_the_device_lacks_is_refused_before_any_write(self):
        before = len(onvif_records(self.cam, S_NO_DNS))
        run = snav("setup", S_NO_DNS["ip"], "--protocol", "onvif", "--hostname", "nd",
                   "--dns1", "192.168.0.9", dev=S_NO_DNS)
        self.assertEqual(run.rc, 1, run.describe())
        self.assertIn(f"--dns1: the ONVIF device at {S_NO_DNS['ip']}:80 has no dns setting",
                      run.stderr)
        self.assertEqual(writes(self.cam, S_NO_DNS, before), [])
        doc = self.read(S_NO_DNS["ip"], S_NO_DNS["password"])
        self.assertEqual((doc["hostname"], doc["dns1"]), ("onvif-237", ""))

    def test_reboot_and_restore(self):
        run = snav("setup", S_PLAIN["ip"], "--protocol", "onvif", "--hostname", "before-restore",
                   dev=S_PLAIN)
        self.assertEqual(run.rc, 0, run.describe())
        # (command line, the kind camsim journals)
        for args, kind in [(["reboot", S_PLAIN["ip"], "--protocol", "onvif"], "reboot"),
                           (["reboot", S_PLAIN["ip"]], "reboot"),
                           (["restore", S_PLAIN["ip"], "--protocol", "onvif"], "factory-soft"),
                           (["restore", S_PLAIN["ip"]], "factory-soft")]:
            with self.subTest(args):
                before = len(self.cam.journal())
                run = snav(*args, dev=S_PLAIN)
                self.assertEqual(run.rc, 0, run.describe())
                self.assertEqual(run.json(), {"ok": True, "address": S_PLAIN["ip"], "http_port": 80})
                phases = [e["phase"] for e in self.cam.journal()[before:]
                          if e.get("event") == "onvif_reboot" and e["device"] == S_PLAIN["ip"]
                          and e["kind"] == kind]
                self.assertEqual(phases, ["down", "up"])
        # Soft keeps the address and the users; the host name is the factory's.
        doc = self.read(S_PLAIN["ip"], S_PLAIN["password"])
        self.assertEqual((doc["address"], doc["hostname"]), (S_PLAIN["ip"], "onvif-235"))
