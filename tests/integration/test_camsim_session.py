"""camsim's device session side (status pages, live tests, reboots) checked
from snav-pc with a minimal HTTP client; no snav needed."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
from labkit import device, mac_hex  # noqa: E402

sys.path.insert(0, str(labkit.REPO / "tools" / "camsim"))
from camsim.scenario import ScenarioError, device_from_dict  # noqa: E402

ADMIN = "/cgi-bin/admin/"
GETPARAM = ADMIN + "getparam.cgi"
SETPARAM = ADMIN + "setparam.cgi"

# (mac, ip, password); addresses above the router's DHCP pool.
STATUS = ("00-02-D1-31-00-01", "192.168.0.241", "Status-241")
PPPOE = ("00-02-D1-31-00-02", "192.168.0.242", "Pppoe-242")
WIFI = ("00-02-D1-31-00-03", "192.168.0.243", "")
GENERAL = ("00-02-D1-31-00-04", "192.168.0.244", "")
Z8 = ("00-02-D1-31-00-05", "10.20.31.5", "")
LEGACY = ("00-02-D1-31-00-06", "192.168.0.246", "Legacy-246")
ACCOUNT = {"user": "alice@isp", "pass": "Right-Pass"}

PAGE_DEVICES = [
    device(STATUS[0], STATUS[1], "ORNX-QD301", password=STATUS[2],
           status_pages={"ddnsupdate": ["03", "03", "00"], "upnppf": None, "pppoe": "01",
                         "net_conn_type": ["03", "weird reply"]}),
    device(PPPOE[0], PPPOE[1], "ORNX-QD302", password=PPPOE[2], pppoe_account=ACCOUNT,
           pppoe_pending=2),
    device(WIFI[0], WIFI[1], "ORNX-QD303", auth="digest",
           wireless={"wireless_ssid": "lab net", "wireless_encrypt": "1"},
           site_survey=["SSID=lab net,CH=6", "SSID=other,CH=11"],
           wlan_channels="wlan_beginchannel=1\nwlan_endchannel=13\n",
           wlconn={"pending": 3, "auth": "SHARED", "keyindex": "3", "code": ["00", "01"],
                   "detail": ["OK", "Failed"]}),
    device(GENERAL[0], GENERAL[1], "ORNX-QD304", ddns_family="general"),
    device(Z8[0], Z8[1], "ORNX-QD305", segment="b", ddns_family="z8", reply_style="spaced"),
    device(LEGACY[0], LEGACY[1], "CV7100", generation="legacy", legacy_class=7,
           password=LEGACY[2], pppoe_test=["05", "04"]),
]


def setUpModule():
    labkit.use_lab()


def req(dev, path, query="", **extra):
    r = {"ip": dev[1], "path": path, "query": query, "user": "root", "password": dev[2]}
    r.update(extra)
    return r


def final(result):
    x = result["exchanges"][-1]
    return x["status"], x["body"]


def events(entries, name, mac):
    return [e for e in entries if e.get("event") == name and e.get("device") == mac_hex(mac)]


class Pages(unittest.TestCase):
    """Status pages and live tests; each test uses its own device."""

    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, PAGE_DEVICES)

    def test_status_pages_follow_their_scripts(self):
        # (page, statuses and bodies of consecutive reads)
        cases = [
            ("ddnsupdate_stat.cgi", [(200, "'03'\r\n")] * 2 + [(200, "'00'\r\n")] * 2),
            ("upnppf_stat.cgi", [(404, None)]),
            ("pppoe_stat.cgi", [(200, "'01'\r\n")] * 2),
            ("net_conn_type.cgi", [(200, "'03'\r\n"), (200, "weird reply"), (200, "weird reply")]),
        ]
        for page, expected in cases:
            with self.subTest(page):
                results = labkit.http(*(req(STATUS, ADMIN + page) for _ in expected))
                got = [(s, b if w is not None else None)
                       for (s, b), (_, w) in zip(map(final, results), expected)]
                self.assertEqual(got, expected)
        with self.subTest("defaults of another device"):
            (r,) = labkit.http(req(PPPOE, ADMIN + "ddnsupdate_stat.cgi"))
            self.assertEqual(final(r), (200, "'00'\r\n"))

    def pppoe_test(self, dev, setquery):
        """The client's sequence: candidate account, stop, start, results until not 05."""
        results = labkit.http(req(dev, SETPARAM, "?" + setquery), req(dev, ADMIN + "pppoe_test_stop.cgi"),
                              req(dev, ADMIN + "pppoe_test_start.cgi"),
                              *(req(dev, ADMIN + "pppoe_test_getresult.cgi") for _ in range(3)))
        self.assertTrue(all(final(r)[0] == 200 for r in results), results)
        return [final(r)[1][1:3] for r in results[3:]]

    def test_pppoe_test_decides_by_account(self):
        mac = PPPOE[0]
        mark = self.cam.mark()
        # (case, setparam query, result codes of three reads)
        cases = [
            ("wrong password", "network_type=pppoe&network_pppoe_user=alice@isp"
             "&network_pppoe_pass=Wrong", ["05", "05", "02"]),
            ("right account", "network_type=pppoe&network_pppoe_user=alice@isp"
             "&network_pppoe_pass=Right-Pass", ["05", "05", "00"]),
            ("older names", "network_type=1&network_pppoeuser=alice@isp"
             "&network_pppoepass=Right-Pass", ["05", "05", "00"]),
            ("other user", "network_type=pppoe&network_pppoe_user=bob"
             "&network_pppoe_pass=Right-Pass", ["05", "05", "02"]),
        ]
        for name, query, codes in cases:
            with self.subTest(name):
                self.assertEqual(self.pppoe_test(PPPOE, query), codes)
        entries = self.cam.wait_journal(
            lambda j: len(events(j[mark:], "pppoe_test", mac)) >= 5 * len(cases))
        starts = [(e["user"], e["password"]) for e in events(entries[mark:], "pppoe_test", mac)
                  if e["phase"] == "start"]
        self.assertEqual(starts, [("alice@isp", "Wrong"), ("alice@isp", "Right-Pass"),
                                  ("alice@isp", "Right-Pass"), ("bob", "Right-Pass")])
        sets = [e["set"] for e in entries[mark:] if e.get("event") == "http"
                and e["path"] == SETPARAM and e["device"] == mac_hex(mac)]
        self.assertEqual(sets[2], [["network_type", "pppoe"], ["network_pppoe_user", "alice@isp"],
                                   ["network_pppoe_pass", "Right-Pass"]])

        with self.subTest("the restoring command"):
            (r,) = labkit.http(req(PPPOE, SETPARAM, "?network_type=0&network_pppoeuser="
                                   "&network_pppoepass="))
            self.assertEqual(final(r)[0], 200)
            (r,) = labkit.http(req(PPPOE, GETPARAM, "?network_type&network_pppoe_user"))
            self.assertEqual(final(r)[1], "network_type='lan'\r\nnetwork_pppoe_user=''\r\n")

        with self.subTest("scripted codes on a legacy device"):
            self.assertEqual(self.pppoe_test(LEGACY, "network_type=1&network_pppoeuser=x"
                                             "&network_pppoepass=y"), ["05", "04", "04"])

    def test_wireless_pages_and_connection_test(self):
        mac = WIFI[0]
        # Sent as the client does: raw line feeds, quotes and blanks in the request line.
        command = ('EZ_SSID="lab \\"net\\""\nEZ_NetworkType=Infra\nEZ_Channel=6\n'
                   'EZ_Encrypt=1\nEZ_Key=6162636465\nEZ_RemoteIP=192.168.0.10')
        mark = self.cam.mark()
        results = labkit.http(
            req(WIFI, GETPARAM, "?wireless_ssid"), req(WIFI, GETPARAM, "?capability_network_wireless"),
            req(WIFI, ADMIN + "sitesurvey.cgi"), req(WIFI, ADMIN + "wlan_ch.cgi"),
            req(PPPOE, ADMIN + "sitesurvey.cgi"), req(PPPOE, ADMIN + "wlan_ch.cgi"),
            req(WIFI, ADMIN + "wlconn_test_start.cgi", "?" + command),
            *(req(WIFI, ADMIN + "wlconn_test_getresult.cgi") for _ in range(4)))
        got = [final(r) for r in results]
        self.assertEqual(got[:6], [
            (200, "wireless_ssid='lab net'\r\n"), (200, "capability_network_wireless='1'\r\n"),
            (200, "SSID=lab net,CH=6\nSSID=other,CH=11\n"),
            (200, "wlan_beginchannel=1\nwlan_endchannel=13\n"), (404, got[4][1]), (404, got[5][1])])
        self.assertEqual(got[6][0], 200)
        self.assertEqual([b for _, b in got[7:]], ["'02'\r\n"] * 3 + ["'00 OK\nSHARED 3\n"])
        # The client reads four words from the second character on.
        self.assertEqual(got[-1][1][1:].split(), ["00", "OK", "SHARED", "3"])

        # The same command as a POST body (a long command); the second test
        # takes the next code of the sequence.
        results = labkit.http(req(WIFI, ADMIN + "wlconn_test_start.cgi", "?" + command, method="POST"),
                              *(req(WIFI, ADMIN + "wlconn_test_getresult.cgi") for _ in range(4)))
        self.assertEqual(final(results[0])[0], 200)
        self.assertEqual([final(r)[1] for r in results[1:]], ["'02'\r\n"] * 3 + ["'01 Failed\nSHARED 3\n"])
        entries = self.cam.wait_journal(lambda j: len(events(j[mark:], "wlconn_test", mac)) >= 2)
        starts = events(entries[mark:], "wlconn_test", mac)
        self.assertEqual([e["fields"] for e in starts], [{
            "EZ_SSID": '"lab \\"net\\""', "EZ_NetworkType": "Infra", "EZ_Channel": "6",
            "EZ_Encrypt": "1", "EZ_Key": "6162636465", "EZ_RemoteIP": "192.168.0.10"}] * 2)

    def test_view_commands_and_ddns_families(self):
        # (device, request, expected final body)
        cases = [
            (WIFI, req(WIFI, SETPARAM, "?videoin_c0_s0_resolution=176x144&videoin_c0_s0_codectype=mpeg4"
                       "&audioin_c0_s0_codectype=GAMR&audioin_c0_s0_gamr_bitrate=12200"), None),
            (WIFI, req(WIFI, GETPARAM, "?video_resolution"), "video_resolution='176x144'\r\n"),
            (WIFI, req(WIFI, SETPARAM, "?video.resolution=640x480&system.viewmode=0"), None),
            (WIFI, req(WIFI, SETPARAM, "?videoin_c0_s1_resolution=176x144&system.viewmode=1"), None),
            (WIFI, req(WIFI, GETPARAM, "?video_resolution&videoin_c0_s1_resolution&system_viewmode"),
             "system_viewmode='1'\r\nvideo_resolution='640x480'\r\n"
             "videoin_c0_s1_resolution='176x144'\r\n"),
            (GENERAL, req(GENERAL, GETPARAM, "?system_info_firmwareversion"),
             "system_info_firmwareversion='FD3131-ORNX-0100'\r\n"),
            (GENERAL, req(GENERAL, SETPARAM, "?ddns_enable=1&ddns_1_customenable=0&ddns_provider=5"
                          "&ddns_hostname=cam.haven77.net&ddns_usernameemail=me"), None),
            (GENERAL, req(GENERAL, GETPARAM, "?ddns_1_hostname&ddns_1_usernameemail&ddns_enable"),
             "ddns_enable='1'\r\nddns_1_hostname='cam.haven77.net'\r\n"
             "ddns_1_usernameemail='me'\r\n"),
            (Z8, req(Z8, GETPARAM, "?system.info.firmwareversion&ddns.ornx.customserver"),
             "system.info.firmwareversion = FD6131-ORNX-0100\r\nddns.ornx.customserver = 0\r\n"),
            (WIFI, req(WIFI, GETPARAM, "?ddns_provider&ddns_Norix_hostname"),
             "ddns_provider='Haven77'\r\nddns_Norix_hostname=''\r\n"),
        ]
        results = labkit.http(*(c[1] for c in cases))
        for (dev, r, body), result in zip(cases, results):
            with self.subTest(ip=dev[1], query=r["query"]):
                status, got = final(result)
                self.assertEqual(status, 200)
                if body is not None:
                    self.assertEqual(got, body)


