"""setup-navigator end to end in the lab, as a user drives it: found through
the accessibility tree, pressed and typed into with real input (atspi_kit).
One lab, one camsim and one wizard run serve the tests of a class, in order."""

import ipaddress
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import atspi_kit as kit  # noqa: E402
from atspi_kit import labkit, wait_until  # noqa: E402
from test_ddns import DdnsSim  # noqa: E402  (the lab's DDNS service)
import netlab  # noqa: E402



def survey_line(number, mode, ssid, bssid, channel, security, signal):
    """One line of the device's site survey, in its fixed columns."""
    return f"{number:02d}  {mode} {ssid:<33}{len(ssid):02d} {bssid} {channel:02d} {security} {signal:02d}"


SURVEY = [
    survey_line(1, "0", "HomeNet", "00:11:22:33:44:01", 6, "32", 80),
    survey_line(2, "1", "Workshop", "00:11:22:33:44:02", 11, "41", 45),
    survey_line(3, "7", "NotAMode", "00:11:22:33:44:03", 1, "00", 10),  # unknown mode: not listed
    survey_line(4, "0", "Cafe Open", "00:11:22:33:44:04", 1, "00", 30),
]
# Shown bottom-up: SSID, Mode, Channel (as a number), Encryption, Signal Length.
SURVEY_SHOWN = [
    ["Cafe Open", "Infrastructure", "1", "-", "30%"],
    ["Workshop", "Ad-Hoc", "11", "WEP", "45%"],
    ["HomeNet", "Infrastructure", "6", "WPA2 Auto", "80%"],
]
PPPOE_ACCOUNT = {"user": "isp-user", "pass": "Right1"}
SMART = labkit.device("00-02-D1-11-22-33", "192.168.0.50", "ORNX-QD2130-PTZ", product="Front Door", flags=1,
                      wireless=True, site_survey=SURVEY, wlan_channels="wlan_beginchannel=1\nwlan_endchannel=13\n",
                      wlconn={"pending": 1, "code": ["01", "00"], "detail": ["FAIL", "OK"]},
                      pppoe_account=PPPOE_ACCOUNT, pppoe_pending=1)
DEVICES = [
    SMART,
    labkit.device("00-02-D1-11-22-34", "192.168.0.51", "ORNX-XQ1200", reboot_seconds=1, reboot_delay_ms=200),
    labkit.device("00-02-D1-11-22-35", "192.168.0.52", "7PAB-VS4"),
    labkit.device("00-02-D1-44-55-66", "10.20.0.60", "CAM-QD7200", segment="b", product="Warehouse"),
    labkit.device("00-13-E2-00-00-01", "192.168.0.70", "GENERIC-IPCAM"),  # another brand
]
# What the list shows: MAC, address, model (product name, else the model up to its
# first '-'), maker, state (empty: each device has its own address inside the PC's subnets).
SHOWN = [
    ["00-02-D1-11-22-33", "192.168.0.50", "Front Door", "ORNX", ""],
    ["00-02-D1-11-22-34", "192.168.0.51", "ORNX", "ORNX", ""],
    ["00-02-D1-11-22-35", "192.168.0.52", "7PAB", "ORNX", ""],
    ["00-02-D1-44-55-66", "10.20.0.60", "Warehouse", "ORNX", ""],
]
HEADERS = ["MAC", "IP Address", "Model", "Maker", "State"]
BUTTONS = ["m_btnSmartSetup", "m_btnSetup", "m_btnSearch", "m_btnAccessInfo", "m_btnUpgrade", "m_btnRestore"]


HOME = None
DESK = None


def load_tests(loader, tests, pattern):
    """ctest runs the longest classes on their own, side by side (-k), and
    the rest in one run that leaves out those named in SNAV_E2E_APART, so
    that a new class always runs somewhere."""
    if loader.testNamePatterns:
        return tests
    apart = set(filter(None, os.environ.get("SNAV_E2E_APART", "").split(",")))
    kept = unittest.TestSuite()
    for case in unittest.TestSuite(tests):
        for test in (case if isinstance(case, unittest.TestSuite) else [case]):
            if type(test).__name__ not in apart:
                kept.addTest(test)
    return kept


def setUpModule():
    global HOME, DESK
    labkit.use_lab()
    if not os.access(kit.wizard_bin(), os.X_OK):
        raise AssertionError(f"setup-navigator not found at {kit.wizard_bin()}")
    # One home for every run: a run that had to be killed leaves its alias
    # record there, and the next run removes those aliases.
    HOME = tempfile.mkdtemp(prefix="snav-e2e-home-")
    unittest.addModuleCleanup(shutil.rmtree, HOME, True)
    # One desktop for every run: this process stays attached to the
    # accessibility bus it first met.
    DESK = kit.Desktop()
    unittest.addModuleCleanup(DESK.stop)
    DESK.start()


class WizardRun(unittest.TestCase):
    """The lab's PC with a router to the Internet: a private fixed network."""

    SCENARIO = "private-fixed"
    DEVICES = DEVICES
    ONVIF = ()  # other makers' cameras
    # Leave the network type dialog with Enter instead of a click on Next.
    NEXT_BY_ENTER = False
    # More of the wizard's environment (its language); None leaves a variable out.
    EXTRA_ENV = {}

    @classmethod
    def setUpClass(cls):
        labkit.lab("scenario", cls.SCENARIO)
        cls.cam = labkit.start_camsim(cls, cls.DEVICES, onvif=cls.ONVIF)
        cls.desk = DESK
        cls.log = kit.screenshot_dir().parent / f"e2e_{cls.__name__}.log"
        # Short reboot waits; the trace goes to the log for the report of a failure.
        proc = cls.desk.launch([kit.wizard_bin()], HOME, log=cls.log,
                               extra_env={"SNAV_CLOCK_SCALE": "10", "SNAV_TRACE": "1", **cls.EXTRA_ENV})
        cls.app = kit.Program(cls.desk, proc, "setup-navigator")
        cls.addClassCleanup(cls.close_wizard)
        cls.main = cls.reach_main()

    @classmethod
    def close_wizard(cls):
        # The close box ends the main dialog; the program then removes its aliases.
        if cls.app.alive() and not hasattr(cls, "main"):
            print(f"--- {cls.log}:\n" + Path(cls.log).read_text()[-3000:], file=sys.stderr)
        try:
            if cls.app.alive() and hasattr(cls, "main"):
                # A search started by the last step holds the main dialog
                # (modal progress), which ignores its close box meanwhile.
                cls.wait_search_over()
                cls.app.close_titled(cls.main.name)
                wait_until(lambda: not cls.app.alive(), 20, "the wizard to end")
        except Exception as e:
            print(f"closing the wizard: {e}", file=sys.stderr)
        cls.app.stop()

    @classmethod
    def reach_main(cls):
        app = cls.app
        connect = app.window("dlgDeviceConnect", timeout=120)
        cls.network_type = app.find(connect, "m_staticTextNetworkType").name
        cls.desk.screenshot("e2e_dlgDeviceConnect")
        if cls.NEXT_BY_ENTER:
            # The pointer over the dialog gives it the keyboard (no window
            # manager here); Enter must go on, never end the program.
            cls.desk.move_pointer(*app.centre(app.find(connect, "m_staticTextNetworkType")))
            next_button = app.find(connect, "m_btnNext")
            wait_until(lambda: app.states(next_button).contains(app.at.STATE_FOCUSED), 10, "Next to have the focus")
            app.key("Return")
        else:
            app.press(connect, "m_btnNext")
        if cls.network_type == "No connection to Internet":
            app.answer("Continue setup without Internet")
        main = app.window("dlgMain", timeout=60)
        cls.wait_search_over(main)
        return main

    @classmethod
    def wait_search_over(cls, main=None):
        # The search's progress window closes by itself after about 5 s. It is
        # modal: Refresh reads as off while it shows, also before the window
        # list has it.
        refresh = cls.app.find(cls.main if main is None else main, "m_btnSearch", showing=False)
        wait_until(lambda: cls.app.enabled(refresh) and not [
            w for w in cls.app.windows() if w.name == cls.tr("Search Devices") and cls.app.showing(w)], 30,
            "the search to end")

    @classmethod
    def tr(cls, text):
        """A text of the wizard's catalogue as this run shows it."""
        return text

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
        # A child may read as None while the notebook changes.
        return [t for t in book if t is not None and t.getRoleName() == "page tab"]

    def tab_titles(self):
        return [t.name for t in self.tabs()]

    def current(self):
        """The resource name of the selected page."""
        try:
            return self.selected_panel()
        except Exception:  # the tree changed under the walk: ask again
            return None

    def selected_panel(self):
        for tab in self.tabs():
            if tab.getState().contains(self.app.at.STATE_SELECTED):
                for acc in self.app.find_all(tab, showing=False):
                    if acc.description.startswith("pnl"):
                        return acc.description
        return None

    def wait_page(self, panel, timeout=30):
        wait_until(lambda: self.current() == panel, timeout, f"page {panel} (on {self.current()})")
        page = self.app.find(self.window, panel)
        wait_until(self.settled, timeout, f"page {panel} to take input")
        return page

    def settled(self):
        """No progress window holds the dialog: it takes input, or a message
        box waits for the user. Modal windows turn the dialog off at once,
        before the window list has them."""
        if self.app.enabled(self.window):
            return True
        for w in self.app.windows():
            try:
                if self.app.showing(w) and w.getRoleName() == "alert":
                    return True
            except Exception:  # a window that closed meanwhile
                continue
        return False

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

    def refuse_table(self, button, good, bad):
        """Types the good values, then each bad one in turn: refused with its box."""
        for field, text in good.items():
            self.type(field, text)
        for field, text, title, message in bad:
            with self.case.subTest(field=field, text=text):
                self.type(field, text)
                self.refused(button, title, message)
                self.type(field, good[field])

    def shown(self, name):
        return self.app.showing(self.app.find(self.window, name, showing=False))

    def set_check(self, name, on):
        box = self.field(name)
        if self.app.checked(box) != on:
            self.app.click(box)
        wait_until(lambda: self.app.checked(box) == on, 5, f"{name} {'on' if on else 'off'}")

    def progress_over(self, title, timeout=120):
        """Waits until the progress window of this title has closed (its
        result box may carry the same title)."""
        def over():
            for w in self.app.windows():
                try:
                    if self.app.showing(w) and w.name == title and w.getRoleName() != "alert":
                        return False
                except Exception:
                    continue
            return True
        wait_until(lambda: over() and self.settled(), timeout, f"the progress window {title!r} to close")

    def cancel_at_apply(self):
        self.press("m_btnNetwork_ApplyCancel")
        self.app.gone(self.window)


