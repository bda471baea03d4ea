"""tests/lab/lab.sh router and Internet: every scenario as the PC sees it, from inside snav-pc."""

import os
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402
from labkit import lab, lab_down, lab_namespaces  # noqa: E402

ALL_NAMESPACES = labkit.LAB_NAMESPACES
LAB_NAMES = ("pc-", "cam-", "sw-", "br-", "rt-", "inet-")


def setUpModule():
    labkit.require_root()
    unittest.addModuleCleanup(lab_down)
    lab_down()
    netlab.lab_up()


def fixed(addr, prefix=24):
    return ("fixed", addr, prefix)


def dhcp(lo_hi):
    return ("dhcp", lo_hi)


class Scenario:
    """Expectations for one scenario; the checks are the same for all."""

    SCENARIO = None
    ADAPTERS = {}            # iface -> fixed(...) | dhcp(...); others absent (pc-b implied)
    GATEWAY = None           # (gateway, dev) or None
    DNS = None               # the nameserver in resolv.conf, or None
    INTERNET = True          # the three sites resolve and answer
    EXTRA_GATEWAYS = []      # further (gateway, dev) default routes, by metric
    EXTRA_DNS = []           # further nameservers, in order

    @classmethod
    def setUpClass(cls):
        netlab.set_scenario(cls.SCENARIO)

    def pc_a(self):
        (addr,) = [a["local"] for a in netlab.pc_addresses("pc-a")]
        return addr

    def test_scenario_is_recorded(self):
        self.assertEqual(netlab.current_scenario(), self.SCENARIO)

    def test_adapters_and_their_addresses(self):
        expected = {"pc-b": fixed("10.20.0.10", 16), **self.ADAPTERS}
        self.assertEqual(netlab.pc_links(), sorted(expected))
        for iface, want in expected.items():
            with self.subTest(iface=iface):
                have = netlab.pc_addresses(iface)
                self.assertEqual(len(have), 1, have)
                a = have[0]
                if want[0] == "fixed":
                    self.assertEqual((a["local"], a["prefixlen"]), want[1:])
                    self.assertFalse(a["dynamic"], a)
                    self.assertEqual(a["valid_life_time"], netlab.FOREVER)
                else:
                    self.assertTrue(netlab.ip_in(a["local"], want[1]), a)
                    self.assertEqual(a["prefixlen"], 24)
                    # A real lease: not permanent, with the lease's finite lifetime.
                    self.assertTrue(a["dynamic"], a)
                    self.assertGreater(a["valid_life_time"], 0)
                    self.assertLessEqual(a["valid_life_time"], netlab.LEASE_SECONDS)

    def test_default_route(self):
        want = ([self.GATEWAY] if self.GATEWAY else []) + self.EXTRA_GATEWAYS
        self.assertEqual(netlab.pc_default_routes(), want)

    def test_resolv_conf_points_at_the_router(self):
        text = netlab.pc_resolv_conf()
        self.assertIsNotNone(text, "the PC always has a resolv.conf of the lab's own")
        self.assertEqual(netlab.nameservers(text), ([self.DNS] if self.DNS else []) + self.EXTRA_DNS)

    def test_router_dns_answers_only_the_configured_names(self):
        server = self.DNS or netlab.ROUTER_A
        for name, addr in netlab.SITES.items():
            with self.subTest(name=name):
                r = netlab.pc_dns(server, name)
                if self.INTERNET:
                    self.assertEqual(r, {"rcode": netlab.RCODE_NOERROR, "answers": [addr]})
                else:
                    self.assertEqual(r, {"rcode": netlab.RCODE_NXDOMAIN, "answers": []})
        self.assertEqual(netlab.pc_dns(server, netlab.UNKNOWN_NAME),
                         {"rcode": netlab.RCODE_NXDOMAIN, "answers": []})

    def test_resolver_of_the_pc(self):
        for name, addr in netlab.SITES.items():
            with self.subTest(name=name):
                want = [addr] if (self.INTERNET and self.DNS) else []
                self.assertEqual(netlab.pc_resolve(name), want)
        self.assertEqual(netlab.pc_resolve(netlab.UNKNOWN_NAME), [])

    def test_web_servers(self):
        for name, addr in netlab.SITES.items():
            with self.subTest(name=name):
                r = netlab.pc_http(f"http://{addr}/")
                if self.INTERNET and self.GATEWAY:
                    self.assertEqual(r.get("status"), 200, r)
                    self.assertIn(name, r["body"])
                else:
                    self.assertIn("error", r)

    def test_upnp_gateway_answers_ssdp_with_an_igd_description(self):
        answers = netlab.pc_ssdp(self.pc_a())
        self.assertTrue(answers, "no SSDP answer")
        for a in answers:
            self.assertEqual(a["src"], netlab.ROUTER_A)
            self.assertIn("200 OK", a["status"])
            self.assertEqual(a["headers"].get("ST"), netlab.IGD_ST)
            self.assertEqual(a["headers"].get("LOCATION"), netlab.UPNP_LOCATION)
        desc = netlab.pc_http(netlab.UPNP_LOCATION)
        self.assertEqual(desc.get("status"), 200, desc)
        self.assertIn(netlab.WANIP_SERVICE, desc["body"])
        control = re.search(r"<serviceType>" + re.escape(netlab.WANIP_SERVICE) +
                            r"</serviceType>.*?<controlURL>([^<]+)</controlURL>",
                            desc["body"], re.S)
        self.assertIsNotNone(control, desc["body"])
        status = netlab.pc_soap(f"http://{netlab.ROUTER_A}:5000{control.group(1)}",
                                netlab.WANIP_SERVICE, "GetStatusInfo")
        self.assertEqual(status.get("status"), 200, status)
        want = "Connected" if self.INTERNET else "Disconnected"
        self.assertIn(f"<NewConnectionStatus>{want}</NewConnectionStatus>", status["body"])