# ----------------------------------------------------------------- reboots

DHCP = ("00-02-D1-31-00-11", "192.168.0.251", "")
DHCP_TO = "192.168.0.252"
LOST = ("00-02-D1-31-00-12", "192.168.0.253", "")
PEER = ("00-02-D1-31-00-13", "192.168.0.254", "")   # reboots beside LOST, comes back
SHY = ("00-02-D1-31-00-14", "192.168.0.250", "Shy-Pass-250")
MOVED = ("00-02-D1-31-00-15", "192.168.0.248", "")
MOVED_TO = "192.168.0.249"

REBOOT_DEVICES = [
    device(DHCP[0], DHCP[1], "ORNX-QD311", dhcp_address=DHCP_TO, reboot_seconds=1,
           reboot_delay_ms=0),
    device(LOST[0], LOST[1], "ORNX-QD312", reboot_never_returns=True, reboot_seconds=0,
           reboot_delay_ms=0),
    device(PEER[0], PEER[1], "ORNX-QD313", reboot_seconds=0, reboot_delay_ms=0),
    device(MOVED[0], MOVED[1], "ORNX-QD315", restore_address=MOVED_TO, reboot_seconds=1,
           reboot_delay_ms=0),
    device(SHY[0], SHY[1], "ORNX-QD314", auth="digest", password=SHY[2], auth_refusals=1,
           reboot_seconds=0, reboot_delay_ms=0),
]