LAN_GOOD = {"m_textCtrlIPAddr": "192.168.0.61", "m_textCtrlNetmask": "255.255.255.0",
            "m_textCtrlGateway": "192.168.0.1", "m_textCtrlDNS1": "192.168.0.1"}
LAN_BAD = [
    ("m_textCtrlIPAddr", "192.168.0.256", "Invalid IP Address Format", "Invalid IP address format!"),
    ("m_textCtrlIPAddr", "", "Invalid IP Address Format", "Invalid IP address format!"),
    ("m_textCtrlNetmask", "255.255.255", "Invalid netmask Format", "Invalid netmask format!"),
    ("m_textCtrlGateway", "192.168.0.1.1", "Invalid Default Gateway Format", "Invalid default gateway format!"),
    ("m_textCtrlGateway", "10.0.0.1", "Invalid Default Gateway", "The default gateway is outside the subnet"),
    ("m_textCtrlDNS1", "192.168.0.x", "Invalid Domain Name Server 1 Format", "Invalid Domain Name Server 1 format!"),
]
PORTS_GOOD = {"m_textCtrlNetwork_UPnP_HTTPPort": "80", "m_textCtrlNetwork_UPnP_RTSPPort": "8554",
              "m_textCtrlNetwork_UPnP_RTPVPort": "5000", "m_textCtrlNetwork_UPnP_RTPAPort": "5002"}
PORTS_BAD = [
    ("m_textCtrlNetwork_UPnP_HTTPPort", "1024", "Invalid UPnP HTTP Port", "must be 80 or within 1025 ~ 65535"),
    ("m_textCtrlNetwork_UPnP_RTSPPort", "553", "Invalid RTSP Port", "must be 554 or within 1025 ~ 65535"),
    ("m_textCtrlNetwork_UPnP_RTPVPort", "5001", "Invalid RTP Video Port", "must be even"),
    ("m_textCtrlNetwork_UPnP_HTTPPort", "8554", "Port Conflicts", "The HTTP and RTSP port are conflicted"),
]
DDNS_GOOD = {"m_textCtrlDDNS_HostName": "gardencam", "m_textCtrlDDNS_Email": "owner@example.org",
             "m_textCtrlDDNS_Password": "Key12345", "m_textCtrlDDNS_Password2": "Key12345"}
DDNS_BAD = [
    ("m_textCtrlDDNS_HostName", "", "Hostname Error", "The hostname cannot be empty"),
    ("m_textCtrlDDNS_Email", "owner-at-example", "Username Error", "The format of username(e-mail) is incorrect"),
    ("m_textCtrlDDNS_Password2", "Key54321", "Password Error", "Password and Confirm Password are dismatched"),
]


class SetupSteps:
    """Opening the setup dialog and the steps the Smart Setup runs share."""

    MODE = ""

    def open_setup(self, address, button):
        self.wait_rows(len(SHOWN))
        self.select(address)
        if button == "m_btnSetup":
            self.show_advanced()
        self.app.press(self.main, button)
        setup = self.app.window("dlgSetup", timeout=90)
        return SetupWizard(self, setup, ("manual" if button == "m_btnSetup" else "smart") + self.MODE)

    def smart_system_page(self):
        w = self.open_setup("192.168.0.50", "m_btnSmartSetup")
        w.wait_page("pnlSystem")
        self.assertFalse(w.shown("m_pnlDateTime"), "Smart Setup shows no date and time")
        w.shot("1_system")
        w.press("m_btnSystem_Next")
        return w

    def ddns_off_and_on(self, w, wireless):
        """The DDNS page with DDNS left off: no registration; then the questions."""
        w.wait_page("pnlNetwork_DDNS", timeout=90)
        self.assertFalse(w.shown("m_btnNetwork_DDNSRegister"), "Smart Setup registers by itself")
        w.set_check("m_chkNetwork_EnableDDNS", False)
        w.shot("3_ddns")
        w.press("m_btnNetwork_DDNSNext")
        self.app.answer("Mobile Access Setup", button="No", expect="access the device by mobile phone")
        if wireless:
            self.app.answer("Wireless Setup", button="Yes", expect="Do you want to setup the wireless configuration?")