class Base(Scenario, unittest.TestCase):
    SCENARIO = "base"
    ADAPTERS = {"pc-a": fixed(netlab.PC_A_FIXED)}


class PrivateFixed(Scenario, unittest.TestCase):
    SCENARIO = "private-fixed"
    ADAPTERS = {"pc-a": fixed(netlab.PC_A_FIXED)}
    GATEWAY = (netlab.ROUTER_A, "pc-a")
    DNS = netlab.ROUTER_A


class PrivateDhcp(Scenario, unittest.TestCase):
    SCENARIO = "private-dhcp"
    ADAPTERS = {"pc-a": dhcp(netlab.DHCP_A)}
    GATEWAY = (netlab.ROUTER_A, "pc-a")
    DNS = netlab.ROUTER_A


class PublicDhcp(Scenario, unittest.TestCase):
    SCENARIO = "public-dhcp"
    ADAPTERS = {"pc-a": fixed(netlab.PC_A_FIXED), "pc-c": dhcp(netlab.DHCP_C)}
    GATEWAY = (netlab.ROUTER_C, "pc-c")
    DNS = netlab.ROUTER_C


class PublicOther(Scenario, unittest.TestCase):
    SCENARIO = "public-other"
    ADAPTERS = {"pc-a": dhcp(netlab.DHCP_A), "pc-c": fixed(netlab.PC_C_FIXED)}
    GATEWAY = (netlab.ROUTER_A, "pc-a")
    DNS = netlab.ROUTER_A
    # The public adapter's own way out, and a DNS server a public PC may use.
    EXTRA_GATEWAYS = [(netlab.ROUTER_C, "pc-c")]
    EXTRA_DNS = [netlab.ROUTER_C]


class NoInternet(Scenario, unittest.TestCase):
    SCENARIO = "no-internet"
    ADAPTERS = {"pc-a": dhcp(netlab.DHCP_A)}
    GATEWAY = (netlab.ROUTER_A, "pc-a")
    DNS = netlab.ROUTER_A
    INTERNET = False


def root_netns():
    return os.readlink("/proc/self/ns/net")


class Lifecycle(unittest.TestCase):
    def test_up_with_a_scenario_from_nothing_and_up_again_keeps_it(self):
        lab_down()
        netlab.lab_up("public-other")
        self.assertEqual(lab_namespaces(), ALL_NAMESPACES)
        self.assertEqual(netlab.current_scenario(), "public-other")
        before = netlab.pc_addresses("pc-a")
        dhclients = [p for p, _, cmd in netlab.lab_processes() if cmd.startswith("dhclient")]
        self.assertEqual(len(dhclients), 1)
        netlab.lab_up()
        self.assertEqual(netlab.current_scenario(), "public-other")
        self.assertEqual([a["local"] for a in netlab.pc_addresses("pc-a")],
                         [a["local"] for a in before])
        self.assertEqual([p for p, _, cmd in netlab.lab_processes()
                          if cmd.startswith("dhclient")], dhclients)

    def test_unknown_scenario_is_refused(self):
        netlab.set_scenario("private-fixed")
        r = lab("scenario", "pppoe", check=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("unknown scenario", r.stderr)
        self.assertEqual(netlab.current_scenario(), "private-fixed")

    def test_daemons_run_only_inside_lab_namespaces(self):
        netlab.set_scenario("private-dhcp")
        procs = netlab.lab_processes()
        names = " ".join(cmd for _, _, cmd in procs)
        for daemon in netlab.LAB_DAEMONS:
            self.assertIn(daemon, names)
        root = root_netns()
        self.assertEqual([p for p in procs if p[1] == root], [])

    def test_switching_scenarios_never_touches_the_host(self):
        netlab.set_scenario("base")
        monitor = subprocess.Popen(["ip", "-o", "monitor", "link", "address", "route"],
                                   stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: monitor.poll() is None and monitor.kill())
        time.sleep(0.3)   # let the monitor subscribe first
        for name in ("public-dhcp", "public-other", "no-internet", "base"):
            netlab.set_scenario(name)
        time.sleep(0.3)
        monitor.terminate()
        events, _ = monitor.communicate(timeout=5)
        lab_addr = re.compile(r"\b(192\.168\.0|192\.0\.2|198\.51\.100|203\.0\.113|10\.20)\.")
        leaked = [e for e in events.splitlines()
                  if any(n in e for n in LAB_NAMES) or lab_addr.search(e)]
        self.assertEqual(leaked, [])

    def test_down_leaves_nothing(self):
        netlab.set_scenario("public-other")   # every daemon, a second PC adapter
        self.assertTrue(netlab.lab_processes())
        lab("down")
        self.assertEqual(lab_namespaces(), [])
        self.assertEqual(netlab.lab_processes(), [])
        self.assertFalse(labkit.RUN_DIR.exists())
        self.assertFalse(Path(f"/etc/netns/{labkit.PC_NS}").exists())
        # And down again on nothing.
        self.assertEqual(lab("down", check=False).returncode, 0)


if __name__ == "__main__":
    unittest.main()
