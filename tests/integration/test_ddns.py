"""snav ddns register / request-key and snav public-ip against the simulated
maker's DDNS service and check-IP services in snav-inet (tools/camsim/ddnssim.py).

The PC sits behind the router's NAT (scenario private-fixed), so every service
sees the router's WAN address 203.0.113.1 as the caller.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_ddns.py
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

DDNSSIM = labkit.REPO / "tools" / "camsim" / "ddnssim.py"
INET_NS = labkit.INET_NS
PUBLIC = "203.0.113.1"
SERVER = "198.51.100.20"
# name, address, port, path, host name the client asks for
CHECKIP = [("noip", "198.51.100.21", 8245, "/ip.php", "ip1.dynupdate.no-ip.com"),
           ("dnspark", "198.51.100.22", 8888, "/", "ipdetect.dnspark.com"),
           ("dyndns", "198.51.100.23", 8245, "/", "checkip.dyndns.org"),
           ("tzo", "198.51.100.24", 21333, "/", "echo.tzo.com")]
KEY = "s3cretKey77"
MAC = "00-02-D1-11-22-33"


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("private-fixed")


class DdnsSim:
    """ddnssim inside snav-inet with its own temp dir; stop() is always safe."""

    def __init__(self, ddns=None, checkip_modes=None):
        self.dir = Path(tempfile.mkdtemp(prefix="snav-ddnssim-"))
        modes = checkip_modes or {}
        config = {
            "ddns": {"bind": SERVER, "port": 3495, "expect_key": KEY, **(ddns or {})},
            "checkip": [{"name": n, "bind": a, "port": p, "mode": modes.get(n, "ok")}
                        for n, a, p, _, _ in CHECKIP],
        }
        (self.dir / "config.json").write_text(json.dumps(config))
        self.journal_path = self.dir / "journal.jsonl"
        self.ready = self.dir / "ready"
        self.log = self.dir / "ddnssim.log"
        self.proc = None

    def start(self):
        with open(self.log, "w") as log:
            self.proc = subprocess.Popen(
                ["ip", "netns", "exec", INET_NS, labkit.PYTHON, str(DDNSSIM),
                 "--config", str(self.dir / "config.json"), "--journal", str(self.journal_path),
                 "--ready-file", str(self.ready)],
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not self.ready.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise AssertionError(f"ddnssim not ready: {self.log.read_text()}")
            time.sleep(0.05)
        return self

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def raw_journal(self):
        return self.journal_path.read_text() if self.journal_path.exists() else ""

    def journal(self):
        return [json.loads(line) for line in self.raw_journal().splitlines() if line]

    def entries(self, event, done=bool, since=0):
        """The entries of this event from line `since` on, once done(them) holds:
        the simulator writes some a moment after the PC's call returns."""
        def pick(journal):
            return [e for e in journal[since:] if e["event"] == event]
        return pick(labkit.wait_value(self.journal, lambda journal: done(pick(journal))))


class DdnsCase(unittest.TestCase):
    def sim(self, **kw):
        s = DdnsSim(**kw)
        self.addCleanup(s.cleanup)
        return s.start()

    def ddns(self, op, host="cam9", *extra, provider=None, timeout=3):
        args = ["ddns", op, "--mac", MAC, "--firmware", "FD8134-VVTK-0102a", "--host", host,
                "--email", "owner@example.org", "--timeout", timeout]
        if op == "register":
            args += ["--key", KEY]
        if provider is not None:
            args += ["--provider", provider]
        return labkit.run_snav(*args, *extra)

    def assertFails(self, run, code, message):
        self.assertEqual(run.rc, 1, run.describe())
        self.assertIn(f"error 0x{code:08X}: {message}", run.stderr, run.describe())


