"""The wizard driven end to end in the lab: camsim devices in snav-cam, the
wizard (wizard_lab_driver, the real application with a scripted user) in
snav-pc, on an Xvfb display that the test starts."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from atspi_kit import Xvfb  # noqa: E402,F401  (puts tests/integration on the path; test_concurrent_runs takes it from here)
import labkit  # noqa: E402

DEVICES = [
    labkit.device("00-02-D1-11-22-33", "192.168.0.50", "ORNX-QD2130-PTZ", product="Front Door"),
    labkit.device("00-02-D1-11-22-34", "192.168.0.51", "ORNX-XQ1200", http_port=8080, reboot_seconds=1),
    labkit.device("00-02-D1-11-22-35", "192.168.0.99", "RB5100-4V-ORNX"),
    labkit.device("00-02-D1-44-55-66", "10.20.0.60", "CAM-QD7200", segment="b", product="Warehouse"),
    labkit.device("00-02-D1-44-55-67", "169.254.10.20", "7PAB-VS4", segment="b"),
    labkit.device("00-13-E2-00-00-01", "192.168.0.70", "GENERIC-IPCAM"),  # another brand
]
SHOWN = 5


def driver():
    p = Path(os.environ.get("SNAV_GUI_DRIVER", "build/bin/wizard_lab_driver"))
    return p if p.is_absolute() else labkit.REPO / p


def pc_addresses():
    out = labkit.ns_run(labkit.PC_NS, "ip", "-4", "-o", "addr", "show").stdout
    return sorted(line.split()[3] for line in out.splitlines())


class WizardInTheLab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        labkit.use_lab()
        if not os.access(driver(), os.X_OK):
            raise AssertionError(f"driver not found at {driver()}")
        cls.cam = labkit.start_camsim(cls, DEVICES)
        cls.x = Xvfb()
        cls.addClassCleanup(cls.x.stop)
        cls.x.start()
        cls.home = tempfile.mkdtemp(prefix="snav-gui-home-")
        cls.addClassCleanup(shutil.rmtree, cls.home, True)
        cls.shots = os.environ.get("SNAV_SCREENSHOT_DIR", str(labkit.REPO / "build" / "screenshots"))

    def command(self, *args, silent_dns=False, unprivileged=False):
        # The single-instance guard and the settings live in this home.
        wrap = []
        if silent_dns:
            # A name server that never answers keeps the analysis busy for
            # seconds; the bind mount is private to this one process.
            resolv = Path(self.home) / "resolv.conf"
            resolv.write_text("nameserver 192.168.0.253\n")
            wrap = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                    f"mount --bind {resolv} /etc/resolv.conf && exec \"$0\" \"$@\""]
        home, shots, user = self.home, self.shots, []
        if unprivileged:
            home = tempfile.mkdtemp(prefix="snav-gui-nobody-")
            os.chmod(home, 0o777)
            self.addCleanup(shutil.rmtree, home, True)
            shots = home
            user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"]
        env = ["env", f"DISPLAY={self.x.display}", f"HOME={home}", f"XDG_CONFIG_HOME={home}/.config",
               f"SNAV_SCREENSHOT_DIR={shots}", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"]
        return ["ip", "netns", "exec", labkit.PC_NS, *wrap, *user, *env, str(driver()), *map(str, args)]

    def run_driver(self, *args, timeout=240, silent_dns=True, unprivileged=False):
        proc = subprocess.run(self.command(*args, silent_dns=silent_dns, unprivileged=unprivileged),
                              capture_output=True, text=True, timeout=timeout)
        return proc.returncode, proc.stdout + proc.stderr

    def test_startup_lists_devices_and_every_action_checks(self):
        before = pc_addresses()
        mark = self.cam.mark()
        rc, out = self.run_driver("startup", SHOWN)
        self.assertEqual(rc, 0, out)
        self.assertIn("ok Restore Default reports success", out)
        restores = [e for e in self.cam.since(mark)
                    if e.get("event") == "reboot" and e.get("kind") == "restore" and e.get("phase") == "down"]
        self.assertTrue(restores, "camsim received no restore request")
        self.assertEqual(pc_addresses(), before, "aliases remain after the wizard ended")

    def test_exit_in_the_analysis_adds_no_alias_and_searches_nothing(self):
        before = pc_addresses()
        mark = self.cam.mark()
        rc, out = self.run_driver("exit-analysis", silent_dns=True)
        self.assertEqual(rc, 0, out)
        self.assertEqual(pc_addresses(), before)
        self.assertEqual(labkit.queries(self.cam.since(mark)), [], "a search was sent")

    def test_cancel_in_the_analysis_goes_on_without_internet(self):
        before = pc_addresses()
        rc, out = self.run_driver("cancel-analysis")
        self.assertEqual(rc, 0, out)
        self.assertEqual(pc_addresses(), before)

    def test_without_cap_net_admin_the_alias_box_names_the_privilege(self):
        before = pc_addresses()
        mark = self.cam.mark()
        rc, out = self.run_driver("no-privilege", unprivileged=True)
        self.assertEqual(rc, 0, out)
        self.assertEqual(pc_addresses(), before)
        self.assertEqual(labkit.queries(self.cam.since(mark)), [], "a search was sent")

    def test_a_second_instance_is_refused(self):
        first = subprocess.Popen(self.command("hold", SHOWN, silent_dns=True), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        try:
            lines = []
            for line in first.stdout:
                lines.append(line)
                if line.startswith("holding") or line.startswith("FAIL"):
                    break
            self.assertTrue(lines and lines[-1].startswith("holding"), "".join(lines))
            rc, out = self.run_driver("second")
            self.assertEqual(rc, 0, out)
            first.stdin.write("\n")
            first.stdin.flush()
            rest = first.communicate(timeout=60)[0]
            self.assertEqual(first.returncode, 0, "".join(lines) + rest)
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
            first.stdin.close()
            first.stdout.close()


if __name__ == "__main__":
    unittest.main()