class ManualSetupSteps(SetupSteps):
    """Manual Setup of the device at 192.168.0.51 from the System page to Apply."""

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

        w.set_check("m_chkNetwork_EnableDHCP", False)
        w.refuse_table("m_btnNetwork_LANNext", LAN_GOOD, LAN_BAD)
        w.shot("2_lan")
        w.press("m_btnNetwork_LANNext")

        # The page shows what the device does now (its forwarding is off),
        # although the lab's router could forward: nothing is switched on unasked.
        w.wait_page("pnlNetwork_UPnP")
        self.assertTrue(self.app.checked(w.field("m_radioBtnManualUPnPPortForwarding")))
        self.assertFalse(self.app.checked(w.field("m_radioBtnAutoUPnPPortForwarding")))
        # Ports typed under "Manual (Advanced)" are kept in the settings when
        # the user then goes back and picks UPnP port forwarding.
        self.app.click(w.field("m_radioBtnManualUPnPPortForwarding"))
        wait_until(lambda: w.shown("m_textCtrlNetwork_UPnP_RTSPPort"), 5, "the manual port fields")
        w.refuse_table("m_btnNetwork_UPnPNext", PORTS_GOOD, PORTS_BAD)
        self.assertEqual(self.app.text(w.field("m_textCtrlNetwork_UPnP_RTCPVPort")), "5001")
        w.shot("3_upnp_manual")
        w.press("m_btnNetwork_UPnPNext")
        w.wait_page("pnlNetwork_DDNS")
        w.press("m_btnNetwork_DDNSBack")
        w.wait_page("pnlNetwork_UPnP")
        self.app.click(w.field("m_radioBtnAutoUPnPPortForwarding"))
        wait_until(lambda: not w.shown("m_textCtrlNetwork_UPnP_RTSPPort"), 5, "the manual port fields hidden")
        w.shot("3_upnp_auto")
        w.press("m_btnNetwork_UPnPNext")

        w.wait_page("pnlNetwork_DDNS")
        w.set_check("m_chkNetwork_EnableDDNS", True)
        w.refuse_table("m_btnNetwork_DDNSNext", DDNS_GOOD, DDNS_BAD)
        self.register_ddns(w)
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

        self.assertTrue(any(e.get("event") == "reboot" for e in self.cam.since(mark)), "the device did not restart")
        # The search after the setup lists the device at its new address.
        wait_until(lambda: ["00-02-D1-11-22-34", "192.168.0.61", "ORNX", "ORNX", ""] in self.rows(), 60,
                   "the device at 192.168.0.61")
        self.desk.screenshot("e2e_manual_7_main_after")

        # The device as it is now, asked with the new password; the old one is refused.
        names = ["system_hostname", "network_ipaddress", "network_router", "network_rtsp_port",
                 "network_rtp_videoport", "upnpportforwarding_enable", "ddns"]
        old, new = labkit.http(*({"ip": "192.168.0.61", "path": "/cgi-bin/admin/getparam.cgi",
                                  "query": "?" + "&".join(names), "user": "root", "password": p}
                                 for p in ("", "Secret1")))
        self.assertEqual(old["exchanges"][-1]["status"], 401, "the old (empty) password still works")
        self.assertEqual(new["exchanges"][-1]["status"], 200, "the new password does not work")
        state = dict(re.findall(r"^(\w+)='(.*)'\r?$", new["exchanges"][-1]["body"], re.M))
        expect = {"system_hostname": "garden-cam", "network_ipaddress": "192.168.0.61",
                  "network_router": "192.168.0.1", "network_rtsp_port": "8554", "network_rtp_videoport": "5000",
                  "upnpportforwarding_enable": "1", "ddns_enable": "1",
                  "ddns_Haven77_hostname": DDNS_GOOD["m_textCtrlDDNS_HostName"] + ".haven77.net",
                  "ddns_Haven77_usernameemail": DDNS_GOOD["m_textCtrlDDNS_Email"],
                  "ddns_Haven77_passwordkey": DDNS_GOOD["m_textCtrlDDNS_Password"]}
        self.assertEqual({k: state.get(k) for k in expect}, expect)

    def register_ddns(self, w):
        """Register DDNS against the lab's DDNS service: its failure codes,
        then a success, each with its message."""
        cases = [
            ("retc=4\n", "Register DDNS failed", "Hostname is already in use. Please choose another one and try again."),
            ("retc=2\n", "Register DDNS failed", "Register interval is invalid, please try again later."),
            ("retc=3\n", "Register DDNS failed", "Invalid MAC. Please contact to your retailer for more details."),
            (None, "Register DDNS", "The registration succeeded."),
        ]
        for reply, title, message in cases:
            with self.subTest(reply=reply):
                replies = {"register": reply} if reply else {}
                sim = DdnsSim(ddns={"replies": replies, "expect_key": DDNS_GOOD["m_textCtrlDDNS_Password"]})
                try:
                    sim.start()
                    w.press("m_btnNetwork_DDNSRegister")
                    w.progress_over("Register DDNS")
                    self.app.answer(title, expect=message)
                    registers = [e for e in sim.entries("ddns") if e.get("type") == "register"]
                finally:
                    sim.cleanup()
                self.assertEqual(len(registers), 1, registers)
                fields = registers[0]["fields"]
                self.assertEqual(fields.get("hostname"), DDNS_GOOD["m_textCtrlDDNS_HostName"] + ".haven77.net")
                self.assertTrue(registers[0].get("key_matches"), "the typed key did not reach the service")



class SmartSetupSteps(SetupSteps):
    """Smart Setup of the device at 192.168.0.50 up to its Apply page."""

    def site_list(self, w):
        """The site list: by its resource name, else the page's one table."""
        page = w.field("pnlNetwork_Wireless")
        def find():
            found = self.app.find_all(page, "m_listCtrlSiteList")
            found += [a for a in self.app.find_all(page) if a.getRoleName() in ("table", "tree table")]
            return found[0] if found else None
        return wait_until(find, 20, "the site list")

    def site_rows(self, table):
        headers = self.app.headers(table)
        cols = [headers.index(h) for h in ("SSID", "Mode", "Channel", "Encryption", "Signal Length")]
        return [[row[c] for c in cols] for row in self.app.table(table)]

    def test_6_smart_setup_wireless_survey_key_and_connection_test(self):
        w = self.smart_system_page()
        self.ddns_off_and_on(w, wireless=True)

        # The first visit runs the device's site survey.
        w.wait_page("pnlNetwork_Wireless", timeout=60)
        w.progress_over("Site Survey")
        table = self.site_list(w)
        wait_until(lambda: self.site_rows(table) == SURVEY_SHOWN, 20,
                   f"the survey rows (have {self.site_rows(table)})")
        w.shot("4_wireless_survey")

        # A WPA network: its key dialog refuses a short key and takes a good one.
        t = table.queryTable()
        row = [r[0] for r in self.site_rows(table)].index("HomeNet")
        self.app.click(t.getAccessibleAt(row, self.app.headers(table).index("SSID")))
        key_dialog = self.app.window("dlgNetwork_WPA", timeout=20)
        self.desk.screenshot("e2e_smart_5_wpa_key")
        self.app.type_into(self.app.find(key_dialog, "m_textCtrlPreSharedKey"), "short")
        self.app.press(key_dialog, "m_btnPresharedKeyOK")
        key_dialog = self.app.window("dlgNetwork_WPA", timeout=20)
        field = self.app.find(key_dialog, "m_textCtrlPreSharedKey")
        self.app.type_into(field, "HomeKey2024")
        self.app.press(key_dialog, "m_btnPresharedKeyOK")
        self.app.gone(key_dialog)
        self.assertEqual(self.app.selected_rows(table), [row])

        # The first connection test fails, the second passes.
        mark = self.cam.mark()
        for attempt, (status, other) in enumerate([("m_staticTextWirelessConnectFailed", "m_staticTextWirelessConnectSuccess"),
                                                   ("m_staticTextWirelessConnectSuccess", "m_staticTextWirelessConnectFailed")]):
            with self.subTest(attempt=attempt):
                w.press("m_btnNetwork_WirelessNext")
                self.app.answer("Wireless Connection Testing", button="Yes",
                                expect="Do you need to switch to WLAN connection now?")
                w.progress_over("Try Connect")
                w.wait_page("pnlNetwork_WirelessUnplug")
                wait_until(lambda: w.shown(status), 10, status)
                self.assertFalse(w.shown(other))
                self.assertFalse(w.shown("m_staticTextWirelessNoSelected"))
                w.shot(f"6_wireless_status_{'failed' if attempt == 0 else 'success'}")
                if attempt == 0:
                    w.press("m_btnNetwork_WirelessUnplugBack")
                    w.wait_page("pnlNetwork_Wireless")
        starts = [e for e in self.cam.since(mark) if e.get("event") == "wlconn_test" and e.get("phase") == "start"]
        self.assertEqual(len(starts), 2, starts)
        for start in starts:
            values = " ".join(str(v) for v in start["fields"].values())
            self.assertIn("HomeNet", values)
            self.assertIn("HomeKey2024", values)

        w.press("m_btnNetwork_WirelessUnplugNext")
        w.wait_page("pnlApply")
        w.shot("7_apply")
        titles = w.tab_titles()
        self.assertEqual(titles[-1], f"Step {len(titles)}>> Apply")
        self.assertIn("Wireless", " ".join(titles))
        mark = self.cam.mark()
        w.cancel_at_apply()
        time.sleep(1)  # nothing may reach the device meanwhile: the time a late request would take
        self.assertFalse([e for e in self.cam.since(mark) if e.get("path") == "/cgi-bin/admin/setparam.cgi"],
                         "Cancel at Apply changed the device")


