"""snav's device commands against camsim's legacy-generation devices
(config.ini over configfile.cgi, parafile.html or FTP), in the lab.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_legacy.py
"""

import os
import sys
import time
import unittest
from urllib.parse import parse_qsl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

# name -> (mac, ip, model, class, access, ftp port, expected kind)
DEVICES = {
    "c7-configfile": ("00-02-D1-00-77-01", "192.168.0.171", "CV7100", 7, "configfile", 21, 1),
    "c6-parafile": ("00-02-D1-00-77-02", "192.168.0.172", "CV6100", 6, "parafile", 21, 2),
    "c3-ftp": ("00-02-D1-00-77-03", "192.168.0.173", "CV3100", 3, "ftp", 2121, 3),
    "c2-configfile": ("00-02-D1-00-77-04", "192.168.0.174", "CV2100", 2, "configfile", 2100, 4),
    # Not in the program's own model table: learned from sysinfo.cgi.
    "c3-learned": ("00-02-D1-00-77-05", "192.168.0.175", "LX3300", 3, "configfile", 21, 3),
}
PASSWORD = "legacy-pw"


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


class LegacyDevices(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        devices = []
        for name, (mac, ip, model, klass, access, ftp_port, _) in DEVICES.items():
            devices.append(labkit.device(mac, ip, model, generation="legacy", legacy_class=klass,
                                         legacy_access=access, ftp_port=ftp_port, password=PASSWORD,
                                         params={"system_hostname": name}, reboot_seconds=1,
                                         reboot_delay_ms=200))
        cls.cam = labkit.Camsim(devices)
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()

    def snav(self, *args, password=PASSWORD):
        return labkit.run_snav(*args, "--password", password, timeout=120)

    def ok(self, *args, password=PASSWORD):
        run = self.snav(*args, password=password)
        self.assertEqual(run.rc, 0, run.describe())
        return run

    @staticmethod
    def journal_mac(mac):
        return mac.replace("-", "").upper()

    def requests(self, mark, ip):
        return [e for e in self.cam.since(mark) if e.get("event") == "http" and e.get("ip") == ip]

    def wait_value(self, ip, name, value, password=PASSWORD, timeout=25):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            last = self.snav("--json", "param", "get", ip, name, password=password)
            if last.rc == 0 and last.json()["params"].get(name) == value:
                return
            time.sleep(0.5)
        self.fail(f"{ip} never answered {name}={value}\n{last.describe()}")

    def test_1_open_and_read_every_class(self):
        for name, (mac, ip, model, klass, access, ftp_port, kind) in DEVICES.items():
            with self.subTest(device=name):
                doc = self.ok("--json", "open", ip).json()
                self.assertTrue(doc["model"].upper().startswith(model), doc)
                self.assertEqual(doc["kind"], kind, doc)
                got = self.ok("--json", "param", "get", ip, "system_hostname", "network_ipaddress").json()
                self.assertEqual(got["params"], {"system_hostname": name, "network_ipaddress": ip})

    def test_2_names_a_class_lacks(self):
        ip = DEVICES["c2-configfile"][1]
        run = self.snav("param", "get", ip, "network_pppoe_user")
        self.assertEqual(run.rc, 1, run.describe())
        self.assertIn("error 0x80090006", run.stderr)
        run = self.snav("param", "get", ip, "capability_api_httpversion")
        self.assertEqual(run.rc, 1, run.describe())

    def test_3_wrong_password(self):
        ip = DEVICES["c7-configfile"][1]
        run = self.snav("param", "get", ip, "system_hostname", password="not it")
        self.assertEqual(run.rc, 1, run.describe())
        self.assertIn("error 0x80090009", run.stderr)
        self.assertNotIn("not it", run.stdout + run.stderr)

    def test_4_set_and_apply_reaches_the_device_state(self):
        for name, (mac, ip, model, klass, access, ftp_port, kind) in DEVICES.items():
            with self.subTest(device=name):
                mark = self.cam.mark()
                new_name = f"{name}-renamed"
                self.ok("param", "set", ip, f"system_hostname={new_name}", "ddns_hostname=cam.example",
                        "--apply")
                dev = self.journal_mac(mac)
                entries = self.cam.wait_journal(
                    lambda es: any(e.get("event") == "legacy_config" and e.get("device") == dev
                                   for e in es[mark:]))
                applied = [e for e in entries[mark:] if e.get("event") == "legacy_config"
                           and e.get("device") == dev]
                self.assertTrue(applied, entries[mark:])
                self.assertEqual(applied[-1]["changed"].get("system_hostname"), new_name)
                self.assertEqual(applied[-1]["changed"].get("ddns_hostname"), "cam.example")
                if kind == 2:
                    # Kind 2 restarts after an update.
                    booted = self.cam.wait_journal(lambda es: any(
                        e.get("event") == "reboot" and e.get("device") == dev for e in es[mark:]))
                    self.assertTrue(any(e.get("event") == "reboot" and e.get("device") == dev
                                        for e in booted[mark:]))
                self.wait_value(ip, "system_hostname", new_name)

    def test_5_time_commands_of_each_kind(self):
        for name, (mac, ip, model, klass, access, ftp_port, kind) in DEVICES.items():
            with self.subTest(device=name):
                mark = self.cam.mark()
                self.ok("time", ip, "2026/12/13", "01:02:03")
                sent = self.requests(mark, ip)
                if kind in (1, 2):
                    q = [dict(parse_qsl(e.get("query") or "")) for e in sent if e["path"] == "/cgi-bin/admin/setparam.cgi"]
                    self.assertTrue(any(x.get("system_date") == "2026/12/13" and
                                        x.get("system_updateinterval") == "0" for x in q), sent)
                else:
                    posts = [dict(parse_qsl(e.get("body") or "")) for e in sent
                             if e["path"] == "/setup/system.cgi" and e["method"] == "POST"]
                    self.assertIn({"method": "manu", "date": "2026/12/13", "time": "01:02:03"}, posts)

    def test_6_password_then_reboot(self):
        for name, (mac, ip, model, klass, access, ftp_port, kind) in DEVICES.items():
            with self.subTest(device=name):
                new = f"pw-{kind}-new"
                self.ok("passwd", ip, new)
                self.ok("param", "get", ip, "system_hostname", password=new)
                self.assertEqual(self.snav("param", "get", ip, "system_hostname").rc, 1)
                mark = self.cam.mark()
                self.ok("reboot", ip, password=new)
                dev = self.journal_mac(mac)
                booted = self.cam.wait_journal(lambda es: any(
                    e.get("event") == "reboot" and e.get("device") == dev for e in es[mark:]))
                self.assertTrue(any(e.get("event") == "reboot" and e.get("device") == dev for e in booted[mark:]))
                paths = [e["path"] for e in self.requests(mark, ip)]
                expect = {1: "/cgi-bin/admin/setparam.cgi", 2: "/cgi-bin/admin/setparam.cgi",
                          3: "/setup/reset.cgi", 4: "/cgi-bin/reset.cgi"}[kind]
                self.assertIn(expect, paths)
                self.wait_value(ip, "network_ipaddress", ip, password=new)
                # Back to the shared password for the other tests.
                self.ok("passwd", ip, PASSWORD, password=new)


if __name__ == "__main__":
    unittest.main()
