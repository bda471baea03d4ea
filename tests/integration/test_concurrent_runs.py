"""Several runs at once share the PC's alias addresses, neighbour entries and
host routes: overlapping snav runs, a run killed beside a live one, runs of
two users, and runs ended by SIGTERM or SIGHUP (snav and the wizard).

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_concurrent_runs.py
"""

import os
import pwd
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

DEVICE = "169.254.10.20"
ADAPTERS = ("pc-a", "pc-b")
# Each adapter's host route to 192.168.0.99: through the aliases, but onto
# pc-a's own link, whose subnet holds that address.
HOST_ROUTE = {"pc-a": "scope link src 192.168.0.10", "pc-b": "via 169.254.0.0"}
CAPS = "+net_admin,+net_raw"


def setUpModule():
    labkit.use_lab()


def aliases():
    return sorted(a["local"] for ifname in ADAPTERS
                  for a in netlab.pc_addresses(ifname) if a["local"].startswith("169.254."))


def shared_entries():
    """Adapters that carry the neighbour entry for 169.254.0.0, and those with the host route."""
    neigh, route = set(), set()
    for ifname in ADAPTERS:
        if "169.254.0.0" in labkit.ns_run(labkit.PC_NS, "ip", "neigh", "show", "169.254.0.0", "dev", ifname).stdout:
            neigh.add(ifname)
        if HOST_ROUTE[ifname] in labkit.ns_run(labkit.PC_NS, "ip", "route", "show", "192.168.0.99",
                                               "dev", ifname).stdout:
            route.add(ifname)
    return neigh, route


def wait_for(predicate, what, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def reach_device():
    r = labkit.ns_run(labkit.PC_NS, labkit.PYTHON, "-c",
                      "import socket,sys; s=socket.create_connection((sys.argv[1],80),2); s.close()",
                      DEVICE, timeout=10)
    return r.returncode == 0


def make_user(case):
    name = f"snavrun{os.getpid() % 100000}"
    subprocess.run(["userdel", name], capture_output=True)
    subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name],
                   check=True, capture_output=True)
    case.addCleanup(subprocess.run, ["userdel", name], capture_output=True)
    entry = pwd.getpwnam(name)
    home = tempfile.mkdtemp(prefix="snav-user-")
    case.addCleanup(shutil.rmtree, home, True)
    # The user's own copy, wherever the build lives.
    snav = Path(home) / "snav"
    shutil.copy2(labkit.require_snav(), snav)
    os.chown(home, entry.pw_uid, entry.pw_gid)
    os.chown(snav, entry.pw_uid, entry.pw_gid)

    class User:
        pass
    user = User()
    user.name, user.gid, user.home, user.snav = name, entry.pw_gid, home, str(snav)
    return user


