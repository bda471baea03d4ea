"""camsim's HTTP side checked from snav-pc with a minimal client (no snav needed)."""

import base64
import os
import re
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
from labkit import PC_A, device, mac_hex, ns_run, wire  # noqa: E402

sys.path.insert(0, str(labkit.REPO / "tools" / "camsim"))
from camsim.scenario import ScenarioError, device_from_dict  # noqa: E402

GETPARAM = "/cgi-bin/admin/getparam.cgi"
GETPARAM_CACHE = "/cgi-bin/admin/getparam_cache.cgi"
SETPARAM = "/cgi-bin/admin/setparam.cgi"
SYSINFO = "/cgi-bin/sysinfo.cgi"

# Addresses above the router's DHCP pool (192.168.0.100-199).
BASIC = ("00-02-D1-30-00-01", "192.168.0.201", "Basic-Pass-201")
DIGEST = ("00-02-D1-30-00-02", "192.168.0.202", "Digest-Pass-202")
NOQOP = ("00-02-D1-30-00-03", "10.20.3.3", "")
LONGCH = ("00-02-D1-30-00-04", "192.168.0.204", "Long-Pass-204")
HUGE = ("00-02-D1-30-00-11", "192.168.0.211", "")
NOTHTTP = ("00-02-D1-30-00-12", "192.168.0.212", "")
EARLY = ("00-02-D1-30-00-13", "192.168.0.213", "")
NEVER = ("00-02-D1-30-00-14", "192.168.0.214", "")
NOQOP_PORT = 8080

READ_DEVICES = [
    device(BASIC[0], BASIC[1], "ORNX-QD201", password=BASIC[2],
           params={"system_hostname": "cam1", "network_rtsp_port": None,
                   "wireless_ssid": "lab", "wireless_channel": "6"}),
    device(DIGEST[0], DIGEST[1], "ORNX-QD202", auth="digest", password=DIGEST[2],
           reply_style="spaced", params={"system_hostname": "cam2"}),
    device(NOQOP[0], NOQOP[1], "ORNX-QD203", segment="b", auth="digest-noqop",
           http_port=NOQOP_PORT),
    device(LONGCH[0], LONGCH[1], "ORNX-QD204", password=LONGCH[2],
           http_misbehave="long_challenge"),
    device(HUGE[0], HUGE[1], "ORNX-QD211", http_misbehave="huge_header"),
    device(NOTHTTP[0], NOTHTTP[1], "ORNX-QD212", http_misbehave="not_http"),
    device(EARLY[0], EARLY[1], "ORNX-QD213", http_misbehave="close_early"),
    device(NEVER[0], NEVER[1], "ORNX-QD214", http_misbehave=["never_answer"]),
]

SECRETS = [BASIC[2], DIGEST[2], LONGCH[2], "Wrong-Pass-1"]


def setUpModule():
    labkit.use_lab()


def req(dev, path, query="", password=None, user="root", **extra):
    """Request for one of the device tuples; password None means the device's own."""
    r = {"ip": dev[1], "path": path, "query": query, "user": user,
         "password": dev[2] if password is None else password}
    if dev is NOQOP:
        r["port"] = NOQOP_PORT
    r.update(extra)
    return r


def statuses(result):
    return [x["status"] for x in result["exchanges"]]


def last(result):
    return result["exchanges"][-1]


def challenge_fields(text):
    return dict(re.findall(r'(\w+)="([^"]*)"', text))


def http_records(entries, mac=None):
    return [e for e in entries if e.get("event") == "http"
            and (mac is None or e["device"] == mac_hex(mac))]


