"""Firmware upgrade in the real wizard, driven as a user would: camsim devices
in snav-cam, setup-navigator in snav-pc on an Xvfb display, its windows found
through the accessibility tree and pressed with xdotool.

- Three devices of one model, one unreachable and one whose FTP server
  refuses the login: "Cannot connect", the progress counting "x/2", one
  failure and the summary with the skipped device; afterwards the upgraded
  device reports the new version and the failed one the old.
- A file whose brand part differs in its third and fourth characters is
  refused for a device without the derivative-brand flag and accepted for
  one with it.

Run as root from the repository root (the lab is shared: hold its lock):
    flock /run/snav-lab.lock /usr/bin/python3 -m unittest -v tests/gui/upgrade_lab_test.py
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import atspi_kit  # noqa: E402  (puts tests/integration on the path)
import labkit  # noqa: E402

OLD = "FD7131-ORNX-0100"
NEW = "FD7131-ORNX-0200"
OTHER_BRAND = "FD7131-ORXX-0200"  # same model, brand differs after two characters


def dev(mac, ip, **fields):
    # The device reports its firmware version as its model name.
    params = {"system_info_firmwareversion": OLD, **fields.pop("params", {})}
    return labkit.device(mac, ip, OLD, reboot_delay_ms=200, params=params, **fields)


# The upgraded device comes back from its restart only once this file exists:
# the test creates it after the progress dialog has counted the running upgrade.
BACK = Path(tempfile.gettempdir()) / f"snav-upgrade-lab-back-{os.getpid()}"

# The unreachable device has the highest address, so that it is the batch's
# first: the upgraded device's wait for its return (66 s at the test's speed)
# then starts only after the Connect Error has been answered, instead of
# running out while the wizard still probes the unreachable one.
DEVICES = {
    "ok": dev("00-02-D1-00-72-03", "192.168.0.171", reboot_seconds=300,
              upgrade={"back_when": str(BACK)}),
    "refuse": dev("00-02-D1-00-72-02", "192.168.0.172", upgrade={"refuse_login": True}),
    # Answers the search; its web server is cut off once the upgrade starts.
    "gone": dev("00-02-D1-00-72-01", "192.168.0.173"),
    "plain": dev("00-02-D1-00-72-05", "192.168.0.162"),
    "derivative": dev("00-02-D1-00-72-04", "192.168.0.161", params={"capability_derivative_brand": "1"}),
}
QUESTIONS = ("Connect failed", "Connect timeout", "Connect error")


def mkfirmware():
    return labkit.REPO / "build" / "bin" / "mkfirmware"


def setUpModule():
    labkit.use_lab()


class UpgradeInTheWizard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(atspi_kit.wizard_bin(), os.X_OK):
            raise AssertionError(f"wizard not found at {atspi_kit.wizard_bin()}")
        cls.files = Path(tempfile.mkdtemp(prefix="snav-gui-fw-"))
        cls.addClassCleanup(shutil.rmtree, cls.files, True)
        BACK.unlink(missing_ok=True)
        cls.addClassCleanup(BACK.unlink, missing_ok=True)
        image = cls.files / "image.bin"
        image.write_bytes(os.urandom(300_000))
        cls.firmware = {}
        for version in (NEW, OTHER_BRAND):
            out = cls.files / f"{version}.bin"
            subprocess.run([str(mkfirmware()), "-o", str(out), "--kind", "0", "--version", version,
                            "--image", str(image)], check=True)
            cls.firmware[version] = out
        labkit.lab("scenario", "private-fixed")
        cls.cam = labkit.start_camsim(cls, list(DEVICES.values()))
        cls.desk = atspi_kit.Desktop()
        cls.addClassCleanup(cls.desk.stop)
        cls.desk.start()
        cls.home = Path(tempfile.mkdtemp(prefix="snav-gui-home-"))
        cls.addClassCleanup(shutil.rmtree, cls.home, True)
        cls.log = atspi_kit.screenshot_dir().parent / "upgrade_lab.log"
        # Waits (retries, probes, restarts) four times faster, which leaves the
        # upgraded device's wait for its return (66 s) a wide margin over
        # reading the progress on a busy machine. The trace is for a failure's report.
        proc = cls.desk.launch([atspi_kit.wizard_bin()], cls.home, log=cls.log,
                               extra_env={"SNAV_CLOCK_SCALE": "4", "SNAV_TRACE": "1"})
        cls.app = atspi_kit.Program(cls.desk, proc, "setup-navigator")
        cls.addClassCleanup(cls.close_wizard)
        cls.main = cls.open_main_dialog()

    @classmethod
    def open_main_dialog(cls):
        app = cls.app
        connect = app.window("dlgDeviceConnect", timeout=120)
        network_type = app.find(connect, "m_staticTextNetworkType").name
        app.press(connect, "m_btnNext")
        if network_type == "No connection to Internet":
            app.answer("Continue setup without Internet")
        return app.window("dlgMain", timeout=120)

    @classmethod
    def close_wizard(cls):
        # The close box ends the main dialog; the program then removes its aliases.
        try:
            if cls.app.alive():
                cls.app.close_titled(cls.main.name)
                atspi_kit.wait_until(lambda: not cls.app.alive(), 20, "the wizard to end")
        except Exception as e:
            print(f"closing the wizard: {e}", file=sys.stderr)
        cls.app.stop()

    # ---------------------------------------------------------------- helpers

    def table(self):
        return self.app.find(self.main, description="m_listCtrlDevice")

    def cell(self, ip):
        """The address cell of the row that shows this address (once it is listed)."""
        def find():
            t = self.table().queryTable()
            for r in range(t.nRows):
                if t.getAccessibleAt(r, 1).name == ip:
                    return t.getAccessibleAt(r, 1)
            return None
        return atspi_kit.wait_until(find, 60, f"{ip} listed")

    def wait_rows(self, count):
        try:
            return atspi_kit.wait_until(lambda: len(self.app.table(self.table())) >= count, 60,
                                        f"{count} devices in the list")
        except AssertionError:
            self.desk.screenshot("upgrade_lab_rows_missing")
            devices, _ = labkit.discover()
            raise AssertionError(f"the list shows {self.app.table(self.table())}; a search finds "
                                 f"{[(d['ip'], d['model']) for d in devices]}")

    def select(self, *names):
        """Clicks the rows of these devices, the first alone, the others with Ctrl."""
        table = self.table()
        for i, name in enumerate(names):
            self.app.click(self.cell(DEVICES[name]["ip"]), modifier=None if i == 0 else "ctrl")
        wanted = sorted(DEVICES[n]["ip"] for n in names)
        atspi_kit.wait_until(
            lambda: sorted(self.app.table(table)[r][1] for r in self.app.selected_rows(table)) == wanted, 10,
            f"rows {wanted} selected")

    def show_advanced(self):
        """Firmware Upgrade sits in the panel that "More options" opens."""
        button = self.app.find(self.main, "m_btnUpgrade", showing=False)
        if not self.app.showing(button):
            self.app.press(self.main, "m_btnMoreOptions")
            atspi_kit.wait_until(lambda: self.app.showing(button), 10, "the advanced buttons")

    def open_upgrade(self, *names):
        self.select(*names)
        self.show_advanced()
        self.app.press(self.main, "m_btnUpgrade")
        return self.app.window("dlgUpgrade", timeout=120)

    def choose_file(self, dialog, path):
        self.front()
        self.app.press(dialog, "m_btnSelectFirmware")
        chooser = self.app.window(title="Select firmware", timeout=30)
        try:
            # Ctrl+L opens the chooser's location entry, which takes a whole path.
            files = self.app.find(chooser, role="table", timeout=10)
            self.app.click(files)
            self.app.key("ctrl+l")

            def entry():
                return next((t for t in self.app.find_all(chooser, role="text")), None)
            location = atspi_kit.wait_until(entry, 10, "the location entry")
            # Set whole: typed, the entry's completion would mix into the path.
            location.queryEditableText().setTextContents(str(path))
            atspi_kit.wait_until(lambda: self.app.text(location) == str(path), 10, "the path in the entry")
            self.app.click(location)
            self.app.key("End")
            self.app.key("Return")
            self.app.gone(chooser, timeout=30)
        except AssertionError:
            self.desk.screenshot("upgrade_lab_chooser_failed")
            self.app.key("Escape")
            raise

    def front(self):
        """Without a window manager a closed message box can leave the main
        window above the upgrade dialog: raise it before clicking into it."""
        found = subprocess.run(["xdotool", "search", "--name", "^Setup Navigator 4 - Firmware Upgrade$"],
                               env={**os.environ, "DISPLAY": self.desk.x.display}, capture_output=True, text=True)
        for window in found.stdout.split():
            self.desk.xdotool("windowraise", window)
        time.sleep(0.2)

    def say_no(self, box):
        """Presses the No of a Yes/No box (its label may carry a mnemonic mark)."""
        buttons = [b for b in self.app.find_all(box, role="push button")
                   if b.name.replace("_", "").strip() == "No"]
        if buttons:
            self.app.click(buttons[0])
        else:
            self.app.click(box)
            self.app.key("Escape")
        self.app.gone(box, timeout=10)

    def label(self, root, name):
        return self.app.find(root, description=name).name

    def close(self, dialog):
        self.front()
        self.app.press(dialog, "m_btnUpgradeCancel")
        self.app.gone(dialog)
        # The main dialog searches again (5 s) after an upgrade.
        self.app.gone(self.app.window(title="Search Devices", timeout=30), timeout=60)

    def version(self, name):
        run = labkit.run_snav("--json", "param", "get", DEVICES[name]["ip"], "system_info_firmwareversion",
                              timeout=120)
        self.assertEqual(run.rc, 0, run.describe())
        return run.json()["params"]["system_info_firmwareversion"]

    # ------------------------------------------------------------------ tests

    def test_1_brand_check_with_and_without_the_derivative_flag(self):
        self.wait_rows(len(DEVICES))
        for name, accepted in (("plain", False), ("derivative", True)):
            with self.subTest(device=name):
                dialog = self.open_upgrade(name)
                self.assertEqual(self.label(dialog, "m_staticTextModelName"), "FD7131")
                self.choose_file(dialog, self.firmware[OTHER_BRAND])
                start = self.app.find(dialog, description="m_btnUpgrade")
                path = self.app.find(dialog, description="m_textCtrlFirmwarePath")
                if accepted:
                    atspi_kit.wait_until(lambda: self.app.enabled(start), 20, "Start upgrade enabled")
                    self.assertEqual(self.label(dialog, "m_staticTextSelFirmwareVersion"), OTHER_BRAND)
                    self.assertEqual(self.app.text(path), str(self.firmware[OTHER_BRAND]))
                else:
                    self.app.answer("Invalid Firmware", expect="The model is unmatched.")
                    self.assertFalse(self.app.enabled(start))
                    self.assertEqual(self.app.text(path), "")
                self.front()
                self.desk.screenshot(f"upgrade_lab_brand_{name}")
                self.close(dialog)

    def test_2_three_devices_one_unreachable_one_failing(self):
        self.wait_rows(len(DEVICES))
        # The IP column's first click orders it descending: gone, refuse, ok.
        order = ("gone", "refuse", "ok")
        table = self.table()
        self.app.click(table.queryTable().getColumnHeader(1))
        atspi_kit.wait_until(lambda: [r[1] for r in self.app.table(table)][:3] ==
                             [DEVICES[n]["ip"] for n in order], 10, "rows ordered by address")
        mark = self.cam.mark()
        dialog = self.open_upgrade(*order)
        tabs = self.app.find_all(dialog, role="page tab")
        self.assertEqual([t.name for t in tabs], [DEVICES[n]["ip"] for n in order])
        self.assertEqual(self.label(dialog, "m_staticTextMAC"), "00-02-D1-00-72-01")
        self.assertEqual(self.label(dialog, "m_staticTextServerFirmwareVer"), OLD)
        self.choose_file(dialog, self.firmware[NEW])
        start = self.app.find(dialog, description="m_btnUpgrade")
        atspi_kit.wait_until(lambda: self.app.enabled(start), 20, "Start upgrade enabled")
        self.assertEqual(self.label(dialog, "m_staticTextSelFirmwareVersion"), NEW)
        self.front()
        self.desk.screenshot("upgrade_lab_file_chosen")
        # From now on the unreachable device refuses every connection to its web server.
        self.addCleanup(labkit.ns_run, labkit.CAM_NS, "nft", "delete", "table", "inet", "snav_upgrade_test")
        rules = ("add table inet snav_upgrade_test\n"
                 "add chain inet snav_upgrade_test input { type filter hook input priority 0; }\n"
                 f"add rule inet snav_upgrade_test input ip daddr {DEVICES['gone']['ip']} tcp dport 80 "
                 "reject with tcp reset\n")
        cut = subprocess.run(["ip", "netns", "exec", labkit.CAM_NS, "nft", "-f", "-"], input=rules, text=True,
                             capture_output=True)
        self.assertEqual(cut.returncode, 0, cut.stderr)
        self.app.click(start)

        # The unreachable device: the keeper's retry question (if it gets that
        # far), then the batch's own message.
        # GTK names a box with an icon after its kind ("Question"), so boxes
        # are told apart by their X window title.
        def connect_error():
            for title in QUESTIONS:
                if self.app.titled(title):
                    self.app.answer(title, button="No", timeout=10)
            return self.app.titled("Connect Error")
        try:
            atspi_kit.wait_until(connect_error, 300, "the Connect Error message")
        except AssertionError:
            self.desk.screenshot("upgrade_lab_no_connect_error")
            raise
        message = self.app.answer("Connect Error")
        self.assertIn("Cannot connect to the device 00-02-D1-00-72-01. Ignore the upgrade of this device!", message)

        progress = self.app.window(title="Upgrade Firmware", timeout=60)

        seen = []

        def counted():
            # The message changes while the window is open: read it afresh,
            # not from the cache that a missed change event leaves stale.
            progress.clearCache()
            seen[:] = [a.name for a in self.app.find_all(progress, role="label")]
            # The refused device ends first; the other one waits for BACK.
            return next((t for t in seen if "1/2 upgrade is completed" in t), None)
        try:
            counting = atspi_kit.wait_until(counted, 60, "the progress counting 1/2 completed")
        except AssertionError:
            self.desk.screenshot("upgrade_lab_no_counting")
            raise AssertionError(f"the progress window's labels read last: {seen}")
        self.assertIn("1/2 upgrade is completed..1/2 is on going...", counting)
        self.desk.screenshot("upgrade_lab_progress")
        BACK.touch()
        self.app.gone(progress, timeout=400)

        failed = self.app.answer("Upgrade Firmware", timeout=400)
        self.assertIn("Firmware upgrade for the device  (MAC = 00-02-D1-00-72-02 ) Failed!", failed)
        summary = self.app.answer("Upgrade Firmware", timeout=60)
        self.assertIn("1 devices are upgraded successfully. 1 devices are upgraded failed.", summary)
        self.assertIn("1 devices are skipped.", summary)

        close = self.app.find(dialog, description="m_btnUpgradeCancel")
        atspi_kit.wait_until(lambda: close.name == "Close", 10, "Cancel relabelled Close")
        self.assertEqual(self.label(dialog, "m_staticTextServerFirmwareVer"), OLD)
        self.front()
        self.app.click(tabs[order.index("ok")])
        atspi_kit.wait_until(lambda: self.label(dialog, "m_staticTextMAC") == "00-02-D1-00-72-03", 10,
                             "the upgraded device's page")
        self.assertEqual(self.label(dialog, "m_staticTextServerFirmwareVer"), NEW)
        self.front()
        self.desk.screenshot("upgrade_lab_finished")
        self.close(dialog)

        installs = [e for e in self.cam.since(mark) if e.get("event") == "upgrade" and e.get("phase") == "install"]
        self.assertEqual([e["version"] for e in installs], [NEW])
        self.assertEqual(self.version("ok"), NEW)
        self.assertEqual(self.version("refuse"), OLD)


if __name__ == "__main__":
    unittest.main()
