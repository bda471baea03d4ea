"""setup-navigator end to end in the lab, as a user drives it: found through
the accessibility tree, pressed and typed into with real input (atspi_kit).
One lab, one camsim and one wizard run serve the tests of a class, in order."""

import ipaddress
import os
import shutil
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import atspi_kit as kit  # noqa: E402
from atspi_kit import labkit, wait_until  # noqa: E402

DEVICES = [
    labkit.device("00-02-D1-11-22-33", "192.168.0.50", "ORNX-QD2130-PTZ", product="Front Door", flags=1),
    labkit.device("00-02-D1-11-22-34", "192.168.0.51", "ORNX-XQ1200", reboot_seconds=1, reboot_delay_ms=200),
    labkit.device("00-02-D1-11-22-35", "192.168.0.52", "7PAB-VS4"),
    labkit.device("00-02-D1-44-55-66", "10.20.0.60", "CAM-QD7200", segment="b", product="Warehouse"),
    labkit.device("00-13-E2-00-00-01", "192.168.0.70", "GENERIC-IPCAM"),  # another brand
]
# What the list shows: MAC, address, model (product name, else the model up to its first '-').
SHOWN = [
    ["00-02-D1-11-22-33", "192.168.0.50", "Front Door"],
    ["00-02-D1-11-22-34", "192.168.0.51", "ORNX"],
    ["00-02-D1-11-22-35", "192.168.0.52", "7PAB"],
    ["00-02-D1-44-55-66", "10.20.0.60", "Warehouse"],
]
BUTTONS = ["m_btnSmartSetup", "m_btnSetup", "m_btnSearch", "m_btnAccessInfo", "m_btnUpgrade", "m_btnRestore"]


HOME = None


def setUpModule():
    global HOME
    labkit.use_lab()
    if not os.access(kit.wizard_bin(), os.X_OK):
        raise AssertionError(f"setup-navigator not found at {kit.wizard_bin()}")
    # One home for every run: a run that had to be killed leaves its alias
    # record there, and the next run removes those aliases.
    HOME = tempfile.mkdtemp(prefix="snav-e2e-home-")
    unittest.addModuleCleanup(shutil.rmtree, HOME, True)