class Reading(unittest.TestCase):
    """Read-only requests against one camsim: authentication, grammars, bad replies."""

    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, READ_DEVICES)

    def test_authentication(self):
        # (case, request, statuses, challenge scheme and qop expected in the first 401)
        q = "?system_hostname"
        cases = [
            ("basic right", req(BASIC, GETPARAM, q), [200], None),
            ("basic wrong", req(BASIC, GETPARAM, q, "Wrong-Pass-1"), [401], ("Basic", None)),
            ("basic other user", req(BASIC, GETPARAM, q, user="admin"), [401], ("Basic", None)),
            ("basic none", req(BASIC, GETPARAM, q, user=None), [401], ("Basic", None)),
            ("digest right", req(DIGEST, GETPARAM, q), [401, 200], ("Digest", "auth")),
            ("digest wrong", req(DIGEST, GETPARAM, q, "Wrong-Pass-1"), [401, 401],
             ("Digest", "auth")),
            ("digest at once", req(DIGEST, GETPARAM, q, auth="digest"), [401, 200],
             ("Digest", "auth")),
            ("digest uri with query", req(DIGEST, GETPARAM, q, uri="target"), [401, 200],
             ("Digest", "auth")),
            ("digest device refuses basic", req(DIGEST, GETPARAM, q, auth="basic"), [401],
             ("Digest", "auth")),
            ("digest POST", req(DIGEST, GETPARAM, q, method="POST"), [401, 200],
             ("Digest", "auth")),
            ("no qop, empty password", req(NOQOP, GETPARAM, q), [401, 200], ("Digest", None)),
            ("no qop, wrong", req(NOQOP, GETPARAM, q, "Wrong-Pass-1"), [401, 401],
             ("Digest", None)),
            ("empty password still needs the header", req(NOQOP, GETPARAM, q, user=None),
             [401], ("Digest", None)),
            ("long challenge", req(LONGCH, GETPARAM, q), [401, 200], ("Digest", "auth")),
        ]
        results = labkit.http(*(c[1] for c in cases))
        for (name, _, expected, challenge), result in zip(cases, results):
            with self.subTest(name):
                self.assertEqual(statuses(result), expected, result)
                if expected[-1] == 200:
                    self.assertTrue(last(result)["body"].startswith("system"))
                if challenge:
                    first = result["exchanges"][0]["challenge"]
                    scheme, qop = challenge
                    self.assertTrue(first.startswith(scheme + " "), first)
                    fields = challenge_fields(first)
                    self.assertEqual(fields["realm"][:14], "Network Camera")
                    self.assertEqual(fields.get("qop"), qop)
                    if scheme == "Digest":
                        self.assertTrue(fields["nonce"])

        with self.subTest("long challenge fields"):
            fields = challenge_fields(results[-1]["exchanges"][0]["challenge"])
            self.assertGreater(len(fields["realm"]), 50)
            self.assertGreater(len(fields["nonce"]), 100)

    def test_reply_grammars(self):
        # (case, request, exact body)
        cases = [
            ("quoted name", req(BASIC, GETPARAM, "?system_hostname"),
             "system_hostname='cam1'\r\n"),
            ("spaced name", req(DIGEST, GETPARAM, "?system_hostname"),
             "system.hostname = cam2\r\n"),
            ("spaced asked with dots", req(DIGEST, GETPARAM, "?system.hostname"),
             "system.hostname = cam2\r\n"),
            ("two names in store order",
             req(BASIC, GETPARAM, "?network_ipaddress&system_hostname"),
             f"system_hostname='cam1'\r\nnetwork_ipaddress='{BASIC[1]}'\r\n"),
            ("group", req(BASIC, GETPARAM, "?wireless"),
             "wireless_ssid='lab'\r\nwireless_channel='6'\r\n"),
            ("removed by the scenario", req(BASIC, GETPARAM, "?network_rtsp_port"), ""),
            ("unknown name", req(BASIC, GETPARAM, "?no_such_thing"), ""),
            ("name through POST", req(BASIC, GETPARAM, method="POST", body="system_hostname"),
             "system_hostname='cam1'\r\n"),
        ]
        results = labkit.http(*(c[1] for c in cases))
        for (name, _, body), result in zip(cases, results):
            with self.subTest(name):
                self.assertEqual((statuses(result)[-1], last(result)["body"]), (200, body))

    def test_whole_store(self):
        line = {"quoted": re.compile(r"[a-z0-9]+(_[A-Za-z0-9]+)*='[^'\r\n]*'"),
                "spaced": re.compile(r"[a-z0-9]+(\.[A-Za-z0-9]+)* = [^\r\n]*")}
        key = {"quoted": "capability_api_httpversion='", "spaced": "capability.api.httpversion = "}
        for dev, style in ((BASIC, "quoted"), (DIGEST, "spaced"), (NOQOP, "quoted")):
            with self.subTest(style=style, ip=dev[1]):
                cache, full = labkit.http(req(dev, GETPARAM_CACHE, "?"), req(dev, GETPARAM))
                body = last(cache)["body"]
                self.assertEqual(last(full)["body"], body)
                lines = body.split("\r\n")
                self.assertEqual(lines[-1], "")
                for text in lines[:-1]:
                    self.assertTrue(line[style].fullmatch(text), text)
                self.assertEqual(" = " in body, style == "spaced")
                version = body.split(key[style], 1)[1].split("\r\n", 1)[0].strip("'")
                self.assertTrue(version)
                for name in ("system_info_firmwareversion", "network_ipaddress",
                             "network_subnet", "network_router", "network_type",
                             "system_hostname", "system_date", "system_time"):
                    spelled = name if style == "quoted" else name.replace("_", ".")
                    self.assertIn(f"\r\n{spelled}", body)
                if dev[2]:
                    self.assertNotIn(dev[2], body)

    def test_other_pages(self):
        # (case, request, status)
        cases = [
            ("sysinfo without credentials", req(BASIC, SYSINFO, user=None), 200),
            ("sysinfo on a digest device", req(DIGEST, SYSINFO, user=None), 200),
            ("unknown admin page, no credentials", req(BASIC, "/cgi-bin/admin/x.cgi",
                                                       user=None), 401),
            ("unknown admin page", req(BASIC, "/cgi-bin/admin/x.cgi"), 404),
            ("unknown page", req(BASIC, "/index.html", user=None), 404),
            ("other method", req(BASIC, GETPARAM, method="PUT"), 405),
        ]
        results = labkit.http(*(c[1] for c in cases))
        for (name, _, status), result in zip(cases, results):
            with self.subTest(name):
                self.assertEqual(statuses(result)[-1], status, result)
        lines = dict(x.split("=", 1) for x in last(results[0])["body"].split("\r\n") if x)
        self.assertEqual((lines["Model"], lines["HostName"]), ("FD7131", "cam1"))

    def test_misbehaviours(self):
        # (device, check of the single raw exchange)
        cases = [
            (HUGE, lambda x: x["status"] == 200 and x["head_len"] > 20000 and x["closed"]),
            (NOTHTTP, lambda x: x["received"] > 0 and "HTTP/1." not in x["head"]
             and x["closed"]),
            (EARLY, lambda x: x["first_line"] == "HTTP/1.0 200 OK" and x["head_len"] is None
             and x["received"] == len("HTTP/1.0 200 OK\r\n") and x["closed"]),
            (NEVER, lambda x: x["received"] == 0 and x["timed_out"] and not x["closed"]),
        ]
        mark = self.cam.mark()
        results = labkit.http(*(req(dev, GETPARAM, "?system_hostname", raw=True, timeout=1.0)
                                for dev, _ in cases))
        for (dev, check), result in zip(cases, results):
            with self.subTest(ip=dev[1]):
                (x,) = result["exchanges"]
                self.assertTrue(check(x), x)
        entries = self.cam.wait_journal(lambda j: len(http_records(j[mark:])) >= len(cases))
        got = {e["device"]: (e.get("misbehave"), e["status"])
               for e in http_records(entries[mark:])}
        self.assertEqual(got, {mac_hex(HUGE[0]): ("huge_header", 200),
                               mac_hex(NOTHTTP[0]): ("not_http", None),
                               mac_hex(EARLY[0]): ("close_early", None),
                               mac_hex(NEVER[0]): ("never_answer", None)})

    def test_journal_has_requests_but_no_credentials(self):
        mark = self.cam.mark()
        labkit.http(req(BASIC, GETPARAM, "?system_hostname"),
                    req(DIGEST, GETPARAM, "?system_hostname", method="POST"),
                    req(BASIC, SYSINFO, user=None),
                    req(BASIC, GETPARAM, "?system_hostname", "Wrong-Pass-1"))
        entries = self.cam.wait_journal(lambda j: len(http_records(j[mark:])) >= 5)
        got = [(e["device"], e["method"], e["path"], e["query"], e["body"], e["auth"],
                e["status"]) for e in http_records(entries[mark:])]
        b, d = mac_hex(BASIC[0]), mac_hex(DIGEST[0])
        self.assertEqual(got, [
            (b, "GET", GETPARAM, "system_hostname", "", "basic", 200),
            (d, "POST", GETPARAM, None, "system_hostname", "basic", 401),
            (d, "POST", GETPARAM, None, "system_hostname", "digest", 200),
            (b, "GET", SYSINFO, None, "", "none", 200),
            (b, "GET", GETPARAM, "system_hostname", "", "basic", 401),
        ])
        digest = http_records(entries[mark:])[2]
        self.assertEqual(digest["digest"], {"uri": GETPARAM, "qop": "auth", "nc": "00000001"})
        self.assertIn(["Authorization", "Digest"], digest["headers"])
        self.assertEqual(digest["src"].split(":")[0], PC_A)

        text = self.cam.journal_path.read_text()
        for secret in SECRETS:
            with self.subTest(secret=secret):
                self.assertNotIn(secret, text)
                token = base64.b64encode(f"root:{secret}".encode()).decode()
                self.assertNotIn(token, text)
        for field in ("response=", "cnonce", "username"):
            self.assertNotIn(field, text)


