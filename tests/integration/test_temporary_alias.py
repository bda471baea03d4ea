"""Devices whose address is outside the subnets of the adapter their answer
came in on: a camera on its factory address 192.168.0.99 and one set up for
another site (172.16.9.0/24), both on segment B, where the PC has only
10.20.0.10/16 (its 192.168.0.10/24 is on segment A). snav reaches them
through a temporary address of their subnet on pc-b, for the run only; a run
killed with SIGKILL leaves it behind until the next run.

camsim's devices are addresses of the camsim namespace's kernel, which drops
TCP segments that arrive in link-layer broadcast frames, as a Linux camera does.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_temporary_alias.py
"""

import ipaddress
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

MODEL = "ORNX-QD1"
FAST = {"SNAV_CLOCK_SCALE": "50"}
FACTORY = "00-02-D1-99-00-01"
OTHER_SITE = "00-02-D1-99-00-02"
STALLED = "00-02-D1-99-00-03"
ADAPTERS = ("pc-a", "pc-b")


def dev(mac, ip, **fields):
    return labkit.device(mac, ip, MODEL, segment="b", password="pw", reboot_seconds=1, reboot_delay_ms=200,
                         **fields)


DEVICES = [
    dev(FACTORY, "192.168.0.99"),
    dev(OTHER_SITE, "172.16.9.99"),
    dev(STALLED, "172.16.9.98", http_misbehave=["never_answer"]),
]


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


def snav(*args, env=None, timeout=120):
    prefix = ["env", *[f"{k}={v}" for k, v in (env or {}).items()]] if env else []
    cmd = [*prefix, str(labkit.require_snav()), *[str(a) for a in args]]
    return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=timeout))


def host_addresses():
    """The /32 addresses on the PC's lab adapters: only temporary ones are."""
    return sorted((ifname, a["local"]) for ifname in ADAPTERS
                  for a in netlab.pc_addresses(ifname) if a["prefixlen"] == 32)


def routes():
    return sorted(labkit.ns_run(labkit.PC_NS, "ip", "-4", "route", "show", "table", "main").stdout.splitlines())


def reached_through(run, subnet):
    """The temporary address the run said it reached the device through, on pc-b."""
    m = re.search(r"reached through the temporary address (\S+) on (\S+)", run.stderr)
    if m is None:
        raise AssertionError(f"no word of a temporary address\n{run.describe()}")
    address, adapter = m.group(1), m.group(2)
    if adapter != "pc-b" or ipaddress.ip_address(address) not in ipaddress.ip_network(subnet):
        raise AssertionError(f"{address} on {adapter}, not an address of {subnet} on pc-b\n{run.describe()}")
    return address


