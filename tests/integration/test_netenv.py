"""snav detect, ping, free-address and discover --aliases in the lab.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_netenv.py
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402


def setUpModule():
    labkit.use_lab()


def detect():
    run = labkit.run_snav("--json", "detect", timeout=120)
    if run.rc != 0:
        raise AssertionError(run.describe())
    return run.json()


class Detect(unittest.TestCase):
    # scenario -> (type, label, adapter whose address the profile carries, gateway probed)
    CASES = {
        "private-fixed": (5, "Private Fixed IP", "pc-a", True),
        "private-dhcp": (4, "Private DHCP", "pc-a", True),
        "public-dhcp": (2, "Public DHCP", "pc-c", False),
        "public-other": (3, "Public Fixed IP", "pc-c", False),
        "no-internet": (0, "Unconnected", None, False),
        "base": (0, "Unconnected", None, False),
    }

    def test_network_types(self):
        for scenario, (kind, label, adapter, probed) in self.CASES.items():
            with self.subTest(scenario=scenario):
                netlab.set_scenario(scenario)
                doc = detect()
                self.assertEqual(doc["network_type"], kind, doc)
                self.assertEqual(doc["label"], label)
                self.assertIs(doc["internet"], bool(kind))
                self.assertEqual(doc["gateway_tested"], 1 if probed else 0, doc)
                # miniupnpd is a real IGD with a WANIPConnection service.
                self.assertEqual(doc["gateway_found"], 1 if probed else 0, doc)
                if adapter:
                    want = netlab.pc_addresses(adapter)[0]["local"]
                    self.assertEqual(doc["profile"]["address"], want)
                names = {a["name"]: a for a in doc["adapters"]}
                self.assertIn("pc-a", names)
                self.assertNotIn("lo", names)
                dhcp_adapters = {n for n, a in names.items() if a["dhcp"]}
                expect_dhcp = {"private-dhcp": {"pc-a"}, "public-dhcp": {"pc-c"},
                               "public-other": {"pc-a"}, "no-internet": {"pc-a"}}.get(scenario, set())
                self.assertEqual(dhcp_adapters, expect_dhcp)


def pc_ip(*args):
    return labkit.ns_run(labkit.PC_NS, "ip", *args, check=True).stdout


def link_local_aliases():
    return [a["local"] for ifname in ("pc-a", "pc-b")
            for a in netlab.pc_addresses(ifname) if a["local"].startswith("169.254.")]


class Aliases(unittest.TestCase):
    """Aliases, neighbour entries and host routes exist only while a run lasts."""

    DEVICE = "169.254.10.20"

    @classmethod
    def setUpClass(cls):
        netlab.set_scenario("base")
        labkit.start_camsim(cls, [labkit.device("00-02-D1-00-77-01", cls.DEVICE, "ORNX-QD1",
                                                segment="a", http_port=80)])
        cls.config = tempfile.mkdtemp(prefix="snav-config-")

    def setUp(self):
        self.env = {"XDG_CONFIG_HOME": self.config}

    def start(self, wait):
        proc = labkit.spawn_snav(self, "-v", "--json", "discover", "--aliases", "--wait", wait, env=self.env)
        deadline = time.time() + 15
        while time.time() < deadline and len(link_local_aliases()) < 2:
            time.sleep(0.05)
        return proc

    def reach_device(self):
        r = labkit.ns_run(labkit.PC_NS, labkit.PYTHON, "-c",
                          "import socket,sys; s=socket.create_connection((sys.argv[1],80),2); s.close()",
                          self.DEVICE, timeout=10)
        return r.returncode == 0

    def assert_clean(self):
        self.assertEqual(link_local_aliases(), [])
        self.assertNotIn("169.254.0.0", pc_ip("neigh", "show"))
        self.assertNotIn("192.168.0.99", pc_ip("route", "show"))

    def test_a_run_adds_everything_and_removes_it_after(self):
        self.assert_clean()
        self.assertFalse(self.reach_device(), "a link-local device is out of reach without aliases")
        proc = self.start(wait=4)
        self.assertEqual(len(link_local_aliases()), 2, "one alias per adapter")
        for ifname in ("pc-a", "pc-b"):
            with self.subTest(ifname=ifname):
                neigh = pc_ip("neigh", "show", "169.254.0.0", "dev", ifname)
                self.assertIn("ff:ff:ff:ff:ff:ff", neigh)
                self.assertIn("PERMANENT", neigh)
        # The host route through the aliases goes where 192.168.0.99 is not on
        # the link; pc-a's subnet holds it, so it stays on pc-a's link.
        self.assertIn("via 169.254.0.0", pc_ip("route", "show", "192.168.0.99", "dev", "pc-b"))
        on_a = pc_ip("route", "show", "192.168.0.99", "dev", "pc-a")
        self.assertNotIn("via", on_a)
        self.assertIn("scope link src 192.168.0.10", on_a)
        self.assertTrue(self.reach_device(), "the aliases reach a link-local device")
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        self.assert_clean()
        self.assertFalse(self.reach_device())
        macs = [d["mac"] for d in json.loads(out)["devices"]]
        self.assertIn("00-02-D1-00-77-01", macs)

    def test_a_killed_run_is_tidied_by_the_next(self):
        proc = self.start(wait=20)
        left = link_local_aliases()
        self.assertEqual(len(left), 2)
        proc.kill()
        proc.communicate()
        self.assertEqual(sorted(link_local_aliases()), sorted(left), "kill -9 leaves the aliases")
        run = subprocess.run(["ip", "netns", "exec", labkit.PC_NS, str(labkit.require_snav()), "-v",
                              "discover", "--aliases", "--wait", "0.5"],
                             env={**os.environ, **self.env}, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        for address in left:
            self.assertIn(f"removed alias {address} left by an earlier run", run.stderr)
        self.assert_clean()
        with open(os.path.join(self.config, "Camera Installer", "Camera Installer.conf")) as f:
            self.assertNotIn("169.254.", f.read())


class FreeAddressAndPing(unittest.TestCase):
    FREE = "192.168.0.200"

    @classmethod
    def setUpClass(cls):
        netlab.set_scenario("base")
        taken = [n for n in range(3, 255) if n not in (10, 200)]
        cls.devices = [labkit.device(f"00-02-D1-00-88-{n:02X}", f"192.168.0.{n}", "ORNX-QD1", segment="a",
                                     http_port=0) for n in taken]
        labkit.start_camsim(cls, cls.devices)

    def test_free_address_skips_every_address_that_answers_arp(self):
        run = labkit.run_snav("--json", "free-address", "--adapter", "pc-a", timeout=120)
        self.assertEqual(run.rc, 0, run.describe())
        self.assertEqual(run.json(), {"adapter": "pc-a", "address": self.FREE})

    def test_ping(self):
        # As ping(8): 1 when the address stays silent.
        for address, silent, rc in (("192.168.0.1", 0, 0), (self.FREE, 1, 1)):
            with self.subTest(address=address):
                run = labkit.run_snav("--json", "ping", address)
                self.assertEqual(run.rc, rc, run.describe())
                self.assertEqual(run.json(), {"address": address, "silent": silent})
        still = labkit.run_snav("ping", "192.168.0.1", "--until-silent", "1500")
        self.assertEqual(still.rc, 1, still.describe())
        self.assertIn("error 0x80000005", still.stderr)
        gone = labkit.run_snav("ping", self.FREE, "--until-silent", "3000")
        self.assertEqual(gone.rc, 0, gone.describe())


class WithoutPrivileges(unittest.TestCase):
    """An unprivileged user is told which capability is missing."""

    def snav_as_nobody(self, *args):
        return labkit.ns_run(labkit.PC_NS, "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "--inh-caps=-all", "--bounding-set=-all", str(labkit.require_snav()), *args,
                             timeout=60)

    def test_missing_capabilities_are_named(self):
        netlab.set_scenario("base")
        cases = (
            (("discover", "--aliases", "--wait", "0.2"), "CAP_NET_ADMIN"),
            (("ping", "192.168.0.1"), "CAP_NET_RAW"),
            (("free-address", "--adapter", "pc-a"), "CAP_NET_RAW"),
        )
        for args, capability in cases:
            with self.subTest(args=args):
                r = self.snav_as_nobody(*args)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr, r"^error 0x[0-9A-F]{8}: ")
                self.assertIn(capability, r.stderr)
        self.assertEqual(link_local_aliases(), [])


if __name__ == "__main__":
    unittest.main()