def reboots(entries, mac, phase):
    return [e for e in events(entries, "reboot", mac) if e["phase"] == phase]


class Reboots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, REBOOT_DEVICES)

    def test_reboots_that_move_the_device(self):
        # (device, command, kind, address it comes back at)
        cases = [(DHCP, "?network_resetip=1&system_reset=1", "reset", DHCP_TO),
                 (MOVED, "?system_restore=1", "restore", MOVED_TO)]
        mark = self.cam.mark()
        results = labkit.http(*(req(dev, SETPARAM, q, method="POST") for dev, q, _, _ in cases))
        self.assertEqual([final(r)[0] for r in results], [200, 200])
        entries = self.cam.wait_journal(
            lambda j: all(reboots(j[mark:], c[0][0], "up") for c in cases), timeout=20)
        for dev, _, kind, to in cases:
            with self.subTest(kind):
                (up,) = reboots(entries[mark:], dev[0], "up")
                self.assertEqual((up["kind"], up["addresses"]), (kind, [to]))
                (r,) = labkit.http(req((dev[0], to, ""), GETPARAM, "?network_ipaddress"))
                self.assertEqual(final(r), (200, f"network_ipaddress='{to}'\r\n"))
                answers = labkit.probe(labkit.PC_A, mac=dev[0], wait=0.5)
                self.assertTrue(answers)
                self.assertEqual({a["src"] for a in answers}, {to})

    def test_a_device_that_never_returns(self):
        mark = self.cam.mark()
        results = labkit.http(req(LOST, SETPARAM, "?system_reset=1"),
                              req(PEER, SETPARAM, "?system_reset=1"))
        self.assertEqual([final(r)[0] for r in results], [200, 200])
        # The peer rebooted with the same timing; once it is up, LOST would be too.
        entries = self.cam.wait_journal(lambda j: reboots(j[mark:], PEER[0], "up"), timeout=20)
        entries = self.cam.settled_journal()
        (down,) = reboots(entries[mark:], LOST[0], "down")
        self.assertFalse(down["returns"])
        self.assertEqual(reboots(entries[mark:], LOST[0], "up"), [])
        (r,) = labkit.http(req(LOST, "/cgi-bin/sysinfo.cgi", user=None, timeout=1.0))
        self.assertIn("error", r["exchanges"][-1])
        self.assertEqual(labkit.probe(labkit.PC_A, mac=LOST[0], wait=0.5), [])
        self.assertTrue(labkit.probe(labkit.PC_A, mac=PEER[0], wait=0.5))

    def test_right_password_refused_once_per_boot(self):
        q = "?system_hostname"
        # digest: challenge, then the right answer refused; the next try passes
        first, second = labkit.http(req(SHY, GETPARAM, q), req(SHY, GETPARAM, q))
        self.assertEqual([x["status"] for x in first["exchanges"]], [401, 401])
        self.assertEqual([x["status"] for x in second["exchanges"]], [401, 200])
        mark = self.cam.mark()
        labkit.http(req(SHY, SETPARAM, "?system_reset=1"))
        self.cam.wait_journal(lambda j: reboots(j[mark:], SHY[0], "up"), timeout=20)
        again, ok = labkit.http(req(SHY, GETPARAM, q), req(SHY, GETPARAM, q))
        self.assertEqual([x["status"] for x in again["exchanges"]], [401, 401])
        self.assertEqual([x["status"] for x in ok["exchanges"]], [401, 200])
        refused = [e for e in self.cam.journal() if e.get("refused")]
        self.assertEqual(len(refused), 2)