class TemporaryAddresses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.Camsim(DEVICES)
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()
        cls.routes = routes()

    def setUp(self):
        self.assertEqual(host_addresses(), [])

    def assertNothingLeft(self):
        self.assertEqual(host_addresses(), [], "no temporary address stays")
        self.assertEqual(routes(), self.routes, "no route stays")
        self.assertEqual(labkit.run_entries(), [], "no run entry stays")

    def requests_from(self, mark, address):
        return [e for e in self.cam.since(mark) if e.get("event") == "http" and e.get("ip") == "192.168.0.99"
                and e.get("src", "").split(":")[0] == address]

    def test_1_a_factory_address_is_opened_and_read_by_mac(self):
        mark = self.cam.mark()
        opened = snav("open", FACTORY, "--password", "pw")
        self.assertEqual(opened.rc, 0, opened.describe())
        address = reached_through(opened, "192.168.0.0/24")
        self.assertIn("192.168.0.99 is outside the subnets of pc-b", opened.stderr)
        self.assertNotEqual(address, "192.168.0.99")
        info = snav("--json", "info", FACTORY, "--password", "pw")
        self.assertEqual(info.rc, 0, info.describe())
        self.assertEqual(info.json()["mac"], FACTORY)
        self.assertTrue(self.requests_from(mark, address), "the device was asked from the temporary address")
        self.assertNothingLeft()

    def test_2_an_address_outside_every_subnet_is_reached_when_given_as_ip(self):
        run = snav("--json", "info", "172.16.9.99", "--password", "pw")
        self.assertEqual(run.rc, 0, run.describe())
        reached_through(run, "172.16.9.0/24")
        self.assertEqual(run.json()["mac"], OTHER_SITE)
        self.assertNothingLeft()

    def test_3_a_run_killed_with_sigkill_leaves_its_address_to_the_next_run(self):
        cmd = ["ip", "netns", "exec", labkit.PC_NS, str(labkit.require_snav()), "open", STALLED,
               "--password", "pw", "--timeout", "60000"]
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 30
            while not any(a.startswith("172.16.9.") for _, a in host_addresses()):
                self.assertIsNone(proc.poll(), "snav ended before it added its address")
                self.assertLess(time.monotonic(), deadline, "no temporary address appeared")
                time.sleep(0.05)
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.communicate(timeout=10)
        left = host_addresses()
        self.assertEqual(len(left), 1, left)
        labels = [a["label"] for a in netlab.pc_addresses("pc-b") if a["local"] == left[0][1]]
        self.assertEqual(labels, ["pc-b:sn"], "the program's own addresses are labelled")
        self.assertEqual(len(labkit.run_entries()), 1, "the killed run's entry")

        # The next run that needs a temporary address removes it first.
        run = snav("info", OTHER_SITE, "--password", "pw")
        self.assertEqual(run.rc, 0, run.describe())
        self.assertNothingLeft()

    def test_4_setup_moves_a_factory_device_into_the_pcs_subnet(self):
        run = snav("setup", FACTORY, "--ip", "10.20.0.77", "--netmask", "255.255.0.0", "--gateway", "10.20.0.1",
                   "--dns1", "10.20.0.1", "--time", "keep", "--password", "pw", env=FAST, timeout=180)
        self.assertEqual(run.rc, 0, run.describe())
        reached_through(run, "192.168.0.0/24")
        self.assertIn("the device is at 10.20.0.77:80", run.stdout)
        after = snav("--json", "info", "10.20.0.77", "--password", "pw")
        self.assertEqual(after.rc, 0, after.describe())
        self.assertNotIn("temporary address", after.stderr, "in the PC's subnet now")
        self.assertNothingLeft()

    def test_5_a_dead_runs_entry_cannot_take_away_addresses_the_program_did_not_add(self):
        # The user's own /32 (a VPN's, say) and a link-local address, both named
        # by a dead run's entry in the shared record, which anyone can write.
        ifindex = labkit.ns_run(labkit.PC_NS, "cat", "/sys/class/net/pc-b/ifindex").stdout.strip()
        netns = os.stat(f"/run/netns/{labkit.PC_NS}").st_ino
        mine = [("192.168.0.250", "32"), ("169.254.77.7", "16")]
        forged = str(labkit.RUNS / "forged.run")
        try:
            for address, prefix in mine:
                labkit.ns_run(labkit.PC_NS, "ip", "addr", "add", f"{address}/{prefix}", "dev", "pc-b", check=True)
            labkit.RUNS.mkdir(exist_ok=True)
            with open(forged, "w") as f:
                f.write(f"pid=4194000\nstart=1\nuid=0\nnetns={netns}\n"
                        + "".join(f"alias={ifindex} {a}{'/32' if p == '32' else ''}\n" for a, p in mine))
            run = snav("-v", "info", OTHER_SITE, "--password", "pw")
            self.assertEqual(run.rc, 0, run.describe())
            reached_through(run, "172.16.9.0/24")
            self.assertIn("run forged ended without its clean-up", run.stderr)
            kept = {a["local"] for a in netlab.pc_addresses("pc-b")}
            self.assertLessEqual({a for a, _ in mine}, kept, run.describe())
            self.assertFalse(os.path.exists(forged), "the dead entry is forgotten")
        finally:
            for address, prefix in mine:
                labkit.ns_run(labkit.PC_NS, "ip", "addr", "del", f"{address}/{prefix}", "dev", "pc-b")
            if os.path.exists(forged):
                os.unlink(forged)
        self.assertNothingLeft()


if __name__ == "__main__":
    unittest.main()
