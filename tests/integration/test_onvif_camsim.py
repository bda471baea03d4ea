"""camsim's ONVIF devices, checked from the lab's PC by clients nobody here wrote
(Debian's onvif-util, the npm registry's onvif client, urllib's Digest handler)
and by a minimal client for the behaviours those clients do not reach."""

import json
import os
import re
import subprocess
import sys
import time
import unittest
import uuid
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
from labkit import PC_A, PC_NS, ns_run  # noqa: E402

sys.path.insert(0, str(labkit.REPO / "tools" / "camsim"))
from camsim.onvif_config import onvif_from_dict  # noqa: E402
from camsim.scenario import ScenarioError  # noqa: E402

ONVIFPROBE = labkit.REPO / "tests" / "integration" / "onvifprobe.py"
NPM_PEER = labkit.REPO / "tests" / "integration" / "onvif_npm_peer.js"
NPM_MODULES = labkit.REPO / "build" / "onvif-peer" / "node_modules"
CLIENT_PROBE = os.environ.get("ONVIF_CLIENT_PROBE",
                              str(labkit.REPO / "build" / "bin" / "onvif_client_probe"))
TDS = "http://www.onvif.org/ver10/device/wsdl"
TRT = "http://www.onvif.org/ver10/media/wsdl"
TT = "http://www.onvif.org/ver10/schema"

# Addresses above the router's DHCP pool (192.168.0.100-199).
PLAIN = dict(ip="192.168.0.221", manufacturer="Lumenza", model="LZ-100", user="admin",
             password="Pass-221")
DIGEST = dict(ip="192.168.0.222", manufacturer="Brightlane", model="BL-7", user="admin",
              password="Pass-222", auth="digest")
DIGEST_SHA256 = dict(ip="192.168.0.231", manufacturer="Brightlane", model="BL-8", user="admin",
                     password="Pass-231", auth="digest", digest_algorithms=["MD5", "SHA-256"])
SKEWED = dict(ip="192.168.0.223", manufacturer="Lumenza", model="LZ-300", user="admin",
              password="Pass-223", auth="usernametoken", clock_offset_s=3600, token_window_s=5)
SOAP11 = dict(ip="192.168.0.224", manufacturer="Oldcam", model="OC-1", user="admin",
              password="Pass-224", soap="1.1", xaddrs="wrong_host")
SOAP11_EMPTY = dict(ip="192.168.0.225", manufacturer="Oldcam", model="OC-2", user="admin",
                    password="Pass-225", soap="1.1-empty", xaddrs="link_local_first")
REFUSE_ACTION = dict(ip="192.168.0.226", model="RA-1", user="admin", password="Pass-226",
                     action_param="refuse", probe_delay_ms=500)
REQUIRE_ACTION = dict(ip="192.168.0.227", model="RQ-1", user="admin", password="Pass-227",
                      action_param="require", get_services=False)
REBOOTING = dict(ip="192.168.0.228", model="NR-1", user="admin", password="Pass-228",
                 network_reboot=True, reboot_seconds=1, upgrade_seconds=2,
                 factory_default="soft")
PRINTER = dict(ip="192.168.0.229", manufacturer="Inkwell", model="IW-9", types="wsdp:Device",
               answer_every_probe=True)
SEGMENT_B = dict(ip="10.20.0.230", segment="b", model="LZ-B", user="admin", password="Pass-230")

DEVICES = [PLAIN, DIGEST, SKEWED, SOAP11, SOAP11_EMPTY, REFUSE_ACTION, REQUIRE_ACTION,
           REBOOTING, PRINTER, SEGMENT_B, DIGEST_SHA256]
SEGMENT_A = [d for d in DEVICES if d.get("segment", "a") == "a"]


def setUpModule():
    labkit.use_lab()


def url(dev, path="/onvif/device_service", ip=None):
    return f"http://{ip or dev['ip']}{path}"


def soap(dev, op, ns=TDS, inner="", auth="token", **extra):
    r = {"kind": "soap", "url": url(dev, "/onvif/media_service" if ns == TRT else
                                    "/onvif/device_service", extra.pop("ip", None)),
         "op": op, "ns": ns, "inner": inner, "auth": auth,
         "user": dev.get("user", "admin"), "password": dev.get("password", "")}
    r.update(extra)
    return r


