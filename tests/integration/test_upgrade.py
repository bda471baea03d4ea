"""snav upgrade against camsim's FTP servers in the lab: every file kind, the
batch, the file checks, a device that never returns and one that is gone.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_upgrade.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

OLD = "FD7131-ORNX-0100"
NEW = "FD7131-ORNX-0200"
# The upgrade's waits keep their lengths in the program; snav's clock makes them short here.
SCALE = "50"


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


def mkfirmware():
    path = Path(os.environ.get("SNAV_BIN", "build/bin/snav"))
    path = path if path.is_absolute() else labkit.REPO / path
    return path.parent / "mkfirmware"


def dev(mac, ip, version=OLD, **fields):
    return labkit.device(mac, ip, "ORNX-QD1", password="pw", reboot_seconds=1, reboot_delay_ms=200,
                         params={"system_info_firmwareversion": version}, **fields)


class Upgrade(unittest.TestCase):
    DEVICES = {
        "kind0": dev("00-02-D1-00-71-01", "192.168.0.151"),
        "kind1": dev("00-02-D1-00-71-02", "192.168.0.152"),
        "kind3": dev("00-02-D1-00-71-03", "192.168.0.153"),
        "kind2": dev("00-02-D1-00-71-04", "192.168.0.154", ftp_files={"old-pkg/": None, "old-pkg/a.txt": "x"}),
        "never": dev("00-02-D1-00-71-05", "192.168.0.155", upgrade={"never_returns": True}),
        "newer": dev("00-02-D1-00-71-06", "192.168.0.156", version="FD7131-ORNX-0300"),
        "other": dev("00-02-D1-00-71-07", "192.168.0.157", version="FD6131-ORNX-0100"),
        "batch1": dev("00-02-D1-00-71-08", "192.168.0.158"),
        "batch2": dev("00-02-D1-00-71-09", "192.168.0.159"),
        "refuse": dev("00-02-D1-00-71-0A", "192.168.0.160", upgrade={"refuse_login": True}),
        "lone": dev("00-02-D1-00-71-0B", "192.168.0.161"),
        # A whole batch: sixteen devices.
        **{f"fleet{n:02d}": dev(f"00-02-D1-00-71-{0x20 + n:02X}", f"192.168.0.{130 + n}") for n in range(1, 17)},
    }

    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.Camsim(list(cls.DEVICES.values()))
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()
        cls.files = Path(tempfile.mkdtemp(prefix="snav-fw-"))
        cls.addClassCleanup(shutil.rmtree, cls.files, True)
        image = cls.files / "image.bin"
        image.write_bytes(os.urandom(200_000))
        package = cls.files / "pkg"
        (package / "www" / "img").mkdir(parents=True)
        (package / "www" / "index.html").write_text("<html></html>\n")
        (package / "www" / "img" / "logo.gif").write_bytes(os.urandom(3000))
        (package / "notes.txt").write_text("release notes\n")
        build = {
            "kind0": ["--kind", "0", "--image", image],
            "kind1": ["--kind", "1", "--image", image],
            "kind3": ["--kind", "3", "--image", image],
            # A package carries the device's own image file, header and all.
            "kind2": ["--kind", "2", "--flash-bin", cls.files / "kind0.bin", "--dir", package],
        }
        cls.firmware = {}
        for name, args in build.items():
            out = cls.files / f"{name}.{'pkg' if name == 'kind2' else 'bin'}"
            subprocess.run([str(mkfirmware()), "-o", str(out), "--version", NEW, *map(str, args)], check=True)
            cls.firmware[name] = out

    def upgrade(self, firmware, *devices, extra=()):
        work = Path(tempfile.mkdtemp(prefix="snav-upg-tmp-"))
        self.addCleanup(shutil.rmtree, work, True)
        cmd = ["env", f"SNAV_CLOCK_SCALE={SCALE}", f"TMPDIR={work}", str(labkit.require_snav()), "--json",
               "upgrade", str(firmware), *devices, "--password", "pw", *extra]
        run = labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=600))
        self.assertEqual(list(work.iterdir()), [], "the working folder is always emptied")
        return run

    def ip(self, name):
        return self.DEVICES[name]["ip"]

    def version(self, name):
        run = labkit.run_snav("--json", "param", "get", self.ip(name), "system_info_firmwareversion",
                              "--password", "pw", timeout=120)
        self.assertEqual(run.rc, 0, run.describe())
        return run.json()["params"]["system_info_firmwareversion"]

    def test_every_file_kind_ends_with_the_new_version(self):
        for name in ("kind0", "kind1", "kind3", "kind2"):
            with self.subTest(kind=name):
                mark = self.cam.mark()
                run = self.upgrade(self.firmware[name], self.ip(name))
                self.assertEqual(run.rc, 0, run.describe())
                doc = run.json()
                self.assertEqual(doc["devices"][0]["result"], "upgraded")
                self.assertEqual((doc["devices"][0]["before"], doc["devices"][0]["after"]), (OLD, NEW))
                installs = [e for e in self.cam.since(mark) if e.get("event") == "upgrade"
                            and e.get("phase") == "install"]
                self.assertEqual(len(installs), 1, installs)
                self.assertEqual(installs[0]["version"], NEW)
                if name == "kind2":
                    self.assertEqual(installs[0]["trigger"], "system_reset")
                    ftp = [(e["cmd"], e.get("arg")) for e in self.cam.since(mark) if e.get("event") == "ftp"]
                    self.assertIn(("MKD", "www"), ftp)
                    self.assertTrue(any(c == "STOR" and a.endswith("logo.gif") for c, a in ftp), ftp)
                self.assertEqual(self.version(name), NEW)

    def test_a_batch_goes_on_when_one_device_is_gone_and_one_never_returns(self):
        run = self.upgrade(self.firmware["kind0"], self.ip("batch1"), "192.168.0.149",
                           self.DEVICES["batch2"]["mac"], self.ip("never"))
        self.assertEqual(run.rc, 1, run.describe())
        doc = run.json()
        results = {d["device"]: (d["result"], d["status"]) for d in doc["devices"]}
        self.assertEqual(results[self.ip("batch1")], ("upgraded", "0x00000000"))
        self.assertEqual(results[self.DEVICES["batch2"]["mac"]], ("upgraded", "0x00000000"))
        self.assertEqual(results["192.168.0.149"][0], "skipped")
        self.assertEqual(results[self.ip("never")], ("failed", "0x800A0014"))
        self.assertEqual((doc["upgraded"], doc["started"], doc["skipped"]), (2, 3, 1))
        self.assertIn("error 0x800A0014: 2 of 4 devices not upgraded", run.stderr)

    def test_a_skipped_device_fails_the_run_also_when_the_others_are_upgraded(self):
        run = self.upgrade(self.firmware["kind0"], self.ip("lone"), "192.168.0.148")
        self.assertEqual(run.rc, 1, run.describe())
        doc = run.json()
        self.assertEqual((doc["upgraded"], doc["started"], doc["skipped"]), (1, 1, 1))
        self.assertIn("error 0xFFFFFFFF: 1 of 2 devices not upgraded", run.stderr)
        self.assertEqual(self.version("lone"), NEW)

    def test_the_file_is_checked_against_each_device(self):
        mark = self.cam.mark()
        run = self.upgrade(self.firmware["kind0"], self.ip("newer"), self.ip("other"))
        self.assertEqual(run.rc, 1, run.describe())
        notes = {d["device"]: (d["result"], d["note"]) for d in run.json()["devices"]}
        self.assertEqual(notes[self.ip("newer")][0], "skipped")
        self.assertIn("older than the current one", notes[self.ip("newer")][1])
        self.assertEqual(notes[self.ip("other")][0], "skipped")
        self.assertIn("The model is unmatched.", notes[self.ip("other")][1])
        self.assertFalse([e for e in self.cam.since(mark) if e.get("event") == "ftp_upload"], "nothing was sent")
        self.assertIn("error 0xFFFFFFFF: 2 of 2 devices not upgraded", run.stderr)
        forced = self.upgrade(self.firmware["kind0"], self.ip("newer"), extra=["--force"])
        self.assertEqual(forced.rc, 0, forced.describe())
        self.assertEqual(self.version("newer"), NEW)

    def test_a_batch_of_sixteen_connects_at_once_and_starts_every_upload_together(self):
        names = [f"fleet{n:02d}" for n in range(1, 17)]
        mark = self.cam.mark()
        run = self.upgrade(self.firmware["kind0"], *[self.ip(n) for n in names])
        self.assertEqual(run.rc, 0, run.describe())
        doc = run.json()
        self.assertEqual((doc["upgraded"], doc["started"], doc["skipped"]), (16, 16, 0))
        self.assertEqual({d["after"] for d in doc["devices"]}, {NEW})
        macs = {labkit.mac_hex(self.DEVICES[n]["mac"]) for n in names}
        stors = {}
        for e in self.cam.since(mark):
            if e.get("event") == "ftp" and e.get("cmd") == "STOR" and e["device"] in macs:
                stors.setdefault(e["device"], e["ts"])
        self.assertEqual(set(stors), macs, "every device got its upload")
        # Connected one after another, the sixteenth upload would start seconds after the first.
        spread = max(stors.values()) - min(stors.values())
        self.assertLess(spread, 1.0, f"uploads started {spread:.2f} s apart")

    def test_a_refused_login_fails_that_device(self):
        run = self.upgrade(self.firmware["kind0"], self.ip("refuse"))
        self.assertEqual(run.rc, 1, run.describe())
        device = run.json()["devices"][0]
        self.assertEqual(device["result"], "failed")
        self.assertEqual(device["status"], "0x800A0006")
        self.assertEqual(self.version("refuse"), OLD)


if __name__ == "__main__":
    unittest.main()
