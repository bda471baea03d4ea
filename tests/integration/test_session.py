"""The device session from snav: connect and prompts, setup and apply, restore,
status pages, the PPPoE and wireless tests, against camsim in the lab.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_session.py
"""

import os
import sys
import time
import unittest
from urllib.parse import parse_qsl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

MODEL = "ORNX-QD1"  # an HTTP-API camera with RTSP, mobile view and the Morrow DDNS names

# The reboot waits keep their lengths in the program; the lab makes them short
# through snav's injectable clock.
FAST = {"SNAV_CLOCK_SCALE": "50"}


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


def snav(*args, password=None, env=None, timeout=180):
    extra = ["--password", password] if password is not None else []
    prefix = ["env", *[f"{k}={v}" for k, v in (env or {}).items()]] if env else []
    cmd = [*prefix, str(labkit.require_snav()), *[str(a) for a in args], *extra]
    return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=timeout))


def dev(mac, ip, password="pw", **fields):
    fields.setdefault("reboot_seconds", 1)
    fields.setdefault("reboot_delay_ms", 200)
    return labkit.device(mac, ip, MODEL, password=password, **fields)


class SessionBase(unittest.TestCase):
    DEVICES = []

    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.Camsim(cls.DEVICES)
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()

    def ok(self, *args, **kw):
        run = snav(*args, **kw)
        self.assertEqual(run.rc, 0, run.describe())
        return run

    def http(self, mark, ip=None):
        return [e for e in self.cam.since(mark)
                if e.get("event") == "http" and (ip is None or e.get("ip") == ip)]


class Connect(SessionBase):
    DEVICES = [
        dev("00-02-D1-00-61-01", "192.168.0.161", password="right"),
        dev("00-02-D1-00-61-02", "192.168.0.162", password="right", auth_refusals=1),
    ]

    def test_prompts_follow_the_passwords_given(self):
        ip = "192.168.0.161"
        cases = [
            ("right at once", ["--password", "right"], 0, 0),
            ("one wrong then right", ["--password", "no", "--answer-password", "right"], 0, 1),
            ("three prompts, all wrong", ["--password", "a", "--answer-password", "b", "--answer-password", "c",
                                          "--answer-password", "d", "--answer-password", "right"], 1, 3),
        ]
        for name, extra, rc, prompts in cases:
            with self.subTest(name):
                run = snav("--json", "info", ip, *extra)
                self.assertEqual(run.rc, rc, run.describe())
                self.assertEqual(run.stderr.count("trying the next one given"), prompts, run.describe())
                if rc == 0:
                    self.assertEqual(run.json()["network"]["address"], ip)
                else:
                    self.assertIn("Authentication error", run.stderr)
                    self.assertIn("error 0x80006003", run.stderr)
                    # --json: the failure as a document too.
                    self.assertEqual(run.json(), {"error": {"code": 0x80006003, "hex": "0x80006003"},
                                                  "message": run.stderr.strip().splitlines()[-1].split(": ", 1)[1]})
        # Without a terminal (setsid: no controlling one) and without answers,
        # a refused password is said to be refused, and nothing is asked.
        for args in (["info", ip], ["--json", "status", ip]):
            with self.subTest(args=args):
                cmd = ["setsid", "--wait", str(labkit.require_snav()), *args, "--password", "pw-not-this"]
                run = labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=120))
                self.assertEqual(run.rc, 1, run.describe())
                self.assertIn("error 0x80090009: the device at 192.168.0.161:80 refused the password", run.stderr)
                self.assertNotIn("given up", run.stderr)
                self.assertNotIn("pw-not-this", run.stdout + run.stderr)
                if "--json" in args:
                    self.assertEqual(run.json()["error"], {"code": 0x80090009, "hex": "0x80090009"})

    def test_a_device_that_refuses_the_first_right_password(self):
        run = snav("--json", "info", "192.168.0.162", "--answer-password", "right", password="right")
        self.assertEqual(run.rc, 0, run.describe())
        self.assertEqual(run.stderr.count("trying the next one given"), 1)

    def test_info_reports_secrets_only_as_set(self):
        run = self.ok("--json", "info", "00-02-D1-00-61-01", password="right")
        doc = run.json()
        self.assertEqual(doc["mac"], "00-02-D1-00-61-01")
        self.assertEqual(doc["system"]["password"], "set")
        self.assertNotIn("right", run.stdout)


