"""snav access: the three ways to reach a device, their warnings, the device's
status texts and the HTML page, against camsim in the lab on a private DHCP
network behind the lab router (a real UPnP gateway), with the check-IP
services in snav-inet telling the public address.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_access.py
"""

import os
import sys
import tempfile
import unittest
from html.parser import HTMLParser
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402
from test_ddns import PUBLIC, DdnsSim  # noqa: E402

MODEL = "ORNX-QD1"  # HTTP-API camera with RTSP and mobile view
ODD_NAME = 'my "cam" <1>&x y.sdp'
ODD_PATH = "my%20%22cam%22%20%3C1%3E&x%20y.sdp"

# The wizard's advice ("on DDNS page") in snav's words.
NO_FORWARDING = (
    "The device may not be accessed on the Internet now due to UPnP port forwarding is disabled."
    "snav setup 192.168.0.191 --upnp-forwarding on enables port mapping; or set it up in the router manually."
    "IP may be changed after reboot. snav setup 192.168.0.191 --ddns-host HOST --ddns-email EMAIL --ddns-key KEY "
    "sets up DDNS to solve this problem.")


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("private-dhcp")


def snav(*args, timeout=240):
    cmd = [str(labkit.require_snav()), *[str(a) for a in args], "--password", "pw"]
    return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=timeout))


class PageParser(HTMLParser):
    """Checks that every tag is closed in order; collects links and cell texts."""

    VOID = {"meta"}

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open, self.problems, self.hrefs, self.cells, self.charset = [], [], [], [], None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "meta":
            self.charset = attrs.get("charset")
        if tag == "a":
            self.hrefs.append(attrs.get("href"))
        if tag == "td":
            self.cells.append("")
        if tag not in self.VOID:
            self.open.append(tag)

    def handle_endtag(self, tag):
        if not self.open or self.open[-1] != tag:
            self.problems.append(f"</{tag}> closes {self.open[-1:] or 'nothing'}")
        else:
            self.open.pop()

    def handle_data(self, data):
        if self.open and self.open[-1] in ("td", "a"):
            self.cells[-1] += data


class Access(unittest.TestCase):
    DEVICES = [
        labkit.device("00-02-D1-00-71-01", "192.168.0.191", MODEL, password="pw", params={
            "network_rtsp_s0_accessname": ODD_NAME, "video_resolution": "176x144"},
            status_pages={"upnppf": ["02"], "ddnsupdate": None, "pppoe": ["02"]}),
        labkit.device("00-02-D1-00-71-02", "192.168.0.192", MODEL, password="pw", http_port=8080,
                      params={"network_rtsp_port": None}),
    ]

    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.Camsim(cls.DEVICES)
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()
        cls.sim = DdnsSim().start()
        cls.addClassCleanup(cls.sim.cleanup)

    def access(self, *args):
        run = snav("--json", "access", *args)
        self.assertEqual(run.rc, 0, run.describe())
        return run, run.json()

    def test_private_dhcp_behind_a_upnp_gateway_without_forwarding(self):
        mark = self.cam.mark()
        run, doc = self.access("192.168.0.191")
        self.assertEqual((doc["network_type"], doc["internet"], doc["gateway_found"]), (4, True, True), doc)
        self.assertEqual(doc["public_address"], PUBLIC)
        entries = {e["name"]: e for e in doc["entries"]}
        self.assertEqual(entries["home"], {
            "name": "home", "url": "http://192.168.0.191", "available": True, "warning": "",
            "caption": "Click here to link to your device from your home."})
        self.assertEqual(entries["internet"], {
            "name": "internet", "url": f"http://{PUBLIC}", "available": True, "warning": NO_FORWARDING,
            "caption": ""})
        self.assertEqual(entries["stream"], {
            "name": "stream", "url": f"rtsp://{PUBLIC}:554/{ODD_PATH}", "available": True, "warning": NO_FORWARDING,
            "caption": "Click here to link to your device from your mobile."})
        self.assertEqual(doc["status"], {
            "network_type": "Fixed IP", "upnp": "Disabled", "upnp_ports": "80, 554, 5556, 5557, 5558, 5559",
            "ddns": "Unknown", "pppoe": "Disabled", "wireless": "Your device does not support wireless."})
        paths = [e["path"] + ("?" + e["query"] if e.get("query") else "")
                 for e in self.cam.since(mark) if e.get("event") == "http" and e.get("ip") == "192.168.0.191"]
        for page in ("upnppf_stat.cgi", "ddnsupdate_stat.cgi", "pppoe_stat.cgi"):
            self.assertTrue(any(p.endswith(page) for p in paths), (page, paths))
        # The missing DDNS page is not read again.
        self.assertEqual(sum(p.endswith("ddnsupdate_stat.cgi") for p in paths), 1, paths)
        self.assertTrue(any("video_resolution" in p for p in paths), paths)

    def test_html_page_is_well_formed_and_escapes_the_device_texts(self):
        with tempfile.TemporaryDirectory() as folder:
            path = Path(folder) / "access.html"
            run, doc = self.access("192.168.0.191", "--html", path)
            self.assertEqual(doc["html"], str(path))
            page = path.read_text(encoding="utf-8")
        parser = PageParser()
        parser.feed(page)
        parser.close()
        self.assertEqual(parser.problems, [])
        self.assertEqual(parser.open, [])
        self.assertEqual(parser.charset, "utf-8")
        urls = [e["url"] for e in doc["entries"]]
        self.assertEqual(parser.hrefs, urls)
        self.assertIn(ODD_PATH.replace("&", "&amp;"), page)
        self.assertNotIn(ODD_NAME, page)
        self.assertEqual(parser.cells, ["Access from Home", urls[0], "Access from Internet", urls[1],
                                        "Access from mobile", urls[2]])

    def test_device_without_rtsp_on_port_8080(self):
        run, doc = self.access("192.168.0.192")
        entries = {e["name"]: e for e in doc["entries"]}
        self.assertEqual(entries["home"]["url"], "http://192.168.0.192:8080")
        self.assertEqual(entries["internet"]["url"], f"http://{PUBLIC}:8080")
        self.assertEqual(entries["stream"], {"name": "stream", "url": "", "caption": "", "available": False,
                                             "warning": "The device does not support RTSP protocol."})
        self.assertEqual(doc["status"]["upnp_ports"], "8080")
        self.assertEqual(doc["status"]["upnp"], "Normal")

    def test_a_page_that_cannot_be_written_fails_the_command(self):
        run = snav("access", "192.168.0.192", "--html", "/proc/self/access.html")
        self.assertEqual(run.rc, 1, run.describe())
        self.assertIn("cannot create /proc/self/access.html", run.stderr)
        self.assertIn("Access from Home:", run.stdout)


if __name__ == "__main__":
    unittest.main()
