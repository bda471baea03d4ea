"""`snav doctor` in the lab: a healthy lab, a firewall rule, a link without
carrier, two devices on one address, a device in another subnet."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
from labkit import PC_NS, device, ns_run  # noqa: E402

WAIT = 1.5
PROBLEMS_EXIT = 3
SW_NS = labkit.SW_NS

CAM_A = "00-02-D1-40-00-01"
CAM_B = "00-02-D1-40-00-02"
TWIN_1 = "00-02-D1-40-00-11"
TWIN_2 = "00-02-D1-40-00-12"
FAR = "00-02-D1-40-00-21"

HEALTHY = [
    device(CAM_A, "192.168.0.50", "ORNX-QD1001"),
    device(CAM_B, "10.20.1.1", "ORNX-QD1002", segment="b"),
]
BROKEN = [
    device(TWIN_1, "192.168.0.60", "ORNX-QD2001"),
    device(TWIN_2, "192.168.0.60", "ORNX-QD2002"),
    device(FAR, "192.168.7.50", "ORNX-QD2003"),
]


def setUpModule():
    labkit.require_root()
    labkit.require_snav()
    labkit.use_lab()


def doctor(*args):
    run = labkit.run_snav("--json", "doctor", "--wait", WAIT, *args)
    if run.rc not in (0, PROBLEMS_EXIT):
        raise AssertionError(f"snav doctor failed\n{run.describe()}")
    return run, run.json()


def findings(doc, code=None, severity=None):
    return [f for f in doc["findings"]
            if (code is None or f["code"] == code) and (severity is None or f["severity"] == severity)]


def check(cmd, ns=PC_NS):
    r = ns_run(ns, *cmd)
    if r.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} in {ns}: {r.stderr}")
    return r.stdout


def has_carrier(ifname):
    links = json.loads(check(["ip", "-j", "link", "show", "dev", ifname]))
    return "LOWER_UP" in links[0]["flags"]


def wait_carrier(ifname, want, timeout=10):
    deadline = time.monotonic() + timeout
    while has_carrier(ifname) != want:
        if time.monotonic() > deadline:
            raise AssertionError(f"{ifname}: carrier still {not want}")
        time.sleep(0.05)


class HealthyLab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, HEALTHY)

    def test_no_problem_and_exit_zero(self):
        run, doc = doctor()
        self.assertEqual(run.rc, 0, run.describe())
        self.assertEqual(doc["problems"], 0, run.describe())
        self.assertEqual(findings(doc, severity="problem"), [], run.describe())
        self.assertEqual({d["mac"] for d in doc["devices"]}, {CAM_A, CAM_B})
        adapters = {a["name"]: a for a in doc["adapters"]}
        for name, address in (("pc-a", "192.168.0.10/24"), ("pc-b", "10.20.0.10/16")):
            self.assertTrue(adapters[name]["usable"], adapters)
            self.assertTrue(adapters[name]["carrier"], adapters)
            self.assertIn(address, adapters[name]["addresses"])
        self.assertEqual({f["subject"] for f in findings(doc, "adapter-ok")} >= {"pc-a", "pc-b"}, True, doc)
        self.assertEqual(len(findings(doc, "firewall-ok")), 1, run.describe())

    def test_asked_device_found_by_mac_and_by_ip(self):
        for asked, other in ((CAM_B, "10.20.1.1"), ("192.168.0.50", CAM_A)):
            with self.subTest(asked=asked):
                run, doc = doctor(asked)
                self.assertEqual(run.rc, 0, run.describe())
                found = findings(doc, "device-found")
                self.assertEqual(len(found), 1, run.describe())
                self.assertIn(other, found[0]["text"])

    def test_text_output_and_exit_status(self):
        run = labkit.run_snav("doctor", "--wait", WAIT, "00-02-D1-7F-7F-7F")
        self.assertEqual(run.rc, PROBLEMS_EXIT, run.describe())
        self.assertIn("[problem] device-not-found", run.stdout)
        self.assertIn("What to do:", run.stdout)

    def test_firewall_rule_dropping_answers_is_named(self):
        self.addCleanup(ns_run, PC_NS, "nft", "delete", "table", "inet", "snavtest")
        check(["nft", "add", "table", "inet", "snavtest"])
        check(["nft", "add", "chain", "inet", "snavtest", "input",
               "{ type filter hook input priority 0 ; policy accept ; }"])
        check(["nft", "add", "rule", "inet", "snavtest", "input", "udp", "sport", "10000", "drop"])
        rules = json.loads(check(["nft", "-j", "list", "chain", "inet", "snavtest", "input"]))["nftables"]
        handle = next(o["rule"]["handle"] for o in rules if "rule" in o)

        run, doc = doctor(CAM_A)
        self.assertEqual(run.rc, PROBLEMS_EXIT, run.describe())
        hits = findings(doc, "firewall-drops-answers", "problem")
        self.assertEqual(len(hits), 1, run.describe())
        self.assertEqual(hits[0]["subject"], f"table inet snavtest, chain input, handle {handle}")
        self.assertIn("'udp sport 10000 drop'", hits[0]["text"])
        self.assertIn(f"nft delete rule inet snavtest input handle {handle}", hits[0]["action"])
        self.assertEqual(findings(doc, "firewall-ok"), [])
        # The answers really were dropped: the device is missing and the firewall named.
        self.assertEqual(doc["devices"], [], run.describe())
        missing = findings(doc, "device-not-found", "problem")
        self.assertEqual(len(missing), 1, run.describe())
        self.assertIn("firewall", missing[0]["action"])

    def test_link_without_carrier(self):
        def restore():
            ns_run(SW_NS, "ip", "link", "set", "sw-pc-b", "up")
            wait_carrier("pc-b", True)
        self.addCleanup(restore)
        check(["ip", "link", "set", "sw-pc-b", "down"], ns=SW_NS)
        wait_carrier("pc-b", False)

        run, doc = doctor(CAM_B)
        self.assertEqual(run.rc, PROBLEMS_EXIT, run.describe())
        dark = findings(doc, "no-carrier")
        self.assertEqual([f["subject"] for f in dark], ["pc-b"], run.describe())
        self.assertEqual(dark[0]["severity"], "warning")
        adapters = {a["name"]: a for a in doc["adapters"]}
        self.assertFalse(adapters["pc-b"]["carrier"])
        self.assertFalse(adapters["pc-b"]["usable"])
        self.assertTrue(adapters["pc-a"]["usable"])
        missing = findings(doc, "device-not-found", "problem")
        self.assertEqual(len(missing), 1, run.describe())
        self.assertIn("pc-b", missing[0]["action"])


class BrokenLab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, BROKEN)
        cls.outcome, cls.doc = doctor()

    def test_exit_status_says_problems(self):
        self.assertEqual(self.outcome.rc, PROBLEMS_EXIT, self.outcome.describe())
        self.assertEqual(self.doc["problems"], len(findings(self.doc, severity="problem")))

    def test_two_macs_on_one_address(self):
        conflicts = findings(self.doc, "address-conflict", "problem")
        self.assertEqual([f["subject"] for f in conflicts], ["192.168.0.60"], self.outcome.describe())
        self.assertIn(TWIN_1, conflicts[0]["text"])
        self.assertIn(TWIN_2, conflicts[0]["text"])

    def test_device_in_another_subnet(self):
        far = findings(self.doc, "device-outside-subnets", "problem")
        self.assertEqual([f["subject"] for f in far], [FAR], self.outcome.describe())
        self.assertIn("192.168.7.50", far[0]["text"])
        self.assertIn("192.168.0.0/24", far[0]["text"])
        self.assertIn("192.168.7.0/24", far[0]["action"])
        # The twins are in the PC's subnet.
        self.assertEqual(findings(self.doc, "device-outside-subnets", None), far)


if __name__ == "__main__":
    unittest.main()