class Runs(unittest.TestCase):
    """snav runs beside each other."""

    @classmethod
    def setUpClass(cls):
        netlab.set_scenario("base")
        labkit.start_camsim(cls, [labkit.device("00-02-D1-00-77-01", DEVICE, "ORNX-QD1", segment="a",
                                                http_port=80)])
        cls.config = tempfile.mkdtemp(prefix="snav-config-")
        cls.addClassCleanup(shutil.rmtree, cls.config, True)

    def setUp(self):
        self.assert_clean()
        self.addCleanup(self.tidy)

    def tidy(self):
        # A failed case must not leave its entries to the next one.
        for ifname in ADAPTERS:
            for address in [a["local"] for a in netlab.pc_addresses(ifname) if a["local"].startswith("169.254.")]:
                labkit.ns_run(labkit.PC_NS, "ip", "addr", "del", f"{address}/16", "dev", ifname)
            labkit.ns_run(labkit.PC_NS, "ip", "neigh", "del", "169.254.0.0", "dev", ifname)
            labkit.ns_run(labkit.PC_NS, "ip", "route", "del", "192.168.0.99", "dev", ifname)

    def assert_clean(self):
        self.assertEqual(aliases(), [])
        self.assertEqual(shared_entries(), (set(), set()))
        self.assertNotIn("169.254.0.0", labkit.ns_run(labkit.PC_NS, "ip", "neigh", "show").stdout)
        self.assertNotIn("192.168.0.99", labkit.ns_run(labkit.PC_NS, "ip", "route", "show").stdout)

    def assert_in_use(self, expected_aliases):
        """The given aliases and every shared entry are in place and work."""
        self.assertEqual(aliases(), sorted(expected_aliases))
        self.assertEqual(shared_entries(), (set(ADAPTERS), set(ADAPTERS)))
        self.assertTrue(reach_device(), "the live run still reaches the link-local device")

    def command(self, wait, user=None):
        run_as = []
        env = {**os.environ, "XDG_CONFIG_HOME": self.config}
        if user is not None:
            run_as = ["setpriv", "--reuid", user.name, "--regid", str(user.gid), "--init-groups",
                      "--inh-caps", CAPS, "--ambient-caps", CAPS]
            env = {**os.environ, "HOME": user.home, "XDG_CONFIG_HOME": f"{user.home}/.config"}
        snav = user.snav if user is not None else str(labkit.require_snav())
        return (["ip", "netns", "exec", labkit.PC_NS, *run_as, snav, "-v", "discover", "--aliases",
                 "--wait", str(wait)], env)

    def start(self, wait=120, user=None):
        """A run that lasts; returns it once its two aliases are in place, and the aliases."""
        before = set(aliases())
        args, env = self.command(wait, user)
        proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        self.addCleanup(stop)
        wait_for(lambda: len(set(aliases()) - before) == 2 or proc.poll() is not None, "the run's aliases")
        self.assertIsNone(proc.poll(), proc.communicate()[1] if proc.poll() is not None else "")
        wait_for(lambda: shared_entries() == (set(ADAPTERS), set(ADAPTERS)), "the shared entries")
        return proc, sorted(set(aliases()) - before)

    def run_briefly(self, user=None):
        args, env = self.command(0.5, user)
        run = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def end(self, proc, sig):
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=60)
        # Cleaned up, then the status of an interrupted command (130 for Ctrl-C).
        self.assertEqual(proc.returncode, 128 + sig, err)
        return out, err

    def test_an_overlapping_run_leaves_the_first_runs_entries(self):
        first, first_aliases = self.start()
        second = self.run_briefly()
        self.assertNotIn("left by an earlier run", second.stderr)
        self.assert_in_use(first_aliases)
        self.end(first, signal.SIGINT)
        self.assert_clean()

    def test_after_kill_9_of_one_of_two_runs_a_third_removes_only_its_entries(self):
        first, first_aliases = self.start()
        killed, killed_aliases = self.start()
        killed.kill()
        killed.communicate()
        self.assertEqual(aliases(), sorted(first_aliases + killed_aliases), "kill -9 leaves the aliases")
        third = self.run_briefly()
        for address in killed_aliases:
            self.assertIn(f"removed alias {address} left by an earlier run", third.stderr)
        for address in first_aliases:
            self.assertNotIn(f"removed alias {address}", third.stderr)
        self.assert_in_use(first_aliases)
        self.end(first, signal.SIGTERM)
        self.assert_clean()

    def test_sigterm_and_sighup_leave_nothing(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                proc, _ = self.start()
                out, _ = self.end(proc, sig)
                self.assertIn("found", out, "the run still reports what it found")
                self.assert_clean()

    def test_two_users_beside_each_other(self):
        user = make_user(self)
        # A user's long run beside root's short one, and the other way round.
        theirs, their_aliases = self.start(user=user)
        self.run_briefly()
        self.assert_in_use(their_aliases)
        mine, my_aliases = self.start()
        self.run_briefly(user=user)
        self.assert_in_use(their_aliases + my_aliases)
        self.end(mine, signal.SIGTERM)
        self.assert_in_use(their_aliases)
        # The user's run killed: the next run, root's, tidies what it left.
        theirs.kill()
        theirs.communicate()
        run = self.run_briefly()
        for address in their_aliases:
            self.assertIn(f"removed alias {address} left by an earlier run", run.stderr)
        self.assert_clean()
        # And a user's run ended by a signal removes its own.
        theirs, _ = self.start(user=user)
        self.end(theirs, signal.SIGHUP)
        self.assert_clean()


def wizard_driver():
    p = Path(os.environ.get("SNAV_GUI_DRIVER", "build/bin/wizard_lab_driver"))
    return p if p.is_absolute() else labkit.REPO / p


class Wizard(unittest.TestCase):
    """The wizard at its main dialog beside snav, and ended by SIGTERM or SIGHUP."""

    @classmethod
    def setUpClass(cls):
        if not os.access(wizard_driver(), os.X_OK):
            raise AssertionError(f"driver not found at {wizard_driver()}")
        netlab.set_scenario("base")
        labkit.start_camsim(cls, [labkit.device("00-02-D1-00-77-01", DEVICE, "7PAB-VS4", segment="a",
                                                http_port=80)])
        sys.path.insert(0, str(labkit.REPO / "tests" / "gui"))
        from wizard_lab_test import Xvfb  # noqa: E402
        cls.x = Xvfb()
        cls.addClassCleanup(cls.x.stop)
        cls.x.start()
        cls.home = tempfile.mkdtemp(prefix="snav-wizard-home-")
        cls.addClassCleanup(shutil.rmtree, cls.home, True)

    def wizard(self):
        env = ["env", f"DISPLAY={self.x.display}", f"HOME={self.home}", f"XDG_CONFIG_HOME={self.home}/.config",
               f"SNAV_SCREENSHOT_DIR={self.home}", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"]
        # exec: the signal reaches the wizard itself, not a wrapper.
        proc = subprocess.Popen(["ip", "netns", "exec", labkit.PC_NS, *env, str(wizard_driver()), "hold", "1"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        def stop():
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        self.addCleanup(stop)
        lines = []
        for line in proc.stdout:
            lines.append(line)
            if line.startswith("holding") or line.startswith("FAIL"):
                break
        if not (lines and lines[-1].startswith("holding")):
            proc.kill()
            self.fail("".join(lines) + proc.communicate()[0])
        return proc

    def test_snav_beside_the_wizard_then_the_wizard_ended_by_a_signal(self):
        user = make_user(self)
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                wizard = self.wizard()
                wizards = aliases()
                self.assertEqual(len(wizards), 2)
                self.assertTrue(reach_device())
                # The same user's script, with the same settings file.
                run = subprocess.run(["ip", "netns", "exec", labkit.PC_NS, str(labkit.require_snav()), "-v",
                                      "discover", "--aliases", "--wait", "0.5"],
                                     env={**os.environ, "HOME": self.home,
                                          "XDG_CONFIG_HOME": f"{self.home}/.config"},
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(aliases(), wizards, "the wizard keeps its aliases")
                self.assertEqual(shared_entries(), (set(ADAPTERS), set(ADAPTERS)))
                self.assertTrue(reach_device(), "the wizard still reaches the link-local device")
                # Another user's script, with the privileges the package grants.
                run = subprocess.run(["ip", "netns", "exec", labkit.PC_NS, "setpriv", "--reuid", user.name,
                                      "--regid", str(user.gid), "--init-groups", "--inh-caps", CAPS,
                                      "--ambient-caps", CAPS, user.snav, "-v", "discover", "--aliases",
                                      "--wait", "0.5"],
                                     env={**os.environ, "HOME": user.home, "XDG_CONFIG_HOME": f"{user.home}/.config"},
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertNotIn("left by an earlier run", run.stderr)
                self.assertEqual(aliases(), wizards, "another user's run leaves the wizard's aliases")
                self.assertEqual(shared_entries(), (set(ADAPTERS), set(ADAPTERS)))
                self.assertTrue(reach_device(), "the wizard still reaches the link-local device")

                wizard.send_signal(sig)
                # The main dialog ends and its clean-up runs while the driver's
                # script still waits for its line.
                wait_for(lambda: aliases() == [], "the wizard's clean-up", timeout=60)
                self.assertEqual(shared_entries(), (set(), set()))
                wizard.stdin.write("\n")
                wizard.stdin.flush()
                wizard.communicate(timeout=60)
                self.assertIsNotNone(wizard.returncode)
                self.assertEqual(aliases(), [])


if __name__ == "__main__":
    unittest.main()