class WizardRun(unittest.TestCase):
    """The lab's PC with a router to the Internet: a private fixed network."""

    SCENARIO = "private-fixed"

    @classmethod
    def setUpClass(cls):
        labkit.lab("scenario", cls.SCENARIO)
        cls.cam = labkit.start_camsim(cls, DEVICES)
        cls.desk = kit.Desktop()
        cls.addClassCleanup(cls.desk.stop)
        cls.desk.start()
        cls.log = kit.screenshot_dir().parent / f"e2e_{cls.__name__}.log"
        # Short reboot waits; the trace goes to the log for the report of a failure.
        proc = cls.desk.launch([kit.wizard_bin()], HOME, log=cls.log,
                               extra_env={"SNAV_CLOCK_SCALE": "10", "SNAV_TRACE": "1"})
        cls.app = kit.Program(cls.desk, proc, "setup-navigator")
        cls.addClassCleanup(cls.close_wizard)
        cls.main = cls.reach_main()

    @classmethod
    def close_wizard(cls):
        # Escape closes the main dialog; the program then removes its aliases.
        if cls.app.alive() and not hasattr(cls, "main"):
            print(f"--- {cls.log}:\n" + Path(cls.log).read_text()[-3000:], file=sys.stderr)
        try:
            if cls.app.alive() and hasattr(cls, "main"):
                cls.app.click(cls.app.find(cls.main, "m_listCtrlDevice", timeout=2))
                cls.app.key("Escape")
                wait_until(lambda: not cls.app.alive(), 20, "the wizard to end")
        except Exception:
            pass
        cls.app.stop()

    @classmethod
    def reach_main(cls):
        app = cls.app
        connect = app.window("dlgDeviceConnect", timeout=120)
        cls.network_type = app.find(connect, "m_staticTextNetworkType").name
        cls.desk.screenshot("e2e_dlgDeviceConnect")
        app.press(connect, "m_btnNext")
        if cls.network_type == "No connection to Internet":
            app.answer("Continue setup without Internet")
        main = app.window("dlgMain", timeout=60)
        cls.wait_search_over()
        return main

    @classmethod
    def wait_search_over(cls):
        # The search's progress window closes by itself after about 5 s.
        time.sleep(1)
        wait_until(lambda: not [w for w in cls.app.windows() if w.name == "Search Devices" and cls.app.showing(w)],
                   30, "the search to end")

    def list(self):
        return self.app.find(self.main, "m_listCtrlDevice")

    def rows(self):
        return self.app.table(self.list())

    def buttons(self):
        """'1' for every enabled action button, in the order of BUTTONS."""
        return "".join("1" if self.app.enabled(self.app.find(self.main, b, showing=False)) else "0" for b in BUTTONS)

    def row_cell(self, address):
        """The address cell of the row that shows this address."""
        table = self.list()
        t = table.queryTable()
        for r in range(t.nRows):
            cell = t.getAccessibleAt(r, 1)
            if cell.name == address:
                return cell
        raise AssertionError(f"{address} is not listed: {self.rows()}")

    def select(self, address, ctrl=False):
        self.app.click(self.row_cell(address), modifier="ctrl" if ctrl else None)

    def wait_rows(self, count, timeout=30):
        return wait_until(lambda: len(self.rows()) == count and self.rows(), timeout, f"{count} rows")

    def show_advanced(self):
        if not self.app.showing(self.app.find(self.main, "m_btnSetup", showing=False)):
            self.app.press(self.main, "m_btnMoreOptions")
            wait_until(lambda: self.app.showing(self.app.find(self.main, "m_btnSetup", showing=False)), 10,
                       "the advanced buttons")


class SetupWizard:
    """The setup dialog seen through its notebook's tabs."""

    def __init__(self, case, window, mode):
        self.case, self.app, self.window, self.mode = case, case.app, window, mode

    def tabs(self):
        book = self.app.find(self.window, "m_nbSetup")
        return [t for t in book if t.getRoleName() == "page tab"]

    def tab_titles(self):
        return [t.name for t in self.tabs()]

    def current(self):
        """The resource name of the selected page."""
        for tab in self.tabs():
            if tab.getState().contains(self.app.at.STATE_SELECTED):
                for acc in self.app.find_all(tab, showing=False):
                    if acc.description.startswith("pnl"):
                        return acc.description
        return None

    def wait_page(self, panel, timeout=30):
        wait_until(lambda: self.current() == panel, timeout, f"page {panel} (on {self.current()})")
        time.sleep(0.3)
        return self.app.find(self.window, panel)

    def shot(self, name):
        self.case.desk.screenshot(f"e2e_{self.mode}_{name}")

    def field(self, name):
        return self.app.find(self.window, name)

    def type(self, name, text):
        self.app.type_into(self.field(name), text)

    def press(self, name):
        self.app.press(self.window, name)

    def refused(self, button, title, expect):
        """Next refused with this message box; the page stays."""
        before = self.current()
        self.press(button)
        self.app.answer(title, expect=expect)
        self.case.assertEqual(self.current(), before)