def run_probe(*requests, timeout=60):
    r = subprocess.run(["ip", "netns", "exec", PC_NS, labkit.PYTHON, str(ONVIFPROBE)],
                       input=json.dumps(list(requests)), capture_output=True, text=True,
                       timeout=timeout)
    if r.returncode != 0:
        raise AssertionError(f"onvifprobe failed: {r.stderr}")
    return json.loads(r.stdout)


def one(request):
    return run_probe(request)[0]


def body_xml(result):
    return ET.fromstring(result["body"])


def find_text(result, name):
    """Text of the first element of this local name in a SOAP answer."""
    for e in body_xml(result).iter():
        if e.tag.rsplit("}", 1)[-1] == name:
            return (e.text or "").strip()
    return None


def fault_subcode(result):
    return find_text(result, "Value") if result.get("body") else None


def onvif_records(cam, dev, op=None):
    return [e for e in cam.journal() if e.get("event") == "onvif"
            and e["device"] == dev["ip"] and (op is None or e.get("op") == op)]


def onvif_util(*args, commands=(), timeout=30):
    # onvif-util loops at the end of its input: it gets "quit" and a time-out.
    r = subprocess.run(["timeout", "20", "ip", "netns", "exec", PC_NS, "onvif-util", *args],
                       input="".join(c + "\n" for c in (*commands, "quit")),
                       capture_output=True, text=True, timeout=timeout)
    return r.returncode, r.stdout + r.stderr


def npm_peer(request, timeout=40):
    env = dict(os.environ, NODE_PATH=str(NPM_MODULES))
    r = subprocess.run(["ip", "netns", "exec", PC_NS, "node", str(NPM_PEER)],
                       input=json.dumps(request), capture_output=True, text=True,
                       timeout=timeout, env=env)
    if r.returncode != 0:
        raise AssertionError(f"npm peer failed: {r.stdout} {r.stderr}")
    return json.loads(r.stdout)


def require_peers():
    missing = []
    if subprocess.run(["sh", "-c", "command -v onvif-util"], capture_output=True).returncode:
        missing.append("onvif-util (Debian onvif-tools)")
    if not (NPM_MODULES / "onvif" / "package.json").exists():
        missing.append(f"the npm onvif client in {NPM_MODULES.parent}")
    if missing:
        raise AssertionError(f"missing test peers, run scripts/setup: {', '.join(missing)}")


def multicast_route():
    # The lab's PC has no default route in its base scenario; a PC normally sends its
    # multicast that way. Both peers send the probe without choosing an adapter.
    ns_run(PC_NS, "ip", "route", "replace", "224.0.0.0/4", "dev", "pc-a", check=True)