class Register(DdnsCase):
    def test_register_sends_the_encoded_request_and_takes_the_reported_address(self):
        sim = self.sim()
        run = self.ddns("register", "cam9", "--json", "-v")
        self.assertEqual(run.rc, 0, run.describe())
        doc = run.json()
        self.assertEqual(doc["host"], "cam9.haven77.net")
        self.assertEqual(doc["address"], PUBLIC)
        entries = sim.entries("ddns")
        self.assertEqual(len(entries), 1, entries)
        e = entries[0]
        self.assertEqual(e["type"], "register")
        self.assertTrue(e["salt_ok"], e)
        self.assertTrue(e["crlf"], e)
        self.assertTrue(e["key_matches"], e)
        self.assertEqual(e["fields"]["MAC"], "0002D1112233")
        self.assertEqual(e["fields"]["email"], "owner@example.org")
        self.assertEqual(e["fields"]["hostname"], "cam9.haven77.net")
        self.assertEqual(e["fields"]["firmwareversion"], "FD8134-VVTK-0102a")
        self.assertEqual(e["src"], PUBLIC)
        # The key never appears in clear: not in the journal, not in snav's trace.
        self.assertNotIn(KEY, sim.raw_journal())
        self.assertNotIn(KEY, run.stdout + run.stderr)

    def test_explicit_server_is_used_and_an_unknown_one_refused(self):
        self.sim()
        run = self.ddns("register", "cam9", "--server", "ddns.haven77.net")
        self.assertEqual(run.rc, 0, run.describe())
        self.assertIn("cam9.haven77.net registered at 203.0.113.1", run.stdout)
        run = self.ddns("register", "cam9", "--server", "nowhere.haven77.net")
        self.assertFails(run, 0x80010005, "Other errors.")

    def test_retc_codes(self):
        cases = {
            "retc=2\n": (0x80020008, "Register interval is invalid, please try again later."),
            "retc=3\n": (0x80020009, "Invalid MAC. Please contact to your retailer for more details."),
            "retc=4\n": (0x8002000A, "Hostname is already in use. Please choose another one and try again."),
            "retc=2 retc=3\n": (0x80020008, "Register interval is invalid, please try again later."),
            "retc=9\n": (0x8002000D, "Unknown response."),
        }
        for reply, (code, message) in cases.items():
            with self.subTest(reply=reply):
                sim = self.sim(ddns={"replies": {"register": reply}})
                run = self.ddns("register")
                self.assertFails(run, code, message)
                # A service answer ends the operation: one exchange only.
                self.assertEqual(len(sim.entries("ddns")), 1)
                sim.cleanup()

    def test_close_after_salt_is_an_unknown_response(self):
        self.sim(ddns={"replies": {"register": "close"}})
        self.assertFails(self.ddns("register"), 0x8002000D, "Unknown response.")

    def test_salt_of_wrong_length_is_a_network_error(self):
        for n in (10, 12):
            with self.subTest(salt_bytes=n):
                sim = self.sim(ddns={"salt_bytes": n})
                run = self.ddns("register", timeout=1)
                self.assertFails(run, 0x80020010, "Network error.")
                entries = sim.entries("ddns")
                self.assertTrue(entries, "the client never connected")
                # The client hung up without sending a request.
                self.assertTrue(all(e.get("type") != "register" for e in entries), entries)
                sim.cleanup()

    def test_server_that_never_sends_its_salt(self):
        sim = self.sim(ddns={"silent": True})
        run = self.ddns("register", timeout=1)
        self.assertFails(run, 0x80020010, "Network error.")
        self.assertTrue(sim.entries("ddns"), "the client never connected")

    def test_silent_server_and_name_already_at_the_public_address(self):
        sim = self.sim(ddns={"replies": {"register": "silent"}})
        run = self.ddns("register", "camera1", "--json", timeout=2)
        self.assertEqual(run.rc, 0, run.describe())
        self.assertEqual(run.json()["address"], PUBLIC)
        kinds = [e.get("type") for e in sim.entries("ddns", lambda entries: len(entries) >= 2)]
        self.assertEqual(kinds, ["register", "checkip"])

    def test_silent_server_and_name_elsewhere_or_unknown(self):
        for host in ("camera2", "camera3"):
            with self.subTest(host=host):
                sim = self.sim(ddns={"replies": {"register": "silent"}})
                run = self.ddns("register", host, timeout=1)
                self.assertFails(run, 0x80020011, "Receive error.")
                sim.cleanup()

    def test_other_providers_are_refused_before_any_traffic(self):
        for op in ("register", "request-key"):
            for provider in (0, 4, 6, 23, 25):
                with self.subTest(op=op, provider=provider):
                    sim = self.sim()
                    run = self.ddns(op, provider=provider)
                    self.assertFails(run, 0x80010006, "Other errors.")
                    # Nothing may arrive: a connection snav made would be
                    # written within this time, though snav has ended.
                    time.sleep(0.2)
                    self.assertEqual(sim.journal(), [])
                    sim.cleanup()
        sim = self.sim()
        self.assertEqual(self.ddns("register", provider=24).rc, 0)


