"""tests/lab/lab.sh: topology, idempotence, isolation from the host, teardown."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
from labkit import CAM_NS, LAB_NAMESPACES, PC_NS, ROUTER_NS, SW_NS, lab, lab_down, lab_namespaces, ns_run  # noqa: E402

# (namespace, interface, address or None, bridge its switch port joins)
TOPOLOGY = [
    (PC_NS, "pc-a", "192.168.0.10/24", "br-a"),
    (PC_NS, "pc-b", "10.20.0.10/16", "br-b"),
    (CAM_NS, "cam-a", "192.168.0.2/24", "br-a"),
    (CAM_NS, "cam-b", "10.20.0.2/16", "br-b"),
    (ROUTER_NS, "rt-a", "192.168.0.1/24", "br-a"),
    (ROUTER_NS, "rt-c", "192.0.2.1/24", "br-c"),
]
LAB_NAMES = ("pc-", "cam-", "sw-", "br-", "rt-", "inet-")


def setUpModule():
    labkit.require_root()
    unittest.addModuleCleanup(lab_down)
    lab_down()


def root_links():
    out = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True,
                         check=True).stdout
    return {line.split(":")[1].strip().split("@")[0] for line in out.splitlines()}


def addresses(ns, iface):
    out = ns_run(ns, "ip", "-o", "-4", "addr", "show", "dev", iface, check=True).stdout
    return [line.split()[3] for line in out.splitlines()]


def sysctl(ns, key):
    return ns_run(ns, "sysctl", "-n", key, check=True).stdout.strip()


class LabUp(unittest.TestCase):
    def setUp(self):
        self.addCleanup(lab_down)

    def test_up_twice_builds_the_topology_without_touching_the_host(self):
        before = root_links()
        monitor = subprocess.Popen(["ip", "-o", "monitor", "link"], stdout=subprocess.PIPE,
                                   text=True)
        self.addCleanup(lambda: monitor.poll() is None and monitor.kill())
        time.sleep(0.3)   # let the monitor subscribe before the lab is built
        lab("up")
        lab("up")
        time.sleep(0.3)
        monitor.terminate()
        events, _ = monitor.communicate(timeout=5)

        self.assertEqual(lab_namespaces(), LAB_NAMESPACES)
        self.assertEqual(root_links(), before)
        # Not even briefly: the root namespace never saw a lab interface.
        leaked = [e for e in events.splitlines() if any(n in e for n in LAB_NAMES)]
        self.assertEqual(leaked, [])

        for ns, iface, addr, bridge in TOPOLOGY:
            with self.subTest(iface=iface):
                self.assertEqual(addresses(ns, iface), [addr])
                link = ns_run(SW_NS, "ip", "-o", "link", "show", "dev", f"sw-{iface}",
                              check=True).stdout
                self.assertIn(f"master {bridge}", link)
                self.assertIn("state UP", link)
                self.assertEqual(sysctl(ns, f"net.ipv6.conf.{iface}.disable_ipv6"), "1")
        for ns in LAB_NAMESPACES:
            with self.subTest(ns=ns):
                self.assertIn("UP", ns_run(ns, "ip", "-o", "link", "show", "lo").stdout)
                self.assertEqual(sysctl(ns, "net.ipv6.conf.all.disable_ipv6"), "1")

    def test_up_completes_a_half_built_lab(self):
        # What a crash in the middle of `up` leaves behind.
        subprocess.run(["ip", "netns", "add", SW_NS], check=True)
        subprocess.run(["ip", "netns", "add", PC_NS], check=True)
        subprocess.run(["ip", "-n", PC_NS, "link", "add", "pc-a", "type", "veth",
                        "peer", "name", "sw-pc-a", "netns", SW_NS], check=True)
        lab("up")
        self.assertEqual(lab_namespaces(), LAB_NAMESPACES)
        for ns, iface, addr, _ in TOPOLOGY:
            with self.subTest(iface=iface):
                self.assertEqual(addresses(ns, iface), [addr])

    def test_exec_runs_in_the_namespace_and_passes_the_exit_code(self):
        lab("up")
        r = lab("exec", PC_NS, "ip", "-o", "-4", "addr", "show", "dev", "pc-b")
        self.assertIn("10.20.0.10/16", r.stdout)
        self.assertEqual(lab("exec", "cam", "false", check=False).returncode, 1)
        self.assertNotEqual(lab("exec", "nope", "true", check=False).returncode, 0)

    def test_status_lists_namespaces_and_addresses(self):
        lab("up")
        out = lab("status").stdout
        for ns in LAB_NAMESPACES:
            self.assertIn(ns, out)
        for _, _, addr, _ in TOPOLOGY:
            self.assertIn(addr, out)


class LabDown(unittest.TestCase):
    def setUp(self):
        self.addCleanup(lab_down)

    def test_down_removes_namespaces_and_their_processes(self):
        lab("up")
        sleeper = subprocess.Popen(["ip", "netns", "exec", CAM_NS, "sleep", "300"])
        self.addCleanup(lambda: sleeper.poll() is None and sleeper.kill())
        lab("down")
        self.assertEqual(lab_namespaces(), [])
        self.assertIsNotNone(sleeper.wait(timeout=10))

    def test_down_is_safe_when_nothing_or_a_fragment_exists(self):
        for state in ("nothing", "fragment"):
            with self.subTest(state=state):
                if state == "fragment":
                    subprocess.run(["ip", "netns", "add", CAM_NS], check=True)
                self.assertEqual(lab("down", check=False).returncode, 0)
                self.assertEqual(lab_namespaces(), [])


class TwoLabs(unittest.TestCase):
    """Lab instances side by side (the test runner uses several at once): the
    same addresses in each, and nothing of one seen from the other."""

    # Derived from this instance's prefix, so that parallel runs never share it.
    OTHER = labkit.PREFIX[:-1] + "x-"

    def test_a_device_of_one_lab_is_not_found_from_the_other(self):
        other = self.OTHER
        labkit.require_snav()
        self.addCleanup(lab_down)
        self.addCleanup(lab, "down", check=False, prefix=other)
        lab("up")
        lab("up", prefix=other)
        self.assertEqual(lab_namespaces(other),
                         sorted(other + ns[len(labkit.PREFIX):] for ns in LAB_NAMESPACES))
        self.assertEqual(lab_namespaces(), LAB_NAMESPACES)

        mac = "00:02:D1:7A:B0:01"
        cam = labkit.Camsim([labkit.device(mac, "192.168.0.50", "ORNX-QDtwin")], ns=other + "cam")
        self.addCleanup(cam.cleanup)
        cam.start()
        found, _ = labkit.discover(ns=other + "pc")
        self.assertEqual([d["mac"] for d in found], [labkit.mac_dash(mac)])
        mark = cam.mark()
        found, _ = labkit.discover()
        self.assertEqual(found, [])
        # Both PCs have the same address: only the journal's timing tells them apart.
        self.assertEqual(labkit.queries(cam.since(mark)), [])

        # Taking one down leaves the other as it was.
        cam.stop()
        lab("down", prefix=other)
        self.assertEqual(lab_namespaces(other), [])
        self.assertEqual(lab_namespaces(), LAB_NAMESPACES)
        self.assertEqual(addresses(PC_NS, "pc-a"), ["192.168.0.10/24"])


if __name__ == "__main__":
    unittest.main()