class Peers(unittest.TestCase):
    """onvif-util and the npm client against camsim's devices."""

    @classmethod
    def setUpClass(cls):
        require_peers()
        multicast_route()
        cls.cam = labkit.start_camsim(cls, [], onvif=DEVICES)

    def test_onvif_util_discovers_the_segment_a_devices(self):
        rc, out = onvif_util("-a")
        # One line a device: the host of its XAddrs, its host name (read when that host
        # answers), then the name and hardware of its scopes.
        lines = {m.group(3): (m.group(1), m.group(2))
                 for m in re.finditer(r"^(\S+) (\S*)\([^ ]+ ([^ )]+)\)$", out, re.M)}
        self.assertEqual(sorted(lines), sorted(d["model"] for d in SEGMENT_A), out)
        for d in SEGMENT_A:
            with self.subTest(d["ip"]):
                host = {"wrong_host": "192.0.2.77", "link_local_first": "[fe80"}.get(
                    d.get("xaddrs"), d["ip"])
                self.assertEqual(lines[d["model"]][0], host)
                if host == d["ip"] and d.get("action_param") != "require":
                    self.assertEqual(lines[d["model"]][1], f"onvif-{d['ip'].split('.')[-1]}")

    def test_onvif_util_session_reads_and_sets(self):
        rc, out = onvif_util("-u", "admin", "-p", PLAIN["password"], PLAIN["ip"],
                             commands=["get rtsp", "get network", "set dns 192.168.0.53",
                                       "get network", "get time"])
        self.assertIn("successfully connected", out)
        self.assertIn(f"rtsp://{PLAIN['ip']}/stream1", out)
        self.assertRegex(out, r"DNS:\s+192\.168\.0\.1\b")
        self.assertRegex(out, r"DNS:\s+192\.168\.0\.53\b")
        self.assertRegex(out, r"Time Set By:\s+Manual")
        setdns = onvif_records(self.cam, PLAIN, "SetDNS")
        self.assertEqual([(e["status"], e["auth"]) for e in setdns], [(200, "usernametoken")])

    def test_onvif_util_refused_with_a_wrong_password(self):
        rc, out = onvif_util("-u", "admin", "-p", "Wrong-Pass", PLAIN["ip"], commands=["get rtsp"])
        self.assertNotIn("rtsp://", out)
        self.assertIn("NotAuthorized", out)

    def test_npm_client_discovers(self):
        result = npm_peer({"do": "discover", "timeout": 2500})
        self.assertTrue(result["ok"], result)
        found = {d["xaddrs"]: d for d in result["devices"] if "xaddrs" in d}
        for d in (PLAIN, DIGEST, SKEWED):
            with self.subTest(d["ip"]):
                match = found.get(url(d))
                self.assertIsNotNone(match, result)
                self.assertTrue(match["address"].startswith("urn:uuid:"))
                self.assertIn(f"/hardware/{d['model']}", match["scopes"])

    def test_npm_client_session(self):
        # (device, time set): the skewed device takes only UsernameTokens whose Created is
        # within 5 s of its clock, an hour ahead: the client must apply the offset it read.
        for dev, when in ((PLAIN, "2031-05-06T07:08:09Z"), (SKEWED, None)):
            with self.subTest(dev["ip"]):
                result = npm_peer({"do": "session", "host": dev["ip"], "user": "admin",
                                   "password": dev["password"], "set_time": when})
                self.assertTrue(result["ok"], result)
                self.assertEqual(result["info"]["model"], dev["model"])
                self.assertEqual(result["info"]["manufacturer"], dev["manufacturer"])
                self.assertEqual(result["stream_uri"], f"rtsp://{dev['ip']}/stream1")
                if when:
                    self.assertTrue(result["time_set"])
                    self.assertTrue(result["device_time"].startswith("2031-05-06T07:08"), result)
                    # Read back with another client.
                    got = one(soap(dev, "GetSystemDateAndTime", auth="none"))
                    self.assertEqual(find_text(got, "Year"), "2031")
                else:
                    skew = (time.mktime(time.strptime(result["device_time"][:19],
                                                      "%Y-%m-%dT%H:%M:%S")) - time.mktime(
                        time.gmtime()))
                    self.assertAlmostEqual(skew, 3600, delta=30)