class ScenarioFields(unittest.TestCase):
    def test_session_fields_are_checked(self):
        base = {"mac": "000000000001", "ip": "192.168.0.5", "model": "x"}
        cases = [
            ({"status_pages": {"ddnsupdate": ["03", "00"], "upnppf": None}, "pppoe_test": "00",
              "pppoe_account": {"user": "u", "pass": "p"}, "wireless": True,
              "wlconn": {"pending": 1, "auth": "Open"}, "ddns_family": "z8",
              "reboot_never_returns": True, "dhcp_address": "192.168.0.9",
              "upgrade": {"refuse_login": True, "fail_after_bytes": 10}}, None),
            ({"status_pages": {"nosuch": ["00"]}}, "status page"),
            ({"status_pages": {"pppoe": []}}, "status_pages.pppoe"),
            ({"pppoe_account": {"user": "u"}}, "pppoe_account"),
            ({"wireless": {"system_hostname": "x"}}, "wireless"),
            ({"wlconn": {"delay": 1}}, "wlconn"),
            ({"ddns_family": "other"}, "ddns_family"),
            ({"dhcp_address": "300.1.1.1"}, "dhcp_address"),
            ({"upgrade": {"fail_after_bytes": -1}}, "fail_after_bytes"),
            ({"ftp_files": {"../x": "a"}}, "ftp_files"),
        ]
        for extra, error in cases:
            with self.subTest(extra=extra):
                if error is None:
                    device_from_dict({**base, **extra}, 0)
                else:
                    with self.assertRaisesRegex(ScenarioError, re.escape(error)):
                        device_from_dict({**base, **extra}, 0)


if __name__ == "__main__":
    unittest.main()