class Setup(SessionBase):
    DEVICES = [
        dev("00-02-D1-00-62-01", "192.168.0.171", password="old-pw", params={"system_hostname": "before"}),
        dev("00-02-D1-00-62-02", "192.168.0.172", password="pw", reboot_never_returns=True),
        dev("00-02-D1-00-62-03", "192.168.0.173", password="pw", dhcp_address="192.168.0.183"),
    ]

    def test_full_setup_lands_in_one_post_then_time_password_and_view(self):
        ip, new_ip = "192.168.0.171", "192.168.0.181"
        mark = self.cam.mark()
        run = self.ok("setup", ip, "--hostname", "lobby-cam", "--new-password", "new-pw", "--time", "sync",
                      "--ip", new_ip, "--netmask", "255.255.255.0", "--gateway", "192.168.0.1",
                      "--dns1", "192.168.0.1", "--rtsp-port", "8554", "--rtp-video-port", "6000",
                      "--rtp-audio-port", "6002", "--upnp-forwarding", "on",
                      "--ddns-host", "lobby", "--ddns-email", "me@example.com", "--ddns-key", "k3y",
                      "--mobile-view", "on", password="old-pw", env=FAST)
        for step in ("sending the settings", "waiting for the device to restart", "reconnecting",
                     "setting the time", "changing the password", "setting the mobile view"):
            self.assertIn(f"apply: {step}", run.stdout)
        self.assertIn(f"the device is at {new_ip}:80", run.stdout)

        entries = self.http(mark)
        posts = [e for e in entries if e["method"] == "POST" and e["path"] == "/cgi-bin/admin/setparam.cgi"
                 and e["status"] == 200]
        self.assertEqual(len(posts), 1, posts)
        sent = dict(parse_qsl(posts[0]["body"]))
        expected = {"system_hostname": "lobby-cam", "network_ipaddress": new_ip, "network_rtsp_port": "8554",
                    "network_rtp_videoport": "6000", "network_rtp_audioport": "6002",
                    "upnpportforwarding_enable": "1", "system_reset": "1"}
        for name, value in expected.items():
            self.assertEqual(sent.get(name), value, name)
        self.assertNotIn("new-pw", posts[0]["body"], "the password is not a parameter")

        # After the restart, at the new address: time, then password, then the view.
        after = [e for e in entries[entries.index(posts[0]) + 1:] if e["status"] == 200 and e["ip"] == new_ip]
        def first(pred):
            return next((i for i, e in enumerate(after) if pred(e)), None)
        def query(e):
            return dict(parse_qsl(e.get("query") or e.get("body") or ""))
        t = first(lambda e: "system_date" in query(e) or "system_time" in query(e))
        p = first(lambda e: "security_user_i0_pass" in query(e))
        v = first(lambda e: "videoin_c0_s0_resolution" in query(e))
        self.assertIsNotNone(t, after)
        self.assertIsNotNone(p, after)
        self.assertIsNotNone(v, after)
        self.assertLess(t, p)
        self.assertLess(p, v)
        self.assertEqual(query(after[v])["videoin_c0_s0_resolution"], "176x144")

        doc = self.ok("--json", "info", "00-02-D1-00-62-01", password="new-pw").json()
        self.assertEqual(doc["device"], f"{new_ip}:80")
        self.assertEqual(doc["system"]["hostname"], "lobby-cam")
        self.assertEqual(doc["network"]["address"], new_ip)
        self.assertIs(doc["network"]["dhcp"], False)
        self.assertEqual((doc["ports"]["rtsp"], doc["ports"]["rtp_video"], doc["ports"]["rtp_audio"]),
                         (8554, 6000, 6002))
        self.assertIs(doc["upnp_forwarding"]["enabled"], True)
        self.assertIs(doc["ddns"]["enabled"], True)
        self.assertEqual(doc["ddns"]["host"], "lobby.haven77.net")
        self.assertEqual(doc["ddns"]["user"], "me@example.com")
        self.assertEqual(doc["ddns"]["key"], "set")
        self.assertIs(doc["mobile_view"]["on"], True)
        self.assertEqual(snav("info", new_ip, password="old-pw").rc, 1, "the old password is gone")

    def test_dhcp_device_is_found_again_by_mac_at_its_new_address(self):
        run = self.ok("setup", "192.168.0.173", "--dhcp", "--hostname", "dhcp-cam", password="pw", env=FAST)
        self.assertIn("the device is at 192.168.0.183:80", run.stdout)
        doc = self.ok("--json", "info", "00-02-D1-00-62-03", password="pw").json()
        self.assertIs(doc["network"]["dhcp"], True)
        self.assertEqual(doc["system"]["hostname"], "dhcp-cam")

    def test_a_device_that_never_returns_fails_the_apply(self):
        run = snav("setup", "192.168.0.172", "--hostname", "gone", password="pw", env=FAST)
        self.assertEqual(run.rc, 1, run.describe())
        self.assertIn("error 0xFFFFFFFF: Applying settings to the device failed!", run.stderr)
        self.assertIn("apply: waiting for the device to restart", run.stdout)
        self.assertNotIn("apply: reconnecting", run.stdout)

    def test_bad_values_are_refused_before_connecting(self):
        mark = self.cam.mark()
        cases = [
            ["--hostname", "a<b"],
            ["--new-password", "has space"],
            ["--ip", "192.168.0.300", "--netmask", "255.255.255.0", "--gateway", "192.168.0.1"],
            ["--ip", "192.168.0.50"],
            ["--time", "manual", "--date", "2026/02/30", "--clock", "10:00:00"],
            ["--time", "manual", "--date", "2026/02/03", "--clock", "25:00:00"],
            ["--pppoe-user", "me", "--pppoe-pass", "p w"],
            ["--ddns-host", "x", "--ddns-email", "not-an-email", "--ddns-key", "k"],
            ["--upnp-forwarding", "maybe"],
            ["--dhcp", "--pppoe-user", "a", "--pppoe-pass", "b"],
            ["--ip", "192.168.0.77", "--netmask", "255.255.255.0", "--gateway", "10.0.0.1"],
            ["--http-port", "81"],
            ["--rtp-audio-port", "5003"],
        ]
        for extra in cases:
            with self.subTest(extra=extra):
                run = snav("setup", "192.168.0.171", *extra, password="x")
                self.assertEqual(run.rc, 2, run.describe())
                if "10.0.0.1" in extra:
                    self.assertIn("Invalid Default Gateway: The default gateway is outside the subnet", run.stderr)
        # --json: a usage error is a document too, with the code of a failure without one of its own.
        run = snav("--json", "setup", "192.168.0.171", "--http-port", "81", password="x")
        self.assertEqual(run.rc, 2, run.describe())
        self.assertEqual(run.json(), {"error": {"code": 0xFFFFFFFF, "hex": "0xFFFFFFFF"},
                                      "message": "snav setup: --http-port: Invalid UPnP HTTP Port: "
                                                 "The UPnP HTTP port number must be 80 or within 1025 ~ 65535"})
        self.assertEqual(self.http(mark), [], "nothing reached the device")