class Wizard(WizardRun, ManualSetupSteps, SmartSetupSteps):
    """The main dialog first, then the setup wizard, in one run of the program."""

    def test_1_the_device_list_is_a_table_of_the_found_devices(self):
        table = self.list()
        self.assertEqual(self.app.headers(table), HEADERS)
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


class PPPoEWizard(WizardRun, SetupSteps):
    """A second run of the program; the user picks "PPPoE" as the network
    type in the main dialog's (hidden) network-type choice through the
    accessibility interface, as a screen reader user would."""

    MODE = "_pppoe"

    @classmethod
    def reach_main(cls):
        main = super().reach_main()
        choice = cls.app.find(main, "m_choiceNetworkType", showing=False)
        items = [c.name for c in choice[0]] if choice.childCount and choice[0].childCount else []
        index = items.index("PPPoE") if items else 1
        choice.querySelection().selectChild(index)
        wait_until(lambda: cls.app.selected_item(choice) == "PPPoE", 10, "PPPoE chosen")
        return main

    def test_1_smart_setup_pppoe_account_test_wrong_then_right(self):
        w = self.smart_system_page()
        w.wait_page("pnlNetwork_PPPoE", timeout=60)
        self.assertFalse(w.shown("m_btnNetwork_PPPoETest"), "Smart Setup tests the account by itself")
        mark = self.cam.mark()
        w.refuse_table("m_btnNetwork_PPPoENext", {"m_textPPPoE_Username": "isp-user", "m_textPPPoE_Password": "Wrong1"}, [
            ("m_textPPPoE_Username", "", "Invalid Username Format", "Invalid username format!"),
            ("m_textPPPoE_Password", "", "Invalid Password Format", "Invalid password format!"),
            ("m_textPPPoE_Username", "isp<user>", "Username Error", "contains invalid characters"),
            ("m_textPPPoE_Password", "pa ss#", "Password Error", "only A-Z, a-z, 0-9 and !$%-.@^_~ are valid"),
        ])
        self.assertFalse([e for e in self.cam.since(mark) if e.get("event") == "pppoe_test"],
                         "a refused page started a test")
        w.shot("2_pppoe")

        title = "Verify PPPoE Username and Password"
        w.press("m_btnNetwork_PPPoENext")
        w.progress_over(title)
        self.app.answer(title, expect="Username/password is incorrect.")
        self.app.answer("PPPoE Setting", button="Yes", expect="Do you want to remain on the PPPoE setting page?")
        self.assertEqual(w.current(), "pnlNetwork_PPPoE")

        w.type("m_textPPPoE_Password", PPPOE_ACCOUNT["pass"])
        w.press("m_btnNetwork_PPPoENext")
        self.app.answer(title, button="Yes", expect="Do you want to verify PPPoE username and password again?")
        w.progress_over(title)
        self.app.answer(title, expect="Username and password are correct.")
        starts = [(e["user"], e["password"]) for e in self.cam.since(mark)
                  if e.get("event") == "pppoe_test" and e.get("phase") == "start"]
        self.assertEqual(starts, [("isp-user", "Wrong1"), ("isp-user", PPPOE_ACCOUNT["pass"])])

        self.ddns_off_and_on(w, wireless=False)
        w.wait_page("pnlApply")
        w.shot("7_apply")
        self.assertIn("PPPoE Setting", " ".join(w.tab_titles()))
        shown = [a.name for a in self.app.find_all(w.window, role="label")
                 if a.description.startswith("m_staticTextApply_") and a.description[18:] not in ("Info1", "Info2")]
        self.assertEqual(shown, ["System", "PPPoE", "DDNS"])
        w.cancel_at_apply()


# Two devices on one address and one outside the PC's subnets (pc-a has
# 192.168.0.10/24, pc-b 10.20.0.10/16), beside a healthy one.
HEALTHY_CAM = labkit.device("00-02-D1-40-00-01", "192.168.0.50", "ORNX-QD1001")
TWINS = [labkit.device("00-02-D1-40-00-11", "192.168.0.60", "ORNX-QD2001"),
         labkit.device("00-02-D1-40-00-12", "192.168.0.60", "ORNX-QD2002")]
FAR = labkit.device("00-02-D1-40-00-21", "192.168.7.50", "ORNX-QD2003")
# A camera that answers the search while nothing listens at its service.
MUTE_CAMERA = dict(ip="192.168.0.95", manufacturer="Mutecam", model="MC-1", password="pw", soap_closed=True)
# A camera outside the PC's subnets: marked as the maker's devices are.
FAR_CAMERA = dict(ip="192.168.7.51", manufacturer="Farcam", model="FC-1", password="pw")
NOT_LISTED_SHOWN = [
    ["", "192.168.0.95", "MC-1", "Mutecam", ""],
    ["", "192.168.7.51", "FC-1", "Farcam", "Other subnet"],
    ["00-02-D1-40-00-01", "192.168.0.50", "ORNX", "ORNX", ""],
    ["00-02-D1-40-00-11", "192.168.0.60", "ORNX", "ORNX", "Address conflict"],
    ["00-02-D1-40-00-12", "192.168.0.60", "ORNX", "ORNX", "Address conflict"],
    ["00-02-D1-40-00-21", "192.168.7.50", "ORNX", "ORNX", "Other subnet"],
]
# Other makers' cameras beside one of the maker's own: one whose discovery
# answer names a wrong host (it is listed at the address it answered from).
CAMERAS = [dict(ip="192.168.0.80", manufacturer="Lumenza", model="LZ-100", password="Pass-80"),
           dict(ip="192.168.0.81", manufacturer="Brightlane", model="BL-7", password="Pass-81",
                xaddrs="wrong_host", dhcp_address="192.168.0.91")]
MIXED_SHOWN = [
    ["", "192.168.0.80", "LZ-100", "Lumenza", ""],
    ["", "192.168.0.81", "BL-7", "Brightlane", ""],
    ["00-02-D1-40-00-01", "192.168.0.50", "ORNX", "ORNX", ""],
]
SEVERITY_RANK = {"Problem": 0, "Warning": 1, "Note": 2}
DOCTOR_TITLE = "Why is my device not listed?"


def camera_info(ip, password):
    """snav info of an ONVIF camera, as JSON."""
    cmd = ["setsid", "--wait", str(labkit.require_snav()), "--json", "info", ip, "--protocol", "onvif",
           "--password", password]
    run = labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=120))
    if run.rc != 0:
        raise AssertionError(run.describe())
    return run.json()