class ManualSetupSteps:
    """Manual Setup of the device at 192.168.0.51 from the System page to Apply."""

    def open_setup(self, address, button):
        self.wait_rows(len(SHOWN))
        self.select(address)
        if button == "m_btnSetup":
            self.show_advanced()
        self.app.press(self.main, button)
        setup = self.app.window("dlgSetup", timeout=90)
        return SetupWizard(self, setup, "manual" if button == "m_btnSetup" else "smart")

    def test_5_manual_setup_changes_the_device_and_finds_it_at_its_new_address(self):
        w = self.open_setup("192.168.0.51", "m_btnSetup")
        w.wait_page("pnlSystem")
        self.assertEqual(w.tab_titles(), ["Step 1>> System"])
        w.shot("1_system")

        # Bad inputs are refused with their messages; the page stays.
        good = {"m_textSystem_Hostname": "garden-cam", "m_textSystem_Password": "Secret1",
                "m_textSystem_ConfirmPwd": "Secret1"}
        for field, text in good.items():
            w.type(field, text)
        bad = [
            ("m_textSystem_Hostname", "cam<1>", "Hostname Error", "contains invalid characters"),
            ("m_textSystem_Password", "pa ss", "Password Error", "only A-Z, a-z, 0-9"),
            ("m_textSystem_ConfirmPwd", "Other1", "Password Confirmation Error", "do not match"),
        ]
        for field, text, title, message in bad:
            with self.subTest(field=field, text=text):
                w.type(field, text)
                w.refused("m_btnSystem_Next", title, message)
                w.type(field, good[field])
        # The host name field takes no more than 40 characters.
        field = w.field("m_textSystem_Hostname")
        self.app.click(field)
        self.app.key("ctrl+a", "BackSpace")
        self.desk.xdotool("type", "--delay", 10, "h" * 41)
        self.assertEqual(self.app.text(field), "h" * 40)
        w.type("m_textSystem_Hostname", good["m_textSystem_Hostname"])

        w.press("m_btnSystem_Next")
        self.app.answer("Network Type", button="No", expect="Do you want to setup PPPoE for the device?")
        w.wait_page("pnlNetwork_LAN")
        self.assertEqual(w.tab_titles(), ["Step 1>> System", "Step 2>> Network Setting"])

        # A tab click never changes the page.
        self.app.click(w.tabs()[0])
        self.app.answer("Go to other pages", expect="Please use \"Next\" or \"Back\" button to go to other pages!")
        self.assertEqual(w.current(), "pnlNetwork_LAN")

        dhcp = w.field("m_chkNetwork_EnableDHCP")
        if self.app.checked(dhcp):
            self.app.click(dhcp)
        for name, value in [("m_textCtrlIPAddr", "192.168.0.61"), ("m_textCtrlNetmask", "255.255.255.0"),
                            ("m_textCtrlGateway", "192.168.0.1"), ("m_textCtrlDNS1", "192.168.0.1")]:
            w.type(name, value)
        w.shot("2_lan")
        w.press("m_btnNetwork_LANNext")

        w.wait_page("pnlNetwork_UPnP")
        w.shot("3_upnp")
        self.app.click(w.field("m_radioBtnManualUPnPPortForwarding"))
        w.press("m_btnNetwork_UPnPNext")

        w.wait_page("pnlNetwork_DDNS")
        w.shot("4_ddns")
        w.press("m_btnNetwork_DDNSNext")
        self.app.answer("Mobile Access Setup", button="No", expect="access the device by mobile phone")

        w.wait_page("pnlApply")
        w.shot("5_apply")
        titles = w.tab_titles()
        self.assertEqual([t.split(">> ")[0] for t in titles], [f"Step {n}" for n in range(1, len(titles) + 1)])
        self.assertEqual(titles[-1], f"Step {len(titles)}>> Apply")
        shown = [a.name for a in self.app.find_all(w.window, role="label")
                 if a.description.startswith("m_staticTextApply_") and a.description[18:] not in ("Info1", "Info2")]
        self.assertEqual(shown, ["System/Date/Time", "Network", "Ports", "DDNS"])

        # Back from Apply, then Next: the same Apply page, not a second one.
        w.press("m_btnNetwork_ApplyBack")
        w.wait_page("pnlNetwork_DDNS")
        w.press("m_btnNetwork_DDNSNext")
        w.wait_page("pnlApply")
        self.assertEqual(w.tab_titles(), titles)

        mark = self.cam.mark()
        w.press("m_btnNetwork_ApplyApply")
        self.app.answer("Apply Setting Status", expect="Applying settings to the device succeeded!", timeout=240)
        info = self.app.window("dlgAccessInfo", timeout=90)
        self.desk.screenshot("e2e_manual_6_access_info")
        closers = [b for b in self.app.find_all(info, role="push button") if b.name in ("OK", "Close", "Exit")]
        self.assertTrue(closers, "the access information window has no button to close it")
        self.app.click(closers[-1])
        self.app.gone(info)

        sets = {}
        for e in self.cam.since(mark):
            for name, value in e.get("set", []) or []:
                sets[name] = value
        self.assertEqual(sets.get("system_hostname"), "garden-cam")
        self.assertEqual(sets.get("network_ipaddress"), "192.168.0.61")
        self.assertEqual(sets.get("network_router"), "192.168.0.1")
        self.assertTrue(any(e.get("event") == "reboot" for e in self.cam.since(mark)), "the device did not restart")
        # The search after the setup lists the device at its new address.
        wait_until(lambda: ["00-02-D1-11-22-34", "192.168.0.61", "ORNX"] in self.rows(), 60,
                   "the device at 192.168.0.61")
        self.desk.screenshot("e2e_manual_7_main_after")



