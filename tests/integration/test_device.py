"""snav's device commands against camsim's CGI interface, in the lab.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_device.py
"""

import os
import sys
import time
import unittest
from urllib.parse import parse_qsl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

# name -> (mac, ip, auth, reply style, password)
DEVICES = {
    "basic-quoted": ("00-02-D1-00-99-01", "192.168.0.201", "basic", "quoted", "pw-basic"),
    "digest-spaced": ("00-02-D1-00-99-02", "192.168.0.202", "digest", "spaced", "pw digest"),
    "digest-noqop": ("00-02-D1-00-99-03", "10.20.0.203", "digest-noqop", "quoted", "pw&noqop"),
}
SPARE = ("00-02-D1-00-99-09", "192.168.0.209")  # passwd and reboot change this one


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


class DeviceCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        devices = []
        for name, (mac, ip, auth, style, password) in DEVICES.items():
            devices.append(labkit.device(mac, ip, "ORNX-QD1", segment="b" if ip.startswith("10.") else "a",
                                         auth=auth, reply_style=style, password=password,
                                         params={"system_hostname": name}, reboot_seconds=1,
                                         reboot_delay_ms=200))
        devices.append(labkit.device(SPARE[0], SPARE[1], "ORNX-QD1", password="old", reboot_seconds=1,
                                     reboot_delay_ms=200))
        cls.cam = labkit.Camsim(devices)
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()

    def snav(self, *args, password=None):
        extra = ["--password", password] if password is not None else []
        return labkit.run_snav(*args, *extra, timeout=120)

    def ok(self, *args, password=None):
        run = self.snav(*args, password=password)
        self.assertEqual(run.rc, 0, run.describe())
        return run

    def http_requests(self, mark, ip):
        # camsim journals a request a moment after it has answered it.
        self.cam.settled_journal()
        return [e for e in self.cam.since(mark) if e.get("event") == "http" and e.get("ip") == ip]

    def wait_back(self, ip, password, name, value, timeout=20):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            last = self.snav("--json", "param", "get", ip, name, password=password)
            if last.rc == 0 and (value is None or last.json()["params"].get(name) == value):
                return
            time.sleep(0.3)
        self.fail(f"device never came back with {name}={value}\n{last.describe()}")

    def test_open_and_read_in_every_scheme_and_grammar(self):
        for name, (mac, ip, auth, style, password) in DEVICES.items():
            with self.subTest(device=name):
                doc = self.ok("--json", "open", ip, password=password).json()
                self.assertEqual(doc["model"], "FD7131-ORNX")
                self.assertTrue(doc["kind_name"])
                got = self.ok("--json", "param", "get", ip, "system_hostname", password=password).json()
                self.assertEqual(got, {"params": {"system_hostname": name}})
                # The MAC finds the device by a discovery search.
                by_mac = self.ok("--json", "param", "get", mac, "system_hostname", password=password).json()
                self.assertEqual(by_mac, got)

    def test_failures_carry_status_codes(self):
        mac, ip, *_ , password = DEVICES["digest-spaced"]
        missing = self.snav("param", "get", ip, "no_such_parameter", password=password)
        self.assertEqual(missing.rc, 1, missing.describe())
        self.assertIn("error 0x80090006", missing.stderr)
        mark = self.cam.mark()
        wrong = self.snav("param", "get", ip, "system_hostname", password="not it")
        self.assertEqual(wrong.rc, 1, wrong.describe())
        self.assertRegex(wrong.stderr, r"^error 0x8[0-9A-F]{7}: ")
        self.assertNotIn("not it", wrong.stdout + wrong.stderr)
        statuses = [e["status"] for e in self.http_requests(mark, ip)]
        self.assertIn(401, statuses, wrong.describe())
        self.assertNotIn(200, statuses)
        usage = self.snav("param", "get")
        self.assertEqual(usage.rc, 2)

    def test_apply_sends_every_change_in_one_post_with_the_restart(self):
        for name, (mac, ip, auth, style, password) in DEVICES.items():
            with self.subTest(device=name):
                mark = self.cam.mark()
                new_name = f"{name}-live.sdp"
                self.ok("param", "set", ip, f"network_rtsp_s0_accessname={new_name}",
                        "network_pppoe_user=Hall & Co", "--apply", password=password)
                posts = [e for e in self.http_requests(mark, ip)
                         if e["method"] == "POST" and e["path"] == "/cgi-bin/admin/setparam.cgi"]
                # A Digest device first refuses the Basic attempt; one POST is accepted.
                self.assertEqual([e["status"] for e in posts], [200] if auth == "basic" else [401, 200], posts)
                self.assertEqual(len({e["body"] for e in posts}), 1)
                posts = posts[-1:]
                pairs = dict(parse_qsl(posts[0]["body"]))
                self.assertEqual(pairs.get("network_rtsp_s0_accessname"), new_name)
                self.assertEqual(pairs.get("network_pppoe_user"), "Hall & Co", "an '&' cannot add a parameter")
                self.assertEqual(pairs.get("system_reset"), "1")
                self.assertEqual(posts[0]["auth"], "basic" if auth == "basic" else "digest")
                self.wait_back(ip, password, "network_rtsp_s0_accessname", new_name)

    def test_cgi_password_time_and_reboot(self):
        mac, ip = SPARE
        body = self.ok("cgi", ip, "/cgi-bin/sysinfo.cgi", password="old").stdout
        self.assertIn("Model=", body)

        mark = self.cam.mark()
        self.ok("time", ip, "2026/12/13", "01:02:03", password="old")
        sent = [dict(parse_qsl(e.get("query") or e.get("body") or ""))
                for e in self.http_requests(mark, ip) if "setparam" in e["path"]]
        self.assertTrue(any(s.get("system_date") == "2026/12/13" and s.get("system_time") == "01:02:03"
                            for s in sent), sent)

        self.ok("passwd", ip, "new-secret", password="old")
        self.assertEqual(self.snav("param", "get", ip, "system_hostname", password="old").rc, 1)
        self.ok("param", "get", ip, "system_hostname", password="new-secret")
        with open(self.cam.journal_path) as f:
            self.assertNotIn("Authorization: Basic", f.read())

        mark = self.cam.mark()
        self.ok("reboot", ip, password="new-secret")
        rebooted = self.cam.wait_journal(lambda entries: any(e.get("event") == "reboot" for e in entries[mark:]))
        self.assertTrue(any(e.get("event") == "reboot" for e in rebooted[mark:]))
        self.wait_back(ip, "new-secret", "system_hostname", None)


if __name__ == "__main__":
    unittest.main()