# ------------------------------------------------------------------ changes

SETDEV = ("00-02-D1-30-00-21", "192.168.0.221", "Set-Pass-221")
SPACEDSET = ("00-02-D1-30-00-22", "192.168.0.222", "")
PWDEV = ("00-02-D1-30-00-23", "192.168.0.223", "Old-Pass-223")
REBOOT = ("00-02-D1-30-00-24", "192.168.0.224", "")
RESTORE = ("00-02-D1-30-00-25", "192.168.0.225", "Factory-Pass-225")
MOVED_TO = "192.168.0.226"
# Long enough to look at a silent device, short enough for a test.
REBOOT_SECONDS = 5

CHANGE_DEVICES = [
    device(SETDEV[0], SETDEV[1], "ORNX-QD221", password=SETDEV[2]),
    device(SPACEDSET[0], SPACEDSET[1], "ORNX-QD222", auth="digest", reply_style="spaced"),
    device(PWDEV[0], PWDEV[1], "ORNX-QD223", auth="digest-noqop", password=PWDEV[2]),
    device(REBOOT[0], REBOOT[1], "ORNX-QD224", reboot_seconds=REBOOT_SECONDS,
           reboot_delay_ms=0),
    device(RESTORE[0], RESTORE[1], "ORNX-QD225", password=RESTORE[2],
           params={"system_hostname": "factory-name"}, reboot_seconds=1, reboot_delay_ms=0),
]