class Authentication(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, [], onvif=DEVICES)

    def test_username_token_and_digest(self):
        # (case, request, HTTP status, fault subcode or None)
        cases = [
            ("token", soap(PLAIN, "GetUsers"), 200, None),
            ("token wrong password", soap(PLAIN, "GetUsers", password="Wrong"), 400,
             "ter:NotAuthorized"),
            ("token unknown user", soap(PLAIN, "GetUsers", user="guest"), 400, "ter:NotAuthorized"),
            ("digest on an either-way device", soap(PLAIN, "GetUsers", auth="digest"), 200, None),
            ("nothing on an either-way device", soap(PLAIN, "GetUsers", auth="none"), 401,
             "ter:NotAuthorized"),
            ("date and time without credentials", soap(SKEWED, "GetSystemDateAndTime",
                                                       auth="none"), 200, None),
            ("token by the PC's clock, device an hour ahead", soap(SKEWED, "GetUsers"), 400,
             "ter:NotAuthorized"),
            ("token by the device's clock", soap(SKEWED, "GetUsers", created_offset=3600), 200,
             None),
            ("token 10 s off the device's clock", soap(SKEWED, "GetUsers", created_offset=3610),
             400, "ter:NotAuthorized"),
            ("digest on a token-only device", soap(SKEWED, "GetUsers", auth="digest"), 400,
             "ter:NotAuthorized"),
            ("digest MD5", soap(DIGEST, "GetUsers", auth="digest"), 200, None),
            ("digest SHA-256 (curl)", soap(DIGEST_SHA256, "GetUsers", auth="curl-digest"), 200,
             None),
            ("digest MD5 (curl)", soap(DIGEST, "GetUsers", auth="curl-digest"), 200, None),
            ("digest wrong password", soap(DIGEST, "GetUsers", auth="curl-digest",
                                           password="Wrong"), 401, "ter:NotAuthorized"),
            ("token on a digest-only device", soap(DIGEST, "GetUsers"), 401, "ter:NotAuthorized"),
        ]
        results = run_probe(*(c[1] for c in cases))
        for (name, request, status, subcode), got in zip(cases, results):
            with self.subTest(name):
                self.assertEqual(got["status"], status, got)
                if subcode:
                    self.assertIn(subcode, got["body"])
                else:
                    self.assertIn(f"<tds:{request['op']}Response>", got["body"])
        used = {(e["device"], e.get("digest_algorithm")) for e in self.cam.journal()
                if e.get("event") == "onvif" and e.get("status") == 200 and e.get("auth") == "digest"}
        self.assertIn((DIGEST_SHA256["ip"], "SHA-256"), used)
        self.assertIn((DIGEST["ip"], "MD5"), used)

    def test_digest_challenges_name_both_algorithms_strongest_first(self):
        got = one(soap(DIGEST_SHA256, "GetUsers", auth="none"))
        self.assertEqual(got["status"], 401)
        algs = [re.search(r"algorithm=([\w-]+)", c).group(1) for c in got["challenges"]]
        self.assertEqual(algs, ["SHA-256", "MD5"])
        for c in got["challenges"]:
            self.assertRegex(c, r'^Digest realm="ONVIF", qop="auth", nonce="[0-9a-f]{32}"')

    def test_soap_versions_and_the_action_parameter(self):
        # (case, request, HTTP status, content type start, answer element or fault text)
        cases = [
            ("1.2 with action", soap(PLAIN, "GetHostname", action=True), 200,
             "application/soap+xml", "Name"),
            ("1.1 on an either-way device", soap(PLAIN, "GetHostname", soap="1.1"), 200,
             "text/xml", "Name"),
            ("1.2 on a 1.1 device", soap(SOAP11, "GetHostname"), 500, "text/xml",
             "VersionMismatch"),
            ("1.1 on a 1.1 device", soap(SOAP11, "GetHostname", soap="1.1"), 200, "text/xml",
             "Name"),
            ("1.2 on a device that answers it empty", soap(SOAP11_EMPTY, "GetHostname"), 200,
             None, ""),
            ("action on a device refusing it", soap(REFUSE_ACTION, "GetHostname", action=True),
             400, "application/soap+xml", "action parameter not accepted"),
            ("no action there", soap(REFUSE_ACTION, "GetHostname"), 200, "application/soap+xml",
             "Name"),
            ("no action on a device requiring it", soap(REQUIRE_ACTION, "GetHostname"), 400,
             "application/soap+xml", "action parameter required"),
            ("action there", soap(REQUIRE_ACTION, "GetHostname", action=True), 200,
             "application/soap+xml", "Name"),
        ]
        results = run_probe(*(c[1] for c in cases))
        for (name, request, status, ctype, expect), got in zip(cases, results):
            with self.subTest(name):
                self.assertEqual(got["status"], status, got)
                if ctype:
                    self.assertTrue(got["content_type"].startswith(ctype), got)
                if expect == "Name":
                    self.assertEqual(find_text(got, "Name"), f"onvif-{last_octet(request)}")
                elif expect:
                    self.assertIn(expect, got["body"])
                else:
                    self.assertEqual(got["body"], "")

    def test_without_get_services_get_capabilities_answers(self):
        svc, caps = run_probe(soap(REQUIRE_ACTION, "GetServices", action=True),
                              soap(REQUIRE_ACTION, "GetCapabilities", action=True))
        self.assertEqual(svc["status"], 500)
        self.assertIn("ter:ActionNotSupported", svc["body"])
        self.assertEqual(caps["status"], 200)
        xaddrs = [e.text for e in body_xml(caps).iter(f"{{{TT}}}XAddr")]
        self.assertEqual(xaddrs, [url(REQUIRE_ACTION), url(REQUIRE_ACTION, "/onvif/media_service")])


def last_octet(request):
    return request["url"].split("/")[2].split(".")[-1]