class Legacy(SessionBase):
    DEVICES = [
        labkit.device("00-02-D1-00-67-01", "192.168.0.231", "CV7100", generation="legacy", legacy_class=7,
                      legacy_access="configfile", password="pw", params={"system_hostname": "old7"},
                      reboot_seconds=1, reboot_delay_ms=200),
        labkit.device("00-02-D1-00-67-02", "192.168.0.232", "CV3100", generation="legacy", legacy_class=3,
                      legacy_access="ftp", ftp_port=2121, password="pw", params={"system_hostname": "old3"},
                      reboot_seconds=1, reboot_delay_ms=200),
    ]

    def test_legacy_devices_load_and_apply_through_the_same_model(self):
        for ip, old in (("192.168.0.231", "old7"), ("192.168.0.232", "old3")):
            with self.subTest(ip=ip):
                doc = self.ok("--json", "info", ip, password="pw").json()
                self.assertIs(doc["identity"]["http_api"], False)
                self.assertEqual(doc["system"]["hostname"], old)
                self.assertEqual(doc["system"]["password_limit"], 14)
                self.assertEqual(doc["network"]["address"], ip)
                self.ok("setup", ip, "--hostname", f"new-{old}", "--time", "keep", password="pw", env=FAST)
                doc = self.ok("--json", "info", ip, password="pw").json()
                self.assertEqual(doc["system"]["hostname"], f"new-{old}")


class Restore(SessionBase):
    DEVICES = [dev("00-02-D1-00-63-01", "192.168.0.191", password="pw",
                   params={"system_hostname": "custom"})]

    def test_restore_waits_for_the_device(self):
        mark = self.cam.mark()
        run = self.ok("restore", "192.168.0.191", password="pw", env=FAST)
        self.assertIn("the device is back at", run.stdout)
        reboots = [e for e in self.cam.since(mark) if e.get("event") == "reboot"]
        self.assertTrue(any(e.get("kind") == "restore" for e in reboots), reboots)