class MixedSiteWizard(WizardRun):
    """A site with the maker's devices and other makers' ONVIF cameras; the
    PC takes its address from DHCP."""

    SCENARIO = "private-dhcp"
    DEVICES = [HEALTHY_CAM]
    ONVIF = CAMERAS

    def camera_writes(self, ip, mark):
        return [e["op"] for e in self.cam.since(mark)
                if e.get("event") == "onvif" and e.get("device") == ip and e.get("status") == 200
                and (e.get("op", "").startswith("Set") or e.get("op") == "SystemReboot")]

    def log_in(self, user, password):
        login = self.app.window("dlgPasswordAndPort", timeout=60)
        name = self.app.find(login, "m_textCtrl3")
        self.assertEqual(self.app.text(name), "admin", "the camera's user name is offered")
        self.app.type_into(name, user)
        self.app.type_into(self.app.find(login, "m_textCtrlPassword"), password)
        self.desk.screenshot("e2e_camera_login")
        self.app.press(login, "m_btnOK")
        self.app.gone(login)

    def open_camera_setup(self, address, button):
        self.wait_rows(len(MIXED_SHOWN))
        self.select(address)
        if button == "m_btnSetup":
            self.show_advanced()
        self.app.press(self.main, button)

    def test_1_both_kinds_are_listed_with_their_makers(self):
        self.assertEqual(self.app.headers(self.list()), HEADERS)
        self.assertEqual(sorted(self.wait_rows(len(MIXED_SHOWN))), sorted(MIXED_SHOWN))
        self.desk.screenshot("e2e_dlgMain_mixed")
        # Every action takes a camera.
        self.select("192.168.0.81")
        wait_until(lambda: self.buttons() == "111111", 5, f"buttons 111111 (have {self.buttons()})")
        # F5 finds both kinds again.
        self.app.key("F5")
        self.app.window(title="Search Devices", timeout=20)
        self.wait_search_over()
        self.assertEqual(sorted(self.wait_rows(len(MIXED_SHOWN))), sorted(MIXED_SHOWN))

    def test_2_manual_setup_of_a_camera_is_applied_and_read_back(self):
        camera = CAMERAS[0]
        mark = self.cam.mark()
        self.open_camera_setup(camera["ip"], "m_btnSetup")
        # A wrong password: the login box comes back, as for the maker's devices.
        self.log_in("admin", "Wrong-80")
        self.log_in("admin", camera["password"])
        w = SetupWizard(self, self.app.window("dlgSetup", timeout=90), "camera")
        w.wait_page("pnlSystem")
        self.assertEqual(w.tab_titles(), ["Step 1>> System"])
        self.assertEqual(self.app.text(w.field("m_textCtrl36")), "admin")
        good = {"m_textSystem_Hostname": "lobby-cam", "m_textSystem_Password": "Next-80",
                "m_textSystem_ConfirmPwd": "Next-80"}
        bad = [("m_textSystem_Hostname", "lobby_cam", "Hostname Error", "letters, digits and hyphens only"),
               ("m_textSystem_Hostname", "cam<1>", "Hostname Error", "contains invalid characters"),
               ("m_textSystem_Password", "pa ss", "Password Error", "only A-Z, a-z, 0-9")]
        w.refuse_table("m_btnSystem_Next", good, bad)
        self.app.click(w.field("m_radioBtnSystem_DateTime_Sync"))
        w.shot("1_system")
        w.press("m_btnSystem_Next")
        # No PPPoE question: the camera cannot dial.
        w.wait_page("pnlNetwork_LAN")
        self.assertEqual(w.tab_titles(), ["Step 1>> System", "Step 2>> Network Setting"])
        w.set_check("m_chkNetwork_EnableDHCP", False)
        w.refuse_table("m_btnNetwork_LANNext",
                       {"m_textCtrlIPAddr": "192.168.0.85", "m_textCtrlNetmask": "255.255.255.0",
                        "m_textCtrlGateway": "192.168.0.1", "m_textCtrlDNS1": "192.168.0.1"}, LAN_BAD[:2])
        w.shot("2_lan")
        w.press("m_btnNetwork_LANNext")
        w.wait_page("pnlApply")
        w.shot("3_apply")
        self.assertEqual(w.tab_titles(), ["Step 1>> System", "Step 2>> Network Setting", "Step 3>> Apply"])
        labels = {a.description: a.name for a in self.app.find_all(w.window, role="label")}
        self.assertIn("set up through ONVIF: PPPoE, DDNS, port forwarding and wireless",
                      " ".join(labels.get("m_staticTextApply_Onvif", "").split()))
        shown = [a.name for a in self.app.find_all(w.window, role="label")
                 if a.description.startswith("m_staticTextApply_") and a.description[18:] in
                 ("System", "PPPoE", "Network", "UPnP", "DDNS", "Wireless")]
        self.assertEqual(shown, ["System/Date/Time", "Network"])
        self.assertEqual(self.camera_writes(camera["ip"], mark), [], "nothing is sent before Apply")
        w.press("m_btnNetwork_ApplyApply")
        self.app.answer("Apply Setting Status", expect="Applying settings to the device succeeded!", timeout=240)
        # As for the maker's devices, the access information follows: at the new address.
        access = self.app.window("dlgCameraAccess", timeout=60)
        self.assertEqual(self.app.table(self.app.find(access, "m_listCameraAccess")),
                         [["Web page", "http://192.168.0.85/"],
                          ["Stream Profile_1 H264 1920x1080", "rtsp://192.168.0.85/stream1"],
                          ["Stream Profile_2 H264 640x360", "rtsp://192.168.0.85/stream2"]])
        self.desk.screenshot("e2e_camera_4_access")
        self.app.press(access, "m_btnCameraAccess_Close")
        self.app.gone(access)
        self.app.gone(w.window)
        self.assertEqual(self.camera_writes(camera["ip"], mark),
                         ["SetHostname", "SetUser", "SetSystemDateAndTime", "SetNetworkInterfaces"])
        doc = camera_info("192.168.0.85", "Next-80")
        self.assertEqual((doc["hostname"], doc["address"], doc["dhcp"], doc["ntp"]),
                         ("lobby-cam", "192.168.0.85", False, False))
        self.assertAlmostEqual(doc["clock_offset_s"], 0, delta=5)

    def test_3_smart_setup_of_a_camera_takes_dhcp(self):
        camera = CAMERAS[1]
        self.wait_search_over()
        mark = self.cam.mark()
        self.open_camera_setup(camera["ip"], "m_btnSmartSetup")
        self.log_in("admin", camera["password"])
        w = SetupWizard(self, self.app.window("dlgSetup", timeout=90), "camera_smart")
        w.wait_page("pnlSystem")
        w.type("m_textSystem_Hostname", "yard-cam")
        w.press("m_btnSystem_Next")
        w.wait_page("pnlApply")
        w.shot("1_apply")
        w.press("m_btnNetwork_ApplyApply")
        self.app.answer("Apply Setting Status", expect="Applying settings to the device succeeded!", timeout=240)
        access = self.app.window("dlgCameraAccess", timeout=60)
        self.app.press(access, "m_btnCameraAccess_Close")
        self.app.gone(access)
        self.assertEqual(self.camera_writes(camera["ip"], mark), ["SetHostname", "SetNetworkInterfaces"])
        doc = camera_info(camera["dhcp_address"], camera["password"])
        self.assertEqual((doc["hostname"], doc["dhcp"]), ("yard-cam", True))

    def test_4_access_information_of_a_camera(self):
        self.wait_search_over()
        self.wait_rows(len(MIXED_SHOWN))
        self.select("192.168.0.91")
        self.app.press(self.main, "m_btnAccessInfo")
        self.log_in("admin", CAMERAS[1]["password"])
        access = self.app.window("dlgCameraAccess", timeout=60)
        rows = self.app.table(self.app.find(access, "m_listCameraAccess"))
        self.assertEqual([r[1] for r in rows], ["http://192.168.0.91/", "rtsp://192.168.0.91/stream1",
                                                "rtsp://192.168.0.91/stream2"])
        self.app.press(access, "m_btnCameraAccess_Close")
        self.app.gone(access)

    def test_5_restore_default_of_a_camera(self):
        self.wait_search_over()
        self.wait_rows(len(MIXED_SHOWN))
        self.select("192.168.0.91")
        self.show_advanced()
        mark = self.cam.mark()
        self.app.press(self.main, "m_btnRestore")
        self.app.answer("Restore to default Setting", button="Yes", expect="restored to default settings")
        self.log_in("admin", CAMERAS[1]["password"])
        self.app.answer("Restore to default Setting", expect="Restore to default setting succeeded!", timeout=240)
        # (camsim names a camera by the address it started with)
        self.assertIn("SetSystemFactoryDefault", self.camera_writes(CAMERAS[1]["ip"], mark))
        # Soft: the camera keeps its address; its host name is the factory's.
        self.assertEqual(camera_info("192.168.0.91", CAMERAS[1]["password"])["hostname"], "onvif-81")


