"""Where the link-local aliases send the PC's traffic: a camera on its factory
address 192.168.0.99 on segment A, where the PC has 192.168.0.10/24, stays
reached on that link (the host route through the aliases goes only on pc-b,
which does not hold 192.168.0.99), and link-local cameras behind either
adapter are reached on the link their answer came in on, as snav doctor says.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_alias_routes.py
"""

import json
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

MODEL = "ORNX-QD1"
WAIT = "2"
PROBLEMS_EXIT = 3
ADAPTERS = ("pc-a", "pc-b")
FACTORY_A = "00-02-D1-98-00-01"
LINK_LOCAL_A = "00-02-D1-98-00-02"
LINK_LOCAL_B = "00-02-D1-98-00-03"
# mac -> (address, segment, the PC's adapter facing it)
DEVICES = {
    FACTORY_A: ("192.168.0.99", "a", "pc-a"),
    LINK_LOCAL_A: ("169.254.77.10", "a", "pc-a"),
    LINK_LOCAL_B: ("169.254.77.20", "b", "pc-b"),
}


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


def pc_ip(*args):
    return labkit.ns_run(labkit.PC_NS, "ip", *args, check=True).stdout


def link_local_aliases():
    """adapter -> its 169.254 addresses."""
    return {ifname: [a["local"] for a in netlab.pc_addresses(ifname) if a["local"].startswith("169.254.")]
            for ifname in ADAPTERS}


def route_device(address):
    """The adapter the PC sends to address through now."""
    words = pc_ip("-4", "route", "get", address).split()
    return words[words.index("dev") + 1]


class AliasRoutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.Camsim([labkit.device(mac, ip, MODEL, segment=segment, password="pw")
                                 for mac, (ip, segment, _) in DEVICES.items()])
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()
        cls.config = tempfile.mkdtemp(prefix="snav-config-")
        cls.addClassCleanup(shutil.rmtree, cls.config, True)

    def setUp(self):
        self.assert_clean()

    def snav(self, *args, timeout=120):
        cmd = ["env", f"XDG_CONFIG_HOME={self.config}", str(labkit.require_snav()), *[str(a) for a in args]]
        return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=timeout))

    def assert_clean(self):
        self.assertEqual(link_local_aliases(), {ifname: [] for ifname in ADAPTERS})
        self.assertNotIn("192.168.0.99", pc_ip("-4", "route", "show", "table", "main"))
        self.assertNotIn("169.254.", pc_ip("-4", "route", "show", "table", "main"))

    def asked_from(self, mark, mac):
        """The PC addresses the device's HTTP requests came from."""
        ip = DEVICES[mac][0]
        return {e["src"].split(":")[0] for e in self.cam.since(mark)
                if e.get("event") == "http" and e.get("ip") == ip}

    def own_addresses(self, ifname):
        return {a["local"] for a in netlab.pc_addresses(ifname)}

    def test_inventory_with_aliases_reads_every_device_on_the_link_it_answered_on(self):
        mark = self.cam.mark()
        run = self.snav("--json", "inventory", "--aliases", "--wait", WAIT, "--password", "pw")
        self.assertEqual(run.rc, 0, run.describe())
        found = {d["mac"]: d for d in run.json()["devices"]}
        self.assertEqual(sorted(found), sorted(DEVICES), run.describe())
        for mac, (ip, _, ifname) in DEVICES.items():
            with self.subTest(device=ip):
                self.assertEqual((found[mac]["address"], found[mac]["status"], found[mac]["code"]),
                                 (ip, "ok", "0x00000000"), run.describe())
        # The requests left by the adapter facing each device; the aliases are gone now,
        # so they are told from the PC's own addresses by what they are not.
        for mac, (ip, _, ifname) in DEVICES.items():
            with self.subTest(device=ip):
                sources = self.asked_from(mark, mac)
                self.assertTrue(sources, "the device was asked")
                if ip == "192.168.0.99":
                    self.assertEqual(sources, {labkit.PC_A}, "from pc-a's own address, on its link")
                else:
                    self.assertTrue(all(s.startswith("169.254.") for s in sources), sources)
        self.assert_clean()

    def test_while_the_aliases_last_each_device_is_routed_to_the_adapter_it_answered_on(self):
        proc = labkit.spawn_snav(self, "--json", "discover", "--aliases", "--wait", "60",
                                 env={"XDG_CONFIG_HOME": self.config})
        # Up once both adapters have their alias and the link-local devices their routes.
        deadline = time.monotonic() + 20
        while not (all(link_local_aliases().values()) and
                   "169.254.77.20" in pc_ip("-4", "route", "show", "169.254.77.20")):
            self.assertIsNone(proc.poll(), "snav discover ended early")
            self.assertLess(time.monotonic(), deadline, "no aliases and routes\n" + pc_ip("-4", "route"))
            time.sleep(0.05)

        # The host route through the aliases only where 192.168.0.99 is not on the link.
        self.assertIn("via 169.254.0.0", pc_ip("-4", "route", "show", "192.168.0.99", "dev", "pc-b"))
        self.assertNotIn("via", pc_ip("-4", "route", "show", "192.168.0.99", "dev", "pc-a"))
        for mac, (ip, _, ifname) in DEVICES.items():
            with self.subTest(device=ip):
                self.assertEqual(route_device(ip), ifname, pc_ip("-4", "route"))
        # Any program reaches them meanwhile: snav info by address, as the wizard's users would.
        for mac, (ip, _, ifname) in DEVICES.items():
            with self.subTest(device=ip):
                mark = self.cam.mark()
                info = self.snav("--json", "info", ip, "--password", "pw")
                self.assertEqual(info.rc, 0, info.describe())
                self.assertEqual(info.json()["mac"], mac)
                self.assertLessEqual(self.asked_from(mark, mac), self.own_addresses(ifname))

        # SIGTERM ends the search early; the run still lists and tidies.
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM, err)
        self.assertEqual(sorted(d["mac"] for d in json.loads(out)["devices"]), sorted(DEVICES))
        self.assert_clean()

    def test_doctor_says_the_aliases_reach_a_link_local_device_where_they_do(self):
        run = self.snav("--json", "doctor", "--wait", WAIT)
        self.assertIn(run.rc, (0, PROBLEMS_EXIT), run.describe())
        doc = run.json()
        for mac, (ip, _, ifname) in DEVICES.items():
            if not ip.startswith("169.254."):
                continue
            with self.subTest(device=ip):
                said = [f for f in doc["findings"] if f["subject"] == mac]
                self.assertEqual([(f["code"], f["severity"]) for f in said], [("link-local-device", "info")],
                                 run.describe())
                self.assertIn(f" on {ifname} reaches it", said[0]["text"])
                other = next(a for a in ADAPTERS if a != ifname)
                self.assertNotIn(f"on {other}", said[0]["text"], "only the alias facing the device reaches it")
        self.assert_clean()
        # And so it is: the device is read through that alias.
        run = self.snav("--json", "inventory", "--aliases", "--wait", WAIT, "--password", "pw")
        self.assertEqual(run.rc, 0, run.describe())
        read = {d["mac"]: d["status"] for d in run.json()["devices"]}
        self.assertEqual({mac: read.get(mac) for mac in (LINK_LOCAL_A, LINK_LOCAL_B)},
                         {LINK_LOCAL_A: "ok", LINK_LOCAL_B: "ok"}, run.describe())


if __name__ == "__main__":
    unittest.main()