class StatusPages(SessionBase):
    DEVICES = [
        dev("00-02-D1-00-64-01", "192.168.0.201", status_pages={
            "ddnsupdate": ["03", "00"], "upnppf": ["02"], "net_conn_type": ["03", "03", "01"], "pppoe": ["02"]}),
        dev("00-02-D1-00-64-02", "192.168.0.202", status_pages={
            "ddnsupdate": ["03"], "upnppf": None, "net_conn_type": ["07"], "pppoe": None}),
        dev("00-02-D1-00-64-03", "192.168.0.203", status_pages={
            "ddnsupdate": None, "upnppf": ["00"], "net_conn_type": ["00"], "pppoe": ["03", "00"]}),
        dev("00-02-D1-00-64-04", "192.168.0.204", status_pages={
            "ddnsupdate": ["01"], "upnppf": ["03"], "net_conn_type": ["00"], "pppoe": ["09"]}),
    ]

    def test_every_code_maps_to_its_status(self):
        # ip -> (ddns ok, ddns status), (pf ok, pf status), (connected, status), (pppoe state)
        cases = {
            "192.168.0.201": ((True, "0x00000000"), (False, "0x80006016"), (False, "0x00000000"), 2),
            "192.168.0.202": ((False, "0x80006012"), (False, "0x80006019"), (True, "0xFFFFFFFF"), 4),
            "192.168.0.203": ((False, "0x80006014"), (True, "0x00000000"), (True, "0x00000000"), 0),
            "192.168.0.204": ((False, "0x80006010"), (False, "0x80006017"), (True, "0x00000000"), 3),
        }
        for ip, (ddns, pf, conn, pppoe) in cases.items():
            with self.subTest(ip=ip):
                mark = self.cam.mark()
                doc = self.ok("--json", "status", ip, password="pw", env=FAST).json()
                # Flags are JSON booleans, not 0/1.
                self.assertEqual([type(doc[k][f]) for k, f in (("ddns", "ok"), ("port_forwarding", "ok"),
                                                               ("connection", "connected"))], [bool] * 3)
                self.assertEqual((doc["ddns"]["ok"], doc["ddns"]["status"]), ddns)
                self.assertEqual((doc["port_forwarding"]["ok"], doc["port_forwarding"]["status"]), pf)
                self.assertEqual((doc["connection"]["connected"], doc["connection"]["status"]), conn)
                self.assertEqual(doc["pppoe"]["state"], pppoe)
                if ip == "192.168.0.202":
                    reads = [e for e in self.http(mark, ip) if e["path"].endswith("ddnsupdate_stat.cgi")]
                    self.assertEqual(len(reads), 4, "a status stuck at 03 is reread three times")
                if ip == "192.168.0.203":
                    reads = [e for e in self.http(mark, ip) if e["path"].endswith("ddnsupdate_stat.cgi")]
                    self.assertEqual(len(reads), 1, "a missing page is not retried")


class PppoeTest(SessionBase):
    CODES = ["00", "01", "02", "03", "04"]
    DEVICES = [dev(f"00-02-D1-00-65-0{i}", f"192.168.0.21{i}", pppoe_test=["05", code],
                   params={"network_pppoe_user": "own", "network_pppoe_pass": "own-pw"})
               for i, code in enumerate(CODES)]

    def test_results_and_the_restoring_command(self):
        expected = {"00": 0, "01": 0x8000600C, "02": 0x8000600D, "03": 0x8000600E, "04": 0x8000600F}
        for i, code in enumerate(self.CODES):
            ip = f"192.168.0.21{i}"
            with self.subTest(code=code):
                mark = self.cam.mark()
                run = snav("--json", "test-pppoe", ip, "me@isp", "a&b=c", password="pw", env=FAST)
                self.assertEqual(run.rc, 0 if code == "00" else 1, run.describe())
                doc = run.json()
                self.assertEqual(int(doc["status"], 16), expected[code])
                self.assertIs(doc["success"], code == "00")
                sets = [dict(parse_qsl(e.get("query") or "")) for e in self.http(mark, ip)
                        if e["path"] == "/cgi-bin/admin/setparam.cgi"]
                self.assertEqual(sets[0], {"network_type": "pppoe", "network_pppoe_user": "me@isp",
                                           "network_pppoe_pass": "a&b=c"}, "the account cannot add parameters")
                self.assertEqual(sets[-1], {"network_type": "lan", "network_pppoe_user": "own",
                                            "network_pppoe_pass": "own-pw"}, "always restored, in its own names")
        doc = self.ok("--json", "info", "192.168.0.211", password="pw").json()
        self.assertEqual(doc["network"]["type"], "lan")