def reboots(entries, mac, phase):
    return [e for e in entries if e.get("event") == "reboot"
            and e["device"] == mac_hex(mac) and e["phase"] == phase]


def cam_addresses():
    out = ns_run(labkit.CAM_NS, "ip", "-o", "-4", "addr", "show", "dev", "cam-a", check=True).stdout
    return {line.split()[3].split("/")[0] for line in out.splitlines()}


class Changing(unittest.TestCase):
    """setparam and its commands; each test changes its own device only."""

    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, CHANGE_DEVICES)

    def get(self, dev, names, ip=None, password=None):
        r = req(dev, GETPARAM, "?" + "&".join(names), password)
        if ip:
            r["ip"] = ip
        (result,) = labkit.http(r)
        self.assertEqual(statuses(result)[-1], 200, result)
        return last(result)["body"]

    def test_setparam_then_getparam(self):
        # (case, device, request, reply body, names read back, their lines afterwards)
        cases = [
            ("GET", SETDEV,
             req(SETDEV, SETPARAM, "?system_hostname=new%20name&network_dns2=1.2.3.4"),
             "system_hostname='new name'\r\nnetwork_dns2='1.2.3.4'\r\n",
             ["system_hostname", "network_dns2"],
             "system_hostname='new name'\r\nnetwork_dns2='1.2.3.4'\r\n"),
            ("POST with dotted name", SETDEV,
             req(SETDEV, SETPARAM, "?system.hostname=posted+name", method="POST"),
             "system_hostname='posted name'\r\n", ["system_hostname"],
             "system_hostname='posted name'\r\n"),
            ("unknown name ignored", SETDEV,
             req(SETDEV, SETPARAM, "?no_such_param=1&network_dns1=9.9.9.9"),
             "network_dns1='9.9.9.9'\r\n", ["no_such_param", "network_dns1"],
             "network_dns1='9.9.9.9'\r\n"),
            ("date and time stored", SETDEV,
             req(SETDEV, SETPARAM, "?system_date=2025/02/03&system_time=04:05:06"
                 "&system_updateinterval=0"), None,
             ["system_date", "system_time", "system_updateinterval"],
             "system_date='2025/02/03'\r\nsystem_time='04:05:06'\r\n"
             "system_updateinterval='0'\r\n"),
            ("keep leaves date and time", SETDEV,
             req(SETDEV, SETPARAM, "?system_date=keep&system_time=keep"
                 "&system_updateinterval=3600"), None,
             ["system_date", "system_time", "system_updateinterval"],
             "system_date='2025/02/03'\r\nsystem_time='04:05:06'\r\n"
             "system_updateinterval='3600'\r\n"),
            ("spaced device", SPACEDSET, req(SPACEDSET, SETPARAM, "?network_type=pppoe"),
             "network.type = pppoe\r\n", ["network.type"], "network.type = pppoe\r\n"),
        ]
        for name, dev, request, reply, names, after in cases:
            with self.subTest(name):
                (result,) = labkit.http(request)
                self.assertEqual(statuses(result)[-1], 200, result)
                if reply is not None:
                    self.assertEqual(last(result)["body"], reply)
                self.assertEqual(self.get(dev, names), after)
        record = [e for e in http_records(self.cam.journal(), SETDEV[0])
                  if e["path"] == SETPARAM and "ignored" in e]
        self.assertEqual([e["ignored"] for e in record], [["no_such_param"]])

    def test_password_change(self):
        new = "New-Pass-223"
        (result,) = labkit.http(req(PWDEV, SETPARAM, f"?security_user_i0_pass={new}"))
        self.assertEqual(statuses(result), [401, 200])
        self.assertNotIn(new, last(result)["body"])
        old, fresh = labkit.http(req(PWDEV, GETPARAM), req(PWDEV, GETPARAM, password=new))
        self.assertEqual((statuses(old), statuses(fresh)), ([401, 401], [401, 200]))
        self.assertNotIn(new, last(fresh)["body"])

    def test_reboot_goes_silent_then_answers_at_the_new_address(self):
        mac = REBOOT[0]
        mark = self.cam.mark()
        (result,) = labkit.http(req(REBOOT, SETPARAM, f"?network_ipaddress={MOVED_TO}"
                                    "&system_hostname=moved&system_reset=1", method="POST"))
        self.assertEqual(statuses(result), [200])
        self.cam.wait_journal(lambda j: reboots(j[mark:], mac, "down"))

        with self.subTest("silent while rebooting"):
            (result,) = labkit.http(req(REBOOT, SYSINFO, user=None, timeout=1.0))
            self.assertIn("error", last(result))
            self.assertEqual(labkit.probe(PC_A, mac=mac, wait=0.5), [])
            self.assertNotIn(REBOOT[1], cam_addresses())

        entries = self.cam.wait_journal(lambda j: reboots(j[mark:], mac, "up"),
                                        timeout=REBOOT_SECONDS + 20)
        (up,) = reboots(entries[mark:], mac, "up")
        self.assertEqual((up["kind"], up["addresses"]), ("reset", [MOVED_TO]))

        with self.subTest("back at the new address"):
            self.assertEqual(self.get(REBOOT, ["system_hostname", "network_ipaddress"],
                                      ip=MOVED_TO),
                             f"system_hostname='moved'\r\nnetwork_ipaddress='{MOVED_TO}'\r\n")
            answers = labkit.probe(PC_A, mac=mac, wait=0.5)
            self.assertTrue(answers)
            self.assertEqual({a["src"] for a in answers}, {MOVED_TO})
            carried = {dict(wire.iter_items(a["data"]))[wire.TAG_IP] for a in answers}
            self.assertEqual(carried, {socket.inet_aton(MOVED_TO)})
            addrs = cam_addresses()
            self.assertIn(MOVED_TO, addrs)
            self.assertNotIn(REBOOT[1], addrs)

    def test_restore_brings_back_factory_values_and_password(self):
        mac, changed = RESTORE[0], "Changed-Pass-225"
        results = labkit.http(
            req(RESTORE, SETPARAM, "?system_hostname=changed"),
            req(RESTORE, SETPARAM, f"?security_user_i0_pass={changed}"),
            req(RESTORE, GETPARAM, "?system_hostname", changed))
        self.assertEqual([statuses(r) for r in results], [[200]] * 3)
        self.assertEqual(last(results[2])["body"], "system_hostname='changed'\r\n")

        mark = self.cam.mark()
        (result,) = labkit.http(req(RESTORE, SETPARAM, "?system_restore=1", changed))
        self.assertEqual(statuses(result), [200])
        entries = self.cam.wait_journal(lambda j: reboots(j[mark:], mac, "up"), timeout=20)
        self.assertEqual([e["kind"] for e in reboots(entries[mark:], mac, "down")], ["restore"])
        self.assertEqual(self.get(RESTORE, ["system_hostname"]),
                         "system_hostname='factory-name'\r\n")
        (result,) = labkit.http(req(RESTORE, GETPARAM, password=changed))
        self.assertEqual(statuses(result), [401])


class ScenarioFields(unittest.TestCase):
    def test_http_fields_are_checked(self):
        base = {"mac": "000000000001", "ip": "192.168.0.5", "model": "x"}
        cases = [
            ({}, None),
            ({"auth": "digest-noqop", "reply_style": "spaced", "http_misbehave": "not_http",
              "params": {"system_hostname": "a", "network_rtsp_port": None},
              "reboot_seconds": 0.5}, None),
            ({"auth": "ntlm"}, "auth"),
            ({"reply_style": "json"}, "reply_style"),
            ({"http_misbehave": ["explode"]}, "http_misbehave"),
            ({"params": {"system_hostname": 5}}, "system_hostname"),
            ({"params": {"bad name": "1"}}, "bad parameter name"),
            ({"params": {"system_hostname": "a\r\nb"}}, "line ends"),
            ({"password": 'a"b'}, "password"),
            ({"user": ""}, "user"),
            ({"reboot_seconds": -1}, "reboot_seconds"),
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