class Wizard(WizardRun, ManualSetupSteps):
    """The main dialog first, then the setup wizard, in one run of the program."""

    def test_1_the_device_list_is_a_table_of_the_found_devices(self):
        table = self.list()
        self.assertEqual(self.app.headers(table), ["MAC", "IP Address", "Model"])
        rows = self.wait_rows(len(SHOWN))
        self.assertEqual(sorted(rows), sorted(SHOWN), "another brand must not be listed")
        self.assertEqual(self.buttons(), "001000", "without a selection only Refresh")
        self.assertEqual(self.app.find(self.main, "m_btnSmartSetup").name, "Smart\nSetup")
        self.desk.screenshot("e2e_dlgMain")

    def test_2_a_click_selects_a_row_and_the_buttons_follow(self):
        self.wait_rows(len(SHOWN))
        smart = "1" if self.network_type != "No connection to Internet" else "0"
        cases = [
            # address, ctrl held, selected addresses, buttons
            ("192.168.0.51", False, ["192.168.0.51"], "011111"),  # flag bit 0 clear: no Smart Setup
            ("192.168.0.50", False, ["192.168.0.50"], smart + "11111"),
            ("192.168.0.52", True, ["192.168.0.50", "192.168.0.52"], "001010"),
        ]
        for address, ctrl, selected, buttons in cases:
            with self.subTest(address=address, ctrl=ctrl):
                self.select(address, ctrl)
                rows = self.rows()
                got = sorted(rows[r][1] for r in self.app.selected_rows(self.list()))
                self.assertEqual(got, sorted(selected))
                wait_until(lambda: self.buttons() == buttons, 5, f"buttons {buttons} (have {self.buttons()})")
        self.desk.screenshot("e2e_dlgMain_two_selected")

    def test_3_header_clicks_sort_addresses_numerically_descending_first(self):
        self.wait_rows(len(SHOWN))
        header = self.list().queryTable().getColumnHeader(1)
        self.assertEqual(header.name, "IP Address")
        key = [int(ipaddress.IPv4Address(r[1])) for r in SHOWN]
        for expect_descending in (True, False):
            self.app.click(header)
            shown = [int(ipaddress.IPv4Address(r[1])) for r in self.rows()]
            self.assertEqual(shown, sorted(key, reverse=expect_descending))
        self.desk.screenshot("e2e_dlgMain_sorted")

    def test_4_f5_in_the_list_searches_again(self):
        self.wait_rows(len(SHOWN))
        self.select("192.168.0.52")
        mark = self.cam.mark()
        self.app.key("F5")
        self.app.window(title="Search Devices", timeout=20)
        self.wait_search_over()
        # The search cleared the selection: only Refresh is left on.
        self.assertEqual(self.buttons(), "001000")
        self.assertEqual(sorted(self.wait_rows(len(SHOWN))), sorted(SHOWN))
        self.assertTrue(labkit.queries(self.cam.since(mark)), "F5 sent no search")


if __name__ == "__main__":
    unittest.main()