class Wireless(SessionBase):
    SURVEY = [
        "01  0 HomeNet                          07 00:11:22:33:44:55 06 22 80",
        "02  1 Cafe                             04 00:11:22:33:44:66 11 40 35",
        "03  9 Broken                           06 00:11:22:33:44:77 01 00 10",
    ]
    DEVICES = [
        dev("00-02-D1-00-66-01", "192.168.0.221", wireless={"wireless_domain": "E"}, site_survey=SURVEY,
            wlconn={"pending": 2, "code": "00", "detail": "OK", "auth": "Shared", "keyindex": "2"}),
        dev("00-02-D1-00-66-02", "192.168.0.222", wireless=True,
            wlan_channels="wlan_beginchannel=5\nwlan_endchannel=13\n",
            wlconn={"pending": 1, "code": "01", "detail": "FAIL"}),
        dev("00-02-D1-00-66-03", "192.168.0.223"),
    ]

    def test_survey_and_channels(self):
        doc = self.ok("--json", "survey", "192.168.0.221", password="pw").json()
        self.assertEqual([(n["ssid"], n["mode"], n["channel"], n["security"]) for n in doc["networks"]],
                         [("HomeNet", "Infrastructure", 6, "22"), ("Cafe", "Ad-Hoc", 11, "40")])
        self.assertEqual(self.ok("--json", "channels", "192.168.0.221", password="pw").json(),
                         {"first": 1, "last": 13})
        self.assertEqual(self.ok("--json", "channels", "192.168.0.222", password="pw").json(),
                         {"first": 5, "last": 13})
        table = self.ok("survey", "192.168.0.221", password="pw").stdout.splitlines()
        self.assertEqual(table[0].split(), ["SSID", "MODE", "CHANNEL", "SECURITY", "ALGORITHM", "SIGNAL"])
        self.assertEqual(table[2].split()[:4], ["Cafe", "Ad-Hoc", "11", "WEP"])
        run = snav("survey", "192.168.0.223", password="pw")
        self.assertEqual(run.rc, 1)
        self.assertIn("error 0x8000600A", run.stderr)

    def test_connection_test_learns_the_authentication(self):
        ip = "192.168.0.221"
        mark = self.cam.mark()
        run = self.ok("--json", "test-wireless", ip, "--wifi-ssid", "Cafe 5G", "--wifi-security", "wep",
                      "--wifi-key-format", "ascii", "--wifi-key-length", "64", "--wifi-key", "abcde",
                      "--wifi-auth", "open", password="pw", env=FAST)
        doc = run.json()
        self.assertEqual((doc["connected"], doc["auth"], doc["default_key"]), (True, "shared", 2))
        starts = [e for e in self.cam.since(mark) if e.get("event") == "wlconn_test" and e.get("phase") == "start"]
        self.assertEqual(len(starts), 1)
        fields = starts[0]["fields"]
        self.assertEqual(fields["EZ_SSID"], '"Cafe 5G"')
        self.assertEqual(fields["EZ_Key"], "6162636465")
        self.assertEqual(fields["EZ_Encrypt"], "40")
        self.assertEqual(fields["EZ_RemoteIP"], labkit.PC_A)

        failed = snav("test-wireless", "192.168.0.222", "--wifi-ssid", "lab", "--wifi-security", "none",
                      password="pw", env=FAST)
        self.assertEqual(failed.rc, 1, failed.describe())

    def test_setup_applies_what_the_test_learned(self):
        ip = "192.168.0.221"
        mark = self.cam.mark()
        self.ok("setup", ip, "--wifi-ssid", "HomeNet", "--wifi-security", "wep", "--wifi-key-format", "hex",
                "--wifi-key-length", "64", "--wifi-key", "0123456789", "--wifi-auth", "open", "--wifi-test",
                password="pw", env=FAST)
        posts = [e for e in self.http(mark, ip) if e["method"] == "POST" and e["status"] == 200
                 and e["path"] == "/cgi-bin/admin/setparam.cgi"]
        self.assertEqual(len(posts), 1)
        sent = dict(parse_qsl(posts[0]["body"]))
        self.assertEqual(sent.get("wireless_ssid"), "HomeNet")
        self.assertEqual(sent.get("wireless_authmode"), "Shared", "learned from the test")
        self.assertEqual(sent.get("wireless_keyselect"), "2")


if __name__ == "__main__":
    unittest.main()