class Discovery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, [], onvif=DEVICES)

    def probe(self, types="dn:NetworkVideoTransmitter", wait=1.5, to="239.255.255.250"):
        mid = f"urn:uuid:{uuid.uuid4()}"
        got = one({"kind": "probe", "iface_addr": PC_A, "types": types, "wait": wait,
                   "message_id": mid, "to": to})
        return mid, got["answers"]

    def test_probe_matches(self):
        mid, answers = self.probe()
        by_src = {a["src"]: a for a in answers}
        # Every segment A device answers from its own address; the printer answers every
        # probe; nothing from segment B.
        self.assertEqual(sorted(by_src), sorted(d["ip"] for d in SEGMENT_A))
        self.assertEqual(len(answers), len(SEGMENT_A))
        for d in SEGMENT_A:
            with self.subTest(d["ip"]):
                root = ET.fromstring(by_src[d["ip"]]["body"])
                texts = {e.tag.rsplit("}", 1)[-1]: (e.text or "").strip() for e in root.iter()}
                self.assertEqual(texts["RelatesTo"], mid)
                want = {"wrong_host": f"http://192.0.2.77/onvif/device_service",
                        "link_local_first": None}.get(d.get("xaddrs"), url(d))
                if want:
                    self.assertEqual(texts["XAddrs"], want)
                else:
                    first, second = texts["XAddrs"].split()
                    self.assertRegex(first, r"^http://\[fe80::[0-9a-f:]+\]/onvif/device_service$")
                    self.assertEqual(second, url(d))
                self.assertEqual(texts["Types"], d.get("types", "dn:NetworkVideoTransmitter tds:Device"))

    def test_probe_for_another_type_gets_only_the_device_answering_everything(self):
        _, answers = self.probe(types="dp0:NetworkVideoDisplay")
        self.assertEqual([a["src"] for a in answers], [PRINTER["ip"]])

    def test_unicast_probe_is_answered_by_that_device_alone(self):
        _, answers = self.probe(to=PLAIN["ip"])
        self.assertEqual([a["src"] for a in answers], [PLAIN["ip"]])

    def test_delayed_answers_stay_within_half_a_second(self):
        delays = []
        for _ in range(4):
            _, answers = self.probe(wait=1.2)
            delays += [a["at"] for a in answers if a["src"] == REFUSE_ACTION["ip"]]
        self.assertEqual(len(delays), 4)
        self.assertLess(max(delays), 0.5 + 0.3)
        # Drawn anew for each probe, not one fixed delay.
        self.assertGreater(max(delays) - min(delays), 0.01)