class RequestKey(DdnsCase):
    def test_request_key(self):
        sim = self.sim()
        run = self.ddns("request-key", "cam9")
        self.assertEqual(run.rc, 0, run.describe())
        e = sim.entries("ddns")[0]
        self.assertEqual(e["type"], "request-key")
        self.assertTrue(e["salt_ok"])
        self.assertEqual(e["fields"]["email"], "owner@example.org")
        self.assertEqual(e["fields"]["hostname"], "cam9.haven77.net")
        self.assertNotIn("key", e["fields"])

    def test_request_key_mismatch_and_unknown(self):
        for reply, code, message in (
                ("retc=1\n", 0x8002000C, "Hostname(domain)/username(email)/password(key) do not match."),
                ("retc=3\n", 0x8002000D, "Unknown response.")):
            with self.subTest(reply=reply):
                sim = self.sim(ddns={"replies": {"request-key": reply}})
                self.assertFails(self.ddns("request-key"), code, message)
                sim.cleanup()


class PublicIp(DdnsCase):
    def public_ip(self, *args):
        return labkit.run_snav("--json", "public-ip", "--timeout", "3", *args)

    def test_each_service_tells_the_public_address(self):
        sim = self.sim()
        for index in range(6):
            name, _, port, path, host = CHECKIP[index % 4]
            with self.subTest(index=index):
                mark = len(sim.journal())
                run = self.public_ip("--service", index)
                self.assertEqual(run.rc, 0, run.describe())
                self.assertEqual(run.json(), {"address": PUBLIC, "service": index % 4})
                asked = sim.entries("checkip", since=mark)
                self.assertEqual([e["service"] for e in asked], [name])
                self.assertEqual(asked[0]["path"], path)
                self.assertEqual(asked[0]["user_agent"], "0000")
                self.assertEqual(asked[0]["host"], f"{host}:{port}")

    def test_failures_of_one_service(self):
        cases = [
            ("status:500", 0x80020006, "Server error."),
            ("status:404", 0x8002000D, "Unknown response."),
            ("status:401", 0x80020004, "Authentication failed."),
            ("no_marker", 0xFFFFFFFF, "Other errors."),
            ("long_digits", 0xFFFFFFFF, "Other errors."),
            ("empty", 0x80020010, "Network error."),
        ]
        for mode, code, message in cases:
            with self.subTest(mode=mode):
                sim = self.sim(checkip_modes={"dnspark": mode})
                self.assertFails(self.public_ip("--service", 1), code, message)
                sim.cleanup()

    def test_lookup_takes_the_first_answer(self):
        self.sim(checkip_modes={"noip": "silent", "dnspark": "status:500", "dyndns": "no_marker"})
        run = self.public_ip()
        self.assertEqual(run.rc, 0, run.describe())
        self.assertEqual(run.json(), {"address": PUBLIC})

    def test_lookup_fails_only_when_all_fail(self):
        self.sim(checkip_modes={"noip": "no_marker", "dnspark": "status:500", "dyndns": "empty",
                                "tzo": "long_digits"})
        run = self.public_ip()
        self.assertFails(run, 0xFFFFFFFF, "no check-IP service told the public address")


if __name__ == "__main__":
    unittest.main()