# Two cameras of one model, and one of another, beside one of the maker's own.
TWIN_CAMERAS = [dict(ip=f"192.168.0.{n}", manufacturer="Lumenza", model="LZ-200", password="Pass-9",
                     upgrade_seconds=1, reboot_seconds=1) for n in (92, 93)]
OTHER_CAMERA = dict(ip="192.168.0.94", manufacturer="Brightlane", model="BL-9", password="Pass-9")


class CameraUpgradeWizard(WizardRun):
    """Firmware upgrades of other makers' cameras: one model at a time, the
    file sent unchecked after one question, the version read back."""

    DEVICES = [HEALTHY_CAM]
    ONVIF = [*TWIN_CAMERAS, OTHER_CAMERA]

    def test_1_two_cameras_of_one_model_are_upgraded(self):
        self.wait_rows(4)
        # Another model, or the maker's own device, cannot join the batch.
        for extra in ("192.168.0.94", "192.168.0.50"):
            with self.subTest(extra):
                self.select("192.168.0.92")
                self.select(extra, ctrl=True)
                if extra == "192.168.0.50":
                    wait_until(lambda: self.buttons()[4] == "0", 5, "no upgrade across the two kinds")
                    continue
                self.show_advanced()
                self.app.press(self.main, "m_btnUpgrade")
                self.app.answer("Upgrade Firmware", expect="select the devices with the same model name")
        self.select("192.168.0.92")
        self.select("192.168.0.93", ctrl=True)
        self.show_advanced()
        self.app.press(self.main, "m_btnUpgrade")
        dialog = self.app.window("dlgCameraUpgrade", timeout=60)
        image = Path(tempfile.mkdtemp(prefix="snav-camera-fw-")) / "lz200.bin"
        image.write_bytes(b"ONVIF-FW 2.0.0\n" + bytes(4096))
        self.addCleanup(shutil.rmtree, image.parent, True)
        self.app.press(dialog, "m_btnCameraUpgrade_Browse")
        chooser = self.app.window(title="Select firmware", timeout=30)
        files = self.app.find(chooser, role="table", timeout=10)
        self.app.click(files)
        self.app.key("ctrl+l")
        location = wait_until(lambda: next((t for t in self.app.find_all(chooser, role="text")), None), 10,
                              "the location entry")
        location.queryEditableText().setTextContents(str(image))
        wait_until(lambda: self.app.text(location) == str(image), 10, "the path in the entry")
        self.app.click(location)
        self.app.key("End")
        self.app.key("Return")
        self.app.gone(chooser, timeout=30)
        mark = self.cam.mark()
        self.app.press(dialog, "m_btnCameraUpgrade_Start")
        self.app.answer("Upgrade Firmware", button="Yes", expect="cannot be checked before it is sent")
        self.log_in("admin", "Pass-9")
        self.app.answer("Upgrade Firmware", expect="2 of 2 cameras upgraded", timeout=240)
        rows = self.app.table(self.app.find(dialog, "m_listCameraUpgrade"))
        self.assertEqual([(r[0], r[2], r[4]) for r in rows],
                         [("192.168.0.92", "1.0.0 > 2.0.0", "Upgraded"), ("192.168.0.93", "1.0.0 > 2.0.0", "Upgraded")])
        self.desk.screenshot("e2e_camera_upgrade")
        uploads = [e for e in self.cam.since(mark) if e.get("event") == "onvif" and e.get("path") == "/onvif/firmware"]
        self.assertEqual(sorted(e["device"] for e in uploads), ["192.168.0.92", "192.168.0.93"])
        self.app.press(dialog, "m_btnCameraUpgrade_Close")
        self.app.gone(dialog)

    def log_in(self, user, password):
        MixedSiteWizard.log_in(self, user, password)


class NotListedWizard(WizardRun):
    """The main list's State marks and "Device not listed?" with a lab that
    has real problems to find."""

    DEVICES = [HEALTHY_CAM, *TWINS, FAR]
    ONVIF = [MUTE_CAMERA, FAR_CAMERA]
    NEXT_BY_ENTER = True

    def shot_with_pointer(self, name):
        """A screenshot with the pointer where it is, so that its tool tip shows."""
        from PIL import ImageGrab
        # GTK shows a tool tip after the pointer rested a moment, and keeps it
        # out of the accessibility tree: there is nothing to wait on.
        time.sleep(1.5)
        ImageGrab.grab(xdisplay=self.desk.x.display).save(kit.screenshot_dir() / f"{name}.png")

    def test_1_the_list_marks_the_conflict_and_the_device_outside_the_subnets(self):
        table = self.list()
        self.assertEqual(self.app.headers(table), HEADERS)
        rows = self.wait_rows(len(NOT_LISTED_SHOWN))
        self.assertEqual(sorted(rows), NOT_LISTED_SHOWN)
        self.desk.screenshot("e2e_dlgMain_states")
        # Resting the pointer on a marked row explains the mark (GTK keeps tool
        # tips out of the accessibility tree: the pictures show them).
        for address, name in (("192.168.7.50", "other_subnet"), ("192.168.0.60", "conflict")):
            x, y = self.app.centre(self.row_cell(address))
            self.desk.move_pointer(1279, 1023)  # away, so that the last tool tip goes
            self.desk.move_pointer(x, y)
            self.desk.move_pointer(x + 3, y)  # GTK asks again on the next motion over the row
            self.shot_with_pointer(f"e2e_dlgMain_tip_{name}")

    def test_2_device_not_listed_shows_the_findings_as_a_table(self):
        self.wait_rows(len(NOT_LISTED_SHOWN))
        link = self.app.find(self.main, name="Device not listed?")
        self.assertEqual(link.description, "m_linkNotListed")
        below = link.queryComponent().getExtents(self.app.at.DESKTOP_COORDS)
        above = self.list().queryComponent().getExtents(self.app.at.DESKTOP_COORDS)
        self.assertGreaterEqual(below.y, above.y + above.height, "the link is under the list")
        mark = self.cam.mark()
        self.app.click(link)

        # The checks run behind a progress window; the wizard's window stays responsive.
        progress = self.app.window(title=DOCTOR_TITLE, timeout=20)
        if progress.description != "dlgDoctor":
            texts = [a.name for a in self.app.find_all(progress, role="label")]
            self.assertIn("Checking the network, please wait a moment.", texts)
        dialog = self.app.window("dlgDoctor", timeout=90)
        self.assertTrue(labkit.queries(self.cam.since(mark)), "the checks sent no search")
        findings = self.app.find(dialog, "m_listFindings")
        self.assertEqual(findings.name, "What was found, most severe first:")
        self.assertEqual(self.app.headers(findings), ["Severity", "Finding", "What to do"])
        rows = self.app.table(findings)
        ranks = [SEVERITY_RANK[r[0]] for r in rows]
        self.assertEqual(ranks, sorted(ranks), f"most severe first: {rows}")
        problems = [r for r in rows if r[0] == "Problem"]
        twins = [r for r in problems if "192.168.0.60" in r[1]]
        self.assertTrue(twins and all(t["mac"] in twins[0][1] for t in TWINS), f"no conflict named: {rows}")
        far = [r for r in problems if FAR["mac"] in r[1]]
        self.assertTrue(far and "outside every subnet" in far[0][1], f"the far device is not named: {rows}")
        self.assertIn("192.168.7.0/24", far[0][2], "what to do names the device's subnet")
        mute = [r for r in problems if MUTE_CAMERA["ip"] in r[1]]
        self.assertTrue(mute and "not at its service address" in mute[0][1], f"the mute camera is not named: {rows}")

        adapters = self.app.table(self.app.find(dialog, "m_listAdapters"))
        by_name = {r[0]: r for r in adapters}
        self.assertEqual(by_name["pc-a"][1], "up, link", adapters)
        self.assertIn("192.168.0.10/24", by_name["pc-a"][2])
        self.assertEqual(by_name["pc-a"][3], "yes")
        self.desk.screenshot("e2e_dlgDoctor")

        self.app.press(dialog, "m_btnClose")
        self.app.gone(dialog)
        # Back in the main dialog, which still lists the devices.
        self.assertEqual(sorted(self.rows()), NOT_LISTED_SHOWN)