class Changes(unittest.TestCase):
    """Reboots, network changes, firmware and factory defaults change the device: a camsim
    of their own for each test."""

    def start(self, *devices):
        cam = labkit.Camsim([], onvif=list(devices))
        self.addCleanup(cam.cleanup)
        return cam.start()

    def wait_for(self, request, done, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            got = one(dict(request, timeout=2))
            if done(got) or time.monotonic() > deadline:
                return got
            time.sleep(0.2)

    def test_network_change_needs_a_reboot_then_the_new_address_answers(self):
        self.start(REBOOTING)
        new_ip = "192.168.0.238"
        inner = (f'<InterfaceToken>eth0</InterfaceToken><NetworkInterface><IPv4 xmlns="{TT}">'
                 f"<Enabled>true</Enabled><Manual><Address>{new_ip}</Address><PrefixLength>24"
                 f"</PrefixLength></Manual><DHCP>false</DHCP></IPv4></NetworkInterface>")
        got = one(soap(REBOOTING, "SetNetworkInterfaces", inner=inner))
        self.assertEqual(find_text(got, "RebootNeeded"), "true", got)
        still = one(soap(REBOOTING, "GetNetworkInterfaces"))
        self.assertEqual(find_text(still, "Address"), REBOOTING["ip"])
        self.assertEqual(one(soap(REBOOTING, "SystemReboot"))["status"], 200)
        back = self.wait_for(soap(REBOOTING, "GetNetworkInterfaces", ip=new_ip),
                             lambda g: g["status"] == 200)
        self.assertEqual(find_text(back, "Address"), new_ip, back)
        self.assertIsNone(one(soap(REBOOTING, "GetHostname", timeout=2))["status"])

    def test_firmware_upload_takes_time_and_changes_the_version(self):
        cam = self.start(REBOOTING)
        started = one(soap(REBOOTING, "StartFirmwareUpgrade"))
        upload = find_text(started, "UploadUri")
        self.assertEqual(upload, url(REBOOTING, "/onvif/firmware"))
        t0 = time.monotonic()
        self.assertEqual(one({"kind": "post", "url": upload,
                              "data_text": "ONVIF-FW 2.0.1\n" + "x" * 100000})["status"], 200)
        info = self.wait_for(soap(REBOOTING, "GetDeviceInformation"),
                             lambda g: g["status"] == 200 and "2.0.1" in g["body"])
        self.assertEqual(find_text(info, "FirmwareVersion"), "2.0.1")
        self.assertGreater(time.monotonic() - t0, REBOOTING["upgrade_seconds"])
        kinds = [(e["phase"], e["kind"]) for e in cam.journal() if e.get("event") == "onvif_reboot"]
        self.assertEqual(kinds, [("down", "upgrade"), ("up", "upgrade")])
        # A second upload without StartFirmwareUpgrade is refused.
        self.assertEqual(one({"kind": "post", "url": upload, "data_text": "x"})["status"], 404)

    def test_firmware_upload_refused_or_too_early_installs_nothing(self):
        # (device, seconds waited after StartFirmwareUpgrade, the UploadDelay, the upload's status)
        cases = [(dict(REBOOTING, upload_status=415), 0, "PT0S", 415),
                 (dict(REBOOTING, upload_status=500), 0, "PT0S", 500),
                 (dict(REBOOTING, upload_delay_s=2), 0, "PT2S", 503),
                 (dict(REBOOTING, upload_delay_s=1), 1.2, "PT1S", 200)]
        for dev, wait, delay, status in cases:
            with self.subTest(dev=dev, wait=wait):
                cam = self.start(dev)
                try:
                    started = one(soap(dev, "StartFirmwareUpgrade"))
                    self.assertEqual(find_text(started, "UploadDelay"), delay)
                    time.sleep(wait)
                    got = one({"kind": "post", "url": find_text(started, "UploadUri"),
                               "data_text": "ONVIF-FW 7.0\n" + "x" * 1000})
                    self.assertEqual(got["status"], status)
                    time.sleep(0.5)   # an accepted image takes the device down after the reply
                    kinds = [e["kind"] for e in cam.journal() if e.get("event") == "onvif_reboot"]
                    self.assertEqual(kinds, ["upgrade"] if status == 200 else [])
                    (posted,) = [e for e in cam.journal() if e.get("path") == "/onvif/firmware"]
                    self.assertEqual((posted["status"], posted["size"]), (status, 1013))
                finally:
                    # The next case's camsim takes the same address.
                    cam.cleanup()

    def test_soft_factory_default_keeps_the_network(self):
        self.start(REBOOTING)
        set_host = one(soap(REBOOTING, "SetHostname", inner="<Name>changed-host</Name>"))
        self.assertEqual(set_host["status"], 200)
        dns = (f'<FromDHCP>false</FromDHCP><DNSManual><Type xmlns="{TT}">IPv4</Type>'
               f'<IPv4Address xmlns="{TT}">192.168.0.53</IPv4Address></DNSManual>')
        self.assertEqual(one(soap(REBOOTING, "SetDNS", inner=dns))["status"], 200)
        hard = one(soap(REBOOTING, "SetSystemFactoryDefault",
                        inner="<FactoryDefault>Hard</FactoryDefault>"))
        self.assertEqual(hard["status"], 500)
        self.assertIn("ter:ActionNotSupported", hard["body"])
        soft = one(soap(REBOOTING, "SetSystemFactoryDefault",
                        inner="<FactoryDefault>Soft</FactoryDefault>"))
        self.assertEqual(soft["status"], 200)
        time.sleep(0.5)   # it goes down after the reply
        host = self.wait_for(soap(REBOOTING, "GetHostname"), lambda g: g["status"] == 200)
        self.assertEqual(find_text(host, "Name"), "onvif-228")
        dns_now = one(soap(REBOOTING, "GetDNS"))
        self.assertEqual(find_text(dns_now, "IPv4Address"), "192.168.0.1")


def client_probe(*args, timeout=60):
    """Our own ONVIF client (src/devaccess/onvif) run from the lab's PC."""
    r = ns_run(PC_NS, CLIENT_PROBE, *args, timeout=timeout)
    if r.returncode != 0:
        raise AssertionError(f"onvif_client_probe {args[0]} failed: {r.stdout} {r.stderr}")
    return json.loads(r.stdout)


class OurClient(unittest.TestCase):
    """The client of src/devaccess/onvif against every behaviour camsim plays."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(CLIENT_PROBE):
            raise AssertionError(f"{CLIENT_PROBE} is missing: build it (scripts/build)")
        cls.cam = labkit.start_camsim(cls, [], onvif=DEVICES)

    def test_search_finds_every_camera_on_both_adapters(self):
        got = client_probe("search", "1500")
        self.assertEqual(got["status"], "0x00000000")
        by_address = {d["address"]: d for d in got["devices"]}
        cameras = [d for d in DEVICES if d is not PRINTER]
        # The printer answers every probe with its own types: left out. The wrong-host
        # and link-local devices are reached at the address their answer came from.
        self.assertEqual(sorted(by_address), sorted(d["ip"] for d in cameras))
        self.assertEqual(len(got["devices"]), len(cameras), "one entry per device")
        for d in cameras:
            with self.subTest(d["ip"]):
                found = by_address[d["ip"]]
                self.assertEqual(found["xaddr"], url(d))
                self.assertEqual(found["hardware"], d["model"])
                self.assertTrue(found["endpoint"].startswith("urn:uuid:"))
        probes = [e for e in self.cam.journal() if e.get("event") == "onvif_probe"]
        self.assertEqual({e["iface"] for e in probes}, {"cam-a", "cam-b"})
        # Repeated within the wait, each time with a new MessageID.
        ids = {e["message_id"] for e in probes if e["iface"] == "cam-a"}
        self.assertGreaterEqual(len(ids), 2)

    def test_reads_learn_each_devices_ways(self):
        # (device, SOAP version, action= sent, credentials, clock offset about, media path)
        cases = [
            (PLAIN, "1.2", True, "usernametoken", 0, "/onvif/media_service"),
            (DIGEST, "1.2", True, "digest", 0, "/onvif/media_service"),
            (DIGEST_SHA256, "1.2", True, "digest", 0, "/onvif/media_service"),
            (SKEWED, "1.2", True, "usernametoken", 3600, "/onvif/media_service"),
            (SOAP11, "1.1", True, "usernametoken", 0, "/onvif/media_service"),
            (SOAP11_EMPTY, "1.1", True, "usernametoken", 0, "/onvif/media_service"),
            (REFUSE_ACTION, "1.2", False, "usernametoken", 0, "/onvif/media_service"),
            (REQUIRE_ACTION, "1.2", True, "usernametoken", 0, "/onvif/media_service"),
        ]
        for dev, soap_version, action, credentials, offset, media in cases:
            with self.subTest(dev["ip"]):
                got = client_probe("read", dev["ip"], "80", "/onvif/device_service", "admin",
                                   dev["password"], "5000")
                self.assertEqual(set(got["status"].values()), {"0x00000000"}, got)
                self.assertEqual((got["soap"], got["with_action"], got["credentials"]),
                                 (soap_version, action, credentials))
                self.assertAlmostEqual(got["clock_offset_s"], offset, delta=5)
                self.assertEqual(got["media_path"], media)
                self.assertEqual(got["info"], [dev.get("manufacturer", "Lumenza"), dev["model"], "1.0.0"])
                self.assertEqual(got["hostname"], f"onvif-{dev['ip'].split('.')[-1]}")
                self.assertEqual(got["address"], f"{dev['ip']}/24")
                self.assertEqual((got["gateways"], got["dns"], got["ntp"]),
                                 (["192.168.0.1"], ["192.168.0.1"], ["pool.ntp.org"]))
                self.assertEqual(got["users"], ["admin:Administrator"])
                self.assertEqual(got["stream_uri"], f"rtsp://{dev['ip']}/stream1")
        records = [e for e in self.cam.journal() if e.get("event") == "onvif"]
        # Never a token and Digest in one request; SHA-256 where the device offers it;
        # no GetServices where there is none, but GetCapabilities.
        self.assertFalse([e for e in records if e.get("auth") == "both"])
        algs = {e.get("digest_algorithm") for e in records
                if e["device"] == DIGEST_SHA256["ip"] and e.get("status") == 200 and e.get("auth") == "digest"}
        self.assertEqual(algs, {"SHA-256"})
        self.assertIn("GetCapabilities", [e.get("op") for e in records
                                          if e["device"] == REQUIRE_ACTION["ip"] and e["status"] == 200])

    def test_wrong_password_is_not_authorized(self):
        for dev in (PLAIN, DIGEST, SKEWED):
            with self.subTest(dev["ip"]):
                got = client_probe("read", dev["ip"], "80", "/onvif/device_service", "admin", "Wrong",
                                   "5000")
                self.assertEqual(got["status"]["device_information"], "0x800C0001", got)


NATIVE = labkit.device("00-02-D1-40-00-01", "192.168.0.240", "ORNX-QD240", product="Native One")


class SnavDiscover(unittest.TestCase):
    """snav discover --protocol: ONVIF cameras beside the maker's own devices."""

    @classmethod
    def setUpClass(cls):
        labkit.require_snav()
        cls.cam = labkit.start_camsim(cls, [NATIVE], onvif=DEVICES)

    def test_json_lists_both_kinds_by_protocol(self):
        cameras = [d for d in DEVICES if d is not PRINTER]
        # (option, native expected, ONVIF expected)
        for option, native, onvif in ((None, True, True), ("native", True, False),
                                      ("onvif", False, True), ("all", True, True)):
            with self.subTest(option):
                extra = ("--protocol", option) if option else ()
                devices, run = labkit.discover(*extra, wait=2)
                kinds = {}
                for d in devices:
                    kinds.setdefault(d.get("protocol", "native"), []).append(d)
                self.assertEqual(bool(kinds.get("native")), native, run.describe())
                self.assertEqual(bool(kinds.get("onvif")), onvif, run.describe())
                for d in kinds.get("native", []):
                    # The maker's entry as it always was, with its protocol.
                    self.assertEqual(set(d), {"protocol", "mac", "ip", "model", "product",
                                              "http_port", "second_port", "short_text", "flags",
                                              "link_local"})
                    self.assertEqual(d["protocol"], "native")
                if onvif:
                    by_ip = {d["ip"]: d for d in kinds["onvif"]}
                    self.assertEqual(sorted(by_ip), sorted(d["ip"] for d in cameras))
                    for d in cameras:
                        got = by_ip[d["ip"]]
                        self.assertEqual(set(got), {"protocol", "manufacturer", "model", "ip",
                                                    "http_port", "endpoint", "xaddr"})
                        self.assertEqual((got["manufacturer"], got["model"], got["xaddr"]),
                                         (d.get("manufacturer", "Lumenza"), d["model"], url(d)))
                if native:
                    self.assertEqual([d["ip"] for d in kinds["native"]], [NATIVE["ip"]])

    def test_table_has_protocol_and_maker_columns(self):
        run = labkit.run_snav("discover", "--wait", "2")
        self.assertEqual(run.rc, 0, run.describe())
        lines = run.stdout.splitlines()
        self.assertEqual(lines[0].split()[:3], ["PROTOCOL", "MAKER", "MAC"])
        rows = {line.split()[3]: line.split() for line in lines[1:-1]}
        self.assertEqual(rows[NATIVE["ip"]][:2], ["native", "-"])
        self.assertEqual(rows[DIGEST["ip"]][:2], ["onvif", "Brightlane"])
        self.assertEqual(rows[DIGEST["ip"]][4], "BL-7")
        count = len([d for d in DEVICES if d is not PRINTER]) + 1
        self.assertEqual(lines[-1], f"{count} devices found")

    def test_mac_asks_the_native_search_alone(self):
        devices, run = labkit.discover("--mac", NATIVE["mac"], wait=2)
        self.assertEqual([(d["protocol"], d["ip"]) for d in devices], [("native", NATIVE["ip"])])

    def test_unknown_protocol_is_a_usage_error(self):
        # (arguments, words of the error)
        for args, words in ((("--protocol", "upnp"), "--protocol"),
                            (("--protocol", "onvif", "--mac", NATIVE["mac"]), "--mac")):
            with self.subTest(args=args):
                run = labkit.run_snav("discover", *args)
                self.assertEqual(run.rc, 2, run.describe())
                self.assertIn(words, run.stderr)


class Scenario(unittest.TestCase):
    def test_bad_entries_are_refused(self):
        cases = [
            ("no ip", {}),
            ("unknown key", {"ip": "192.168.0.5", "colour": "red"}),
            ("bad auth", {"ip": "192.168.0.5", "auth": "basic"}),
            ("bad soap", {"ip": "192.168.0.5", "soap": "1.3"}),
            ("bad algorithm", {"ip": "192.168.0.5", "digest_algorithms": ["SHA-1"]}),
            ("markup in a name", {"ip": "192.168.0.5", "model": "<b>"}),
            ("empty user list", {"ip": "192.168.0.5", "users": []}),
            ("delay too long", {"ip": "192.168.0.5", "probe_delay_ms": 20000}),
            ("upload status", {"ip": "192.168.0.5", "upload_status": 404}),
            ("upload delay", {"ip": "192.168.0.5", "upload_delay_s": -1}),
            ("stream credentials", {"ip": "192.168.0.5", "stream_credentials": "yes"}),
        ]
        for name, entry in cases:
            with self.subTest(name):
                with self.assertRaises(ScenarioError):
                    onvif_from_dict(entry, 0)

    def test_defaults(self):
        cfg = onvif_from_dict({"ip": "192.168.0.5"}, 0)
        self.assertEqual((cfg.auth, cfg.soap, cfg.http_port, cfg.users[0]["username"]),
                         ("any", "both", 80, "admin"))
        self.assertEqual(cfg.endpoint, onvif_from_dict({"ip": "192.168.0.5"}, 1).endpoint)


if __name__ == "__main__":
    unittest.main()
