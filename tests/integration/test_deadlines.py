"""A request's time-out bounds the whole request, in the lab against camsim.

A device that answers "HTTP/1.0 200 OK" and then sends one header byte every
50 ms never lets a single read wait long; only the request's own time-out can
end it. A device that answers the search but never HTTP keeps a session's
connect probing; only the connect's own time-out can end that.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_deadlines.py
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

TRICKLE = ("00-02-D1-00-98-01", "192.168.0.181")
HEALTHY = ("00-02-D1-00-98-02", "192.168.0.182")
STALLED = ("00-02-D1-00-98-03", "192.168.0.183")
PASSWORD = "pw-deadline"


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


class TricklingDevice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.Camsim([
            labkit.device(TRICKLE[0], TRICKLE[1], "ORNX-QD1", password=PASSWORD, http_misbehave="trickle_header"),
            labkit.device(HEALTHY[0], HEALTHY[1], "ORNX-QD1", password=PASSWORD),
        ])
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()

    def test_open_ends_with_its_time_out(self):
        mark = self.cam.mark()
        started = time.monotonic()
        # The old per-byte waits took minutes here; the subprocess limit only
        # keeps a regression from hanging the suite.
        run = labkit.run_snav("open", TRICKLE[1], "--timeout", "2000", "--password", PASSWORD, timeout=240)
        took = time.monotonic() - started
        self.assertEqual(run.rc, 1, run.describe())
        self.assertIn("error 0x80090008", run.stderr, run.describe())  # the device layer's time-out
        self.assertLess(took, 10, f"a 2000 ms time-out took {took:.1f} s\n{run.describe()}")
        trickled = [e for e in self.cam.since(mark)
                    if e.get("event") == "http" and e.get("ip") == TRICKLE[1]]
        self.assertTrue(trickled, "the request reached the device")
        self.assertTrue(all(e.get("misbehave") == "trickle_header" for e in trickled), trickled)

    def test_a_healthy_device_opens_with_the_same_time_out(self):
        run = labkit.run_snav("--json", "open", HEALTHY[1], "--timeout", "2000", "--password", PASSWORD,
                              timeout=60)
        self.assertEqual(run.rc, 0, run.describe())
        self.assertEqual(run.json()["model"], "FD7131-ORNX")


class DeviceThatAnswersOnlyTheSearch(unittest.TestCase):
    """Found by the discovery search, it reads every HTTP request and never answers."""

    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.Camsim([
            labkit.device(STALLED[0], STALLED[1], "ORNX-QD1", password=PASSWORD, http_misbehave="never_answer"),
        ])
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()

    def test_session_commands_end_with_the_connect_timeout(self):
        cases = [
            ("info by address", ["info", STALLED[1]]),
            ("status by MAC", ["status", STALLED[0]]),
            ("setup", ["setup", STALLED[1], "--hostname", "never-set"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                mark = self.cam.mark()
                started = time.monotonic()
                # Without a bound the connect probed for about 100 minutes; the
                # subprocess limit only keeps a regression from hanging the suite.
                run = labkit.run_snav(*args, "--timeout", "1000", "--no", "--password", PASSWORD, timeout=240)
                took = time.monotonic() - started
                self.assertEqual(run.rc, 1, run.describe())
                self.assertIn("Connect timeout: Connecting to the device timeout.", run.stderr, run.describe())
                self.assertIn("-> no", run.stderr, run.describe())
                self.assertIn("error 0x80090008", run.stderr, run.describe())
                self.assertLess(took, 10, f"a 1000 ms connect took {took:.1f} s\n{run.describe()}")
                asked = self.cam.wait_journal(lambda entries: any(
                    e.get("event") == "http" and e.get("ip") == STALLED[1] for e in entries[mark:]))[mark:]
                probes = [e for e in asked if e.get("event") == "http" and e.get("ip") == STALLED[1]]
                self.assertTrue(probes, "the connect reached the device")
                # Only the probes: the server is never opened once the time is out.
                self.assertEqual({e.get("path") for e in probes}, {"/cgi-bin/sysinfo.cgi"}, probes)


if __name__ == "__main__":
    unittest.main()