STALLED_MAC = "00-02-D1-40-00-31"
# Answers the search, reads every HTTP request and never answers one.
STALLED = labkit.device(STALLED_MAC, "192.168.0.50", "ORNX-QD1001", http_misbehave="never_answer")
STALLED_ROW = [STALLED_MAC, "192.168.0.50", "ORNX", "ORNX", ""]


class StalledDeviceWizard(WizardRun):
    """Access Information on a device that never answers HTTP: the wizard waits
    for it in a window that shows it is connecting and offers Cancel, while its
    windows keep answering; SIGTERM during the wait ends the wizard."""

    DEVICES = [STALLED]

    def start_access_information(self):
        wait_until(lambda: STALLED_ROW in self.rows(), 30, "the device listed")
        self.select("192.168.0.50")
        self.show_advanced()
        mark = self.cam.mark()
        self.app.press(self.main, "m_btnAccessInfo")
        return self.app.window("dlgConnecting", timeout=20), mark

    def test_1_the_connecting_wait_shows_progress_and_cancel_ends_it(self):
        wait, mark = self.start_access_information()
        self.assertEqual(wait.name, f"Connecting to the device {STALLED_MAC}")
        self.assertEqual(self.app.find(wait, "m_gaugeConnecting").getRoleName(), "progress bar")
        self.assertEqual(self.app.find(wait, "m_staticTextConnecting").name, "Trying to connect to the device...")
        cancel = self.app.find(wait, "m_btnCancel", role="push button")
        self.assertEqual(cancel.name.replace("_", ""), "Cancel")
        # The wizard probes the device meanwhile...
        def probed(entries):
            return any(e.get("event") == "http" and e.get("path") == "/cgi-bin/sysinfo.cgi" for e in entries[mark:])
        self.assertTrue(probed(self.cam.wait_journal(probed, timeout=20)), "the device was never probed")
        # ... and keeps answering: the main window's table is read at once,
        # and the waiting window counts the time.
        started = time.monotonic()
        self.assertIn(STALLED_ROW, self.rows())
        self.assertLess(time.monotonic() - started, 5, "the main window answered late")
        first = self.app.find(wait, "m_staticTextElapsed").name
        self.assertTrue(first.startswith("Elapsed time: "), first)
        wait_until(lambda: self.app.find(wait, "m_staticTextElapsed").name != first, 10, "the elapsed time to move")
        self.desk.screenshot("e2e_connecting")

        self.app.click(cancel)
        self.app.gone(wait, timeout=5)
        # Back at the list: no access information and, later, no question
        # from the connect that was given up (none may open within this time).
        time.sleep(2)
        shown = [w for w in self.app.windows() if self.app.showing(w) and w.description != "dlgMain"]
        self.assertEqual(shown, [], [f"{w.getRoleName()} {w.name!r}" for w in shown])
        self.assertTrue(self.app.showing(self.main))
        self.assertTrue(self.app.enabled(self.app.find(self.main, "m_btnAccessInfo")), "Access Information again")

    def test_2_sigterm_during_the_wait_ends_the_wizard_with_its_clean_up(self):
        self.start_access_information()
        self.app.proc.send_signal(signal.SIGTERM)
        wait_until(lambda: not self.app.alive(), 10, "the wizard to end on SIGTERM")
        self.assertEqual(self.app.proc.returncode, 0, self.app.ended())
        self.assertEqual(labkit.run_entries(), [], "the wizard's clean-up did not run")


FACTORY_MAC = "00-02-D1-99-00-09"
# On segment B, where the PC has only 10.20.0.10/16: its 192.168.0.10/24 is on segment A.
FACTORY_DEVICES = [labkit.device(FACTORY_MAC, "192.168.0.99", "ORNX-QD1001", segment="b", reboot_seconds=1,
                                 reboot_delay_ms=200)]


def temporary_addresses():
    """/32 addresses on the PC's lab adapters: only temporary ones are."""
    return sorted((ifname, a["local"]) for ifname in ("pc-a", "pc-b")
                  for a in netlab.pc_addresses(ifname) if a["prefixlen"] == 32)


class FactoryAddressWizard(WizardRun, SetupSteps):
    """A camera on its factory address 192.168.0.99 behind the adapter whose
    subnet is 10.20.0.0/16: the wizard reaches it through a temporary address,
    sets it up into the PC's subnet and leaves nothing behind, also after a
    run killed with SIGKILL and the next run."""

    DEVICES = FACTORY_DEVICES
    MODE = "_factory"

    def test_1_the_device_is_opened_read_and_set_up(self):
        wait_until(lambda: [FACTORY_MAC, "192.168.0.99", "ORNX", "ORNX", "Other subnet"] in self.rows(), 30,
                   "the device on its factory address, marked")
        self.select("192.168.0.99")
        self.show_advanced()
        mark = self.cam.mark()
        self.app.press(self.main, "m_btnSetup")
        w = SetupWizard(self, self.app.window("dlgSetup", timeout=90), "manual" + self.MODE)
        w.wait_page("pnlSystem")
        # The line under the list says so, wrapped to the list's width; its
        # accessible name is the text without the wrapping's line breaks.
        said = self.app.find(self.main, "m_txtReach", showing=False).name
        self.assertNotIn("\n", said)
        found = re.search(r"192\.168\.0\.99 is outside the subnets of pc-b: the wizard reaches it through the "
                          r"temporary address (192\.168\.0\.\d+) on pc-b", said)
        self.assertIsNotNone(found, said)
        temporary = found.group(1)
        self.assertEqual(temporary_addresses(), [("pc-b", temporary)])
        asked = [e for e in self.cam.since(mark) if e.get("event") == "http" and e.get("ip") == "192.168.0.99"]
        self.assertTrue(asked, "the wizard read nothing from the device")
        self.assertTrue(all(e["src"].split(":")[0] == temporary for e in asked), asked)

        w.type("m_textSystem_Hostname", "factory-cam")
        w.press("m_btnSystem_Next")
        self.app.answer("Network Type", button="No", expect="Do you want to setup PPPoE for the device?")
        w.wait_page("pnlNetwork_LAN")
        w.set_check("m_chkNetwork_EnableDHCP", False)
        for field, text in {"m_textCtrlIPAddr": "10.20.0.88", "m_textCtrlNetmask": "255.255.0.0",
                            "m_textCtrlGateway": "10.20.0.1", "m_textCtrlDNS1": "10.20.0.1"}.items():
            w.type(field, text)
        w.press("m_btnNetwork_LANNext")
        w.wait_page("pnlNetwork_UPnP")
        w.press("m_btnNetwork_UPnPNext")
        w.wait_page("pnlNetwork_DDNS")
        w.set_check("m_chkNetwork_EnableDDNS", False)
        w.press("m_btnNetwork_DDNSNext")
        self.app.answer("Mobile Access Setup", button="No", expect="access the device by mobile phone")
        w.wait_page("pnlApply")
        w.press("m_btnNetwork_ApplyApply")
        self.app.answer("Apply Setting Status", expect="Applying settings to the device succeeded!", timeout=240)
        info = self.app.window("dlgAccessInfo", timeout=90)
        closers = [b for b in self.app.find_all(info, role="push button") if b.name in ("OK", "Close", "Exit")]
        self.app.click(closers[-1])
        self.app.gone(info)
        wait_until(lambda: [FACTORY_MAC, "10.20.0.88", "ORNX", "ORNX", ""] in self.rows(), 60,
                   "the device at 10.20.0.88, unmarked")
        self.desk.screenshot("e2e_factory_main_after")
        params = [e for e in self.cam.since(mark) if e.get("event") == "http" and e.get("method") == "POST"
                  and "factory-cam" in (e.get("body") or "")]
        self.assertTrue(params, "the host name never reached the device")

    def test_2_closing_leaves_nothing_and_a_killed_run_is_tidied_by_the_next(self):
        self.app.close_titled(self.main.name)
        wait_until(lambda: not self.app.alive(), 20, "the wizard to end")
        self.assertEqual(temporary_addresses(), [])
        self.assertEqual(labkit.run_entries(), [])

        # A run killed while it holds a temporary address (the device back on
        # its factory address): the next run removes what it left.
        type(self).cam.stop()
        type(self).cam = labkit.start_camsim(type(self), FACTORY_DEVICES)
        proc = self.desk.launch([kit.wizard_bin()], HOME, log=self.log, extra_env={"SNAV_TRACE": "1"})
        self.app = kit.Program(self.desk, proc, "setup-navigator")
        type(self).app = self.app
        self.main = type(self).reach_main()
        wait_until(lambda: "192.168.0.99" in [r[1] for r in self.rows()], 30, "the device on its factory address")
        self.select("192.168.0.99")
        self.show_advanced()
        self.app.press(self.main, "m_btnAccessInfo")
        self.app.window("dlgAccessInfo", timeout=90)
        self.assertEqual(len(temporary_addresses()), 1)
        proc.kill()
        proc.wait()
        self.assertEqual(len(temporary_addresses()), 1, "SIGKILL leaves the address")

        proc = self.desk.launch([kit.wizard_bin()], HOME, log=self.log)
        self.app = kit.Program(self.desk, proc, "setup-navigator")
        type(self).app = self.app
        self.main = type(self).reach_main()
        wait_until(lambda: temporary_addresses() == [], 30, "the next run to remove the address left behind")
        self.app.close_titled(self.main.name)
        wait_until(lambda: not self.app.alive(), 20, "the wizard to end")
        self.assertEqual(labkit.run_entries(), [])


