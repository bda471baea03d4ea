"""Access information in the real wizard, driven as a user would: a camsim
device in snav-cam that forwards no ports, the PC on a private DHCP network
behind the lab's UPnP gateway, the check-IP services in snav-inet, and
setup-navigator in snav-pc on an Xvfb display, found through the
accessibility tree and pressed with xdotool.

Run as root from the repository root (the lab is shared: hold its lock):
    flock /run/snav-lab.lock /usr/bin/python3 -m unittest -v tests/gui/access_lab_test.py
"""

import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import atspi_kit  # noqa: E402  (puts tests/integration on the path)
import labkit  # noqa: E402
import netlab  # noqa: E402
from test_ddns import PUBLIC, DdnsSim  # noqa: E402

MAC = "00-02-D1-00-73-01"
IP = "192.168.0.193"
DEVICE = labkit.device(MAC, IP, "ORNX-QD1", status_pages={"upnppf": ["02"], "pppoe": ["02"]})
WARNING = "The device may not be accessed on the Internet now due to UPnP port forwarding is disabled."


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("private-dhcp")


def answer_box(app, expect, timeout=60):
    """Reads the message box that says `expect` and presses its OK. GTK names a
    box with an icon after its kind ("Warning"), not its title, so the box is
    found by its text."""
    def find():
        for w in app.windows():
            try:
                if app.showing(w) and w.getRoleName() == "alert":
                    text = "\n".join(a.name for a in app.find_all(w, role="label") if a.name)
                    if expect in text:
                        return w, text
            except Exception:  # a window that closed meanwhile
                continue
        return None
    box, text = atspi_kit.wait_until(find, timeout, f"a message box saying {expect!r}")
    app.press(box, name="OK")
    atspi_kit.wait_until(lambda: find() is None, timeout, f"the box saying {expect!r} to close")
    return text


class AccessInTheWizard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(atspi_kit.wizard_bin(), os.X_OK):
            raise AssertionError(f"wizard not found at {atspi_kit.wizard_bin()}")
        cls.cam = labkit.start_camsim(cls, [DEVICE])
        cls.sim = DdnsSim().start()
        cls.addClassCleanup(cls.sim.cleanup)
        cls.desk = atspi_kit.Desktop()
        cls.addClassCleanup(cls.desk.stop)
        cls.desk.start()
        cls.home = Path(tempfile.mkdtemp(prefix="snav-gui-home-"))
        cls.addClassCleanup(shutil.rmtree, cls.home, True)
        proc = cls.desk.launch([atspi_kit.wizard_bin()], cls.home, log=cls.home / "wizard.log",
                               extra_env={"XDG_DATA_HOME": f"{cls.home}/.local/share"})
        cls.app = atspi_kit.Program(cls.desk, proc, "setup-navigator")
        cls.addClassCleanup(cls.app.stop)
        connect = cls.app.window("dlgDeviceConnect", timeout=120)
        cls.app.press(connect, "m_btnNext")
        cls.main = cls.app.window("dlgMain", timeout=120)

    def test_links_warning_status_and_exports(self):
        app = self.app
        table = app.find(self.main, description="m_listCtrlDevice", role="table")
        app.click(app.find(table, name=IP, role="table cell", timeout=60))
        # Access Information sits with the more options.
        app.press(self.main, "m_btnMoreOptions")
        button = app.find(self.main, description="m_btnAccessInfo")
        atspi_kit.wait_until(lambda: app.enabled(button), 20, "Access Information enabled")
        app.click(button)
        dialog = app.window("dlgAccessInfo", timeout=180)

        self.assertEqual(app.find(dialog, description="m_wxlinkHome").name, f"http://{IP}")
        self.assertEqual(app.find(dialog, description="m_wxlinkInternet").name, f"http://{PUBLIC}")
        self.assertEqual(app.find(dialog, description="m_wxlinkMobile").name, f"rtsp://{PUBLIC}:554/live.sdp")
        # Home has nothing to warn about; the Internet way has.
        self.assertEqual(app.find_all(dialog, description="m_bbtnWarnHome"), [])
        self.desk.screenshot("wizard_access_info")
        app.press(dialog, "m_bbtnWarnInternet")
        answer_box(app, WARNING)

        app.press(dialog, "m_btnAdvInfo")
        atspi_kit.wait_until(lambda: app.find(dialog, description="m_staticTextStatus_UPnP").name == "Disabled",
                             60, "the port forwarding status")
        self.assertEqual(app.find(dialog, description="m_staticTextStatus_PPPoE").name, "Disabled")
        app.find(dialog, name="Hide advanced information")
        self.desk.screenshot("wizard_access_info_advanced")

        app.press(dialog, "m_btnExportDesktop")
        answer_box(app, "HTML access files had been created on your desktop.")
        page = self.home / f"OrvanteDevice_{MAC}.html"
        self.assertIn(f'<a href="http://{PUBLIC}">', page.read_text(encoding="utf-8"))

        app.press(dialog, "m_btnAddToFavorite")
        folder = self.home / ".local/share/setup-navigator/Favorites" / f"Orvante Device {MAC}"
        answer_box(app, str(folder))
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         ["Access Device From Home.desktop", "Access Device From Internet.desktop",
                          "Access Device From Mobile.desktop"])

        app.press(dialog, "m_btnAccessInfoExit")

        def closed():
            for w in app.windows():
                try:
                    if app.showing(w) and w.description == "dlgAccessInfo":
                        return False
                except Exception:  # a window that closed meanwhile
                    continue
            return True
        atspi_kit.wait_until(closed, 30, "the access information to close")
        self.assertTrue(app.alive())
        self.assertTrue(app.showing(self.main))


if __name__ == "__main__":
    unittest.main()
