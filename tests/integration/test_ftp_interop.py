"""The upgrade engine's FTP client against a real vsftpd across the lab's LAN:
the server in the simulator's namespace on a LAN address, the client on the PC.

Run as root from the repository root:
    SNAV_FTP_INTEROP_BIN=build/bin/upgrade_ftp_interop_test /usr/bin/python3 -m unittest -v \\
        tests/integration/test_ftp_interop.py
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

SERVER = "192.168.0.240"


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


class FtpAcrossTheLan(unittest.TestCase):
    def test_the_interop_cases_pass_across_the_lan(self):
        binary = os.environ.get("SNAV_FTP_INTEROP_BIN", "build/bin/upgrade_ftp_interop_test")
        binary = binary if os.path.isabs(binary) else str(labkit.REPO / binary)
        self.assertTrue(os.access(binary, os.X_OK), binary)
        add = labkit.ns_run(labkit.CAM_NS, "ip", "addr", "add", f"{SERVER}/24", "dev", labkit.CAM_IFACE["a"])
        self.assertEqual(add.returncode, 0, add.stderr)
        self.addCleanup(labkit.ns_run, labkit.CAM_NS, "ip", "addr", "del", f"{SERVER}/24", "dev",
                        labkit.CAM_IFACE["a"])
        run = labkit.ns_run(labkit.PC_NS, "env", f"SNAV_INTEROP_FTP_NS={labkit.CAM_NS}",
                            f"SNAV_INTEROP_FTP_ADDRESS={SERVER}", binary, timeout=300)
        out = run.stdout + run.stderr
        self.assertEqual(run.returncode, 0, out)
        self.assertNotIn("SKIPPED", out, "vsftpd must be there (scripts/setup)")
        passed = re.search(r"\[  PASSED  \] (\d+) tests?", out)
        self.assertIsNotNone(passed, out)
        self.assertGreaterEqual(int(passed.group(1)), 4, out)


if __name__ == "__main__":
    unittest.main()