def read_catalogue(code):
    """msgid -> msgstr of po/CODE.po, the translated messages only."""
    def unquote(text):
        return bytes(text, "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
    messages, entry, field = {}, {}, None
    lines = (Path(__file__).resolve().parents[2] / "po" / f"{code}.po").read_text(encoding="utf-8").splitlines()
    for line in [*lines, ""]:
        line = line.strip()
        if line.startswith(("msgid ", "msgstr ")):
            field, text = line.split(" ", 1)
            if field == "msgid" and entry.get("msgstr"):
                messages[entry["msgid"]] = entry["msgstr"]
            if field == "msgid":
                entry = {}
            entry[field] = unquote(text[1:-1])
        elif line.startswith('"') and field:
            entry[field] += unquote(line[1:-1])
        elif not line.startswith('"'):
            field = None
    if entry.get("msgid") and entry.get("msgstr"):
        messages[entry["msgid"]] = entry["msgstr"]
    return messages


class LanguageSteps:
    """The wizard started in the installer's language (LANG) shows the texts
    of that language's catalogue: the main dialog's buttons and the list's
    column headers, and the System page of a Manual Setup."""

    LOCALE = CODE = None
    DEVICES = [labkit.device("00-02-D1-11-22-34", "192.168.0.51", "ORNX-XQ1200"),
               labkit.device("00-02-D1-11-22-35", "192.168.0.52", "7PAB-VS4")]
    MAIN_BUTTONS = {"m_btnSmartSetup": "Smart\nSetup", "m_btnSearch": "Refresh\nDevices",
                    "m_btnSetup": "Manual\nSetup", "m_btnAccessInfo": "Access\nInformation",
                    "m_btnUpgrade": "Firmware\nUpgrade", "m_btnRestore": "Restore\nDefault"}
    SYSTEM_TEXTS = {"m_staticTextSystem_Hostname": "Hostname:", "m_staticTextSystem_UserName": "User name:",
                    "m_staticTextSystem_Password": "Password:", "m_staticTextSystem_ConfirmPwd": "Confirm password:",
                    "m_staticTextSystem_Date": "Date:", "m_staticTextSystem_Time": "Time:",
                    "m_radioBtnSystem_DateTime_Keep": "Keep current date and time",
                    "m_radioBtnSystem_DateTime_Sync": "Synchronize with computer time",
                    "m_radioBtnSystem_DateTime_Manual": "Set date and time manually",
                    "m_radioBtnSystem_DateTime_Auto": "Synchronize to network time server automatically",
                    "m_btnSystem_Cancel": "Cancel", "m_btnSystem_Next": "Next"}

    @classmethod
    def setUpClass(cls):
        cls.catalogue = read_catalogue(cls.CODE)
        # LANG alone decides: nothing of the runner's own locale settings.
        cls.EXTRA_ENV = {"LANG": cls.LOCALE, "LANGUAGE": None, "LC_ALL": None, "LC_MESSAGES": None}
        super().setUpClass()

    @classmethod
    def tr(cls, text):
        return cls.catalogue.get(text, text)

    def translated(self, msgids):
        """Each control's text as the catalogue has it; every one is translated there."""
        missing = [m for m in msgids.values() if m not in self.catalogue]
        self.assertEqual(missing, [], f"not translated in po/{self.CODE}.po")
        return {control: self.catalogue[m] for control, m in msgids.items()}

    def test_1_main_dialog_buttons_and_list_headers_in_the_language(self):
        self.wait_rows(len(self.DEVICES))
        self.show_advanced()
        shown = {b: self.app.find(self.main, b, showing=False).name for b in self.MAIN_BUTTONS}
        self.assertEqual(shown, self.translated(self.MAIN_BUTTONS))
        self.assertNotEqual(shown["m_btnSmartSetup"], self.MAIN_BUTTONS["m_btnSmartSetup"], "still English")
        headers = self.translated({h: h for h in HEADERS})
        self.assertEqual(self.app.headers(self.list()), [headers[h] for h in HEADERS])
        self.desk.screenshot(f"e2e_lang_{self.CODE}_main")

    def test_2_manual_setup_system_page_in_the_language(self):
        self.wait_rows(len(self.DEVICES))
        self.select("192.168.0.51")
        self.show_advanced()
        self.app.press(self.main, "m_btnSetup")
        w = SetupWizard(self, self.app.window("dlgSetup", timeout=90), f"lang_{self.CODE}")
        w.wait_page("pnlSystem")
        self.assertEqual(w.tab_titles(), [f"{self.catalogue['Step']} 1>> {self.catalogue['System']}"])
        shown = {c: w.field(c).name for c in self.SYSTEM_TEXTS}
        self.assertEqual(shown, self.translated(self.SYSTEM_TEXTS))
        w.shot("system")
        w.press("m_btnSystem_Cancel")
        self.app.gone(w.window)


class GermanWizard(LanguageSteps, WizardRun):
    LOCALE, CODE = "de_DE.UTF-8", "de"


class PortugueseWizard(LanguageSteps, WizardRun):
    LOCALE, CODE = "pt_PT.UTF-8", "pt_PT"


class StartUp(unittest.TestCase):
    def test_without_a_display_the_wizard_fails(self):
        # A script that starts the wizard learns from its status that it never ran.
        run = subprocess.run(["ip", "netns", "exec", labkit.PC_NS, "env", "-i", f"HOME={HOME}",
                              f"PATH={os.environ.get('PATH', '/usr/bin:/bin')}", str(kit.wizard_bin())],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("Unable to initialize GTK+", run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
