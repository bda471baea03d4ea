"""camsim's firmware upload side checked from snav-pc with Python's ftplib:
login, uploads, package folders, installing and rebooting with the version
from the file's header, and the failure switches. Firmware files come from
mkfirmware (next to the snav binary)."""

import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
from labkit import PC_NS, PYTHON, device, mac_hex  # noqa: E402

GETPARAM = "/cgi-bin/admin/getparam.cgi"
SETPARAM = "/cgi-bin/admin/setparam.cgi"
INFO_QUERY = "?system_info_firmwareversion&network_resetip&network_ftp_port&system_info_serialnumber"
OLD_INFO_QUERY = "?system_firmwareversion&network_resetip&network_localftpport&system_serialnumber"

# Runs inside snav-pc: a JSON list of sessions on stdin, their results on stdout.
FTP_CLIENT = r'''
import base64, ftplib, io, json, sys
out = []
for s in json.load(sys.stdin):
    res = []
    try:
        ftp = ftplib.FTP(timeout=10)
        ftp.connect(s["ip"], s["port"])
        res.append(["login", ftp.login(s["user"], s["password"])[:3]])
        for op, *args in s["ops"]:
            if op == "stor":
                data = base64.b64decode(args[1])
                res.append([op, ftp.storbinary("STOR " + args[0], io.BytesIO(data))[:3]])
            elif op == "list":
                lines = []
                ftp.retrlines("LIST", lines.append)
                res.append([op, sorted(l.split()[-1] for l in lines)])
            else:
                res.append([op, getattr(ftp, op)(*args)[:3]])
        ftp.close()
    except ftplib.all_errors as e:
        res.append(["error", str(e)[:3]])
    out.append(res)
print(json.dumps(out))
'''

PASSWORD = "Ftp-Pass-1"
FTP_PORT = 2121


def setUpModule():
    labkit.use_lab()


def mkfirmware(*args):
    tool = labkit.snav_bin().parent / "mkfirmware"
    if not os.access(tool, os.X_OK):
        raise AssertionError(f"mkfirmware not found at {tool} (build it or set SNAV_BIN)")
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp) / "fw"
        subprocess.run([str(tool), "-o", str(out), *map(str, args)], check=True,
                       capture_output=True, text=True)
        return out.read_bytes()


def image(size):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(bytes(i * 7 & 0xFF for i in range(size)))
    return f.name


def ftp(*sessions):
    r = subprocess.run(["ip", "netns", "exec", PC_NS, PYTHON, "-c", FTP_CLIENT],
                       input=json.dumps(list(sessions)), capture_output=True, text=True,
                       timeout=120)
    if r.returncode != 0:
        raise AssertionError(f"ftp client failed: {r.stderr}")
    return json.loads(r.stdout)


def session(dev, ops, password=PASSWORD, port=FTP_PORT):
    return {"ip": dev[1], "port": port, "user": "root", "password": password, "ops": ops}


def stor(name, data):
    return ["stor", name, base64.b64encode(data).decode()]


def get(dev, query):
    (r,) = labkit.http({"ip": dev[1], "path": GETPARAM, "query": query, "user": "root",
                        "password": PASSWORD})
    x = r["exchanges"][-1]
    return x["status"], x["body"]


def events(entries, name, dev):
    return [e for e in entries if e.get("event") == name and e.get("device") == mac_hex(dev[0])]


def reboots(entries, dev, phase):
    return [e for e in events(entries, "reboot", dev) if e["phase"] == phase]


def cam(mac, ip, model, **fields):
    return device(mac, ip, model, password=PASSWORD, ftp_port=FTP_PORT, reboot_seconds=0,
                  reboot_delay_ms=0, **fields)


# (mac, ip) per device
KIND0 = ("00-02-D1-32-00-01", "192.168.0.231")
KIND1 = ("00-02-D1-32-00-02", "192.168.0.232")
KIND3 = ("00-02-D1-32-00-03", "192.168.0.233")
OLD = ("00-02-D1-32-00-04", "192.168.0.234")
PACKAGE = ("00-02-D1-32-00-05", "192.168.0.235")
REFUSE = ("00-02-D1-32-00-06", "192.168.0.236")
BROKEN = ("00-02-D1-32-00-07", "192.168.0.237")
LOST = ("00-02-D1-32-00-08", "192.168.0.238")
SPACED = ("00-02-D1-32-00-09", "192.168.0.239")

DEVICES = [
    cam(*KIND0, "ORNX-QD401"), cam(*KIND1, "ORNX-QD402"), cam(*KIND3, "ORNX-QD403"),
    cam(*OLD, "ORNX-QD404"),
    cam(*PACKAGE, "ORNX-QD405", ftp_files={"readme.txt": "old", "web/old.html": "<html>",
                                           "web/img/": None}),
    cam(*REFUSE, "ORNX-QD406", upgrade={"refuse_login": True}),
    cam(*BROKEN, "ORNX-QD407", upgrade={"fail_after_bytes": 4096}),
    cam(*LOST, "ORNX-QD408", upgrade={"never_returns": True}),
    cam(*SPACED, "ORNX-QD409", reply_style="spaced"),
]


class Upgrade(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.start_camsim(cls, DEVICES)
        cls.img = image(20000)
        cls.addClassCleanup(os.unlink, cls.img)

    def test_device_reports_its_ftp_port(self):
        self.assertEqual(get(KIND0, INFO_QUERY), (200, (
            "system_info_firmwareversion='FD7131-ORNX-0100'\r\nsystem_info_serialnumber="
            f"'{mac_hex(KIND0[0])}'\r\nnetwork_resetip='0'\r\nnetwork_ftp_port='{FTP_PORT}'\r\n")))
        status, body = get(SPACED, OLD_INFO_QUERY)
        self.assertEqual(status, 200)
        self.assertEqual(sorted(body.split("\r\n")), sorted([
            "", "system.firmwareversion = FD7131-ORNX-0100", "network.resetip = 0",
            f"network.localftpport = {FTP_PORT}", f"system.serialnumber = {mac_hex(SPACED[0])}"]))

    def test_single_file_upgrades_boot_the_version_of_the_header(self):
        # (device, remote name, file)
        cases = [
            (KIND0, "flash.bin", mkfirmware("--kind", 0, "--version", "FD7131-ORNX-0200",
                                            "--image", self.img), "FD7131-ORNX-0200"),
            (KIND1, "flash.pkg", mkfirmware("--kind", 1, "--version", "FD7131-ORNX-0201",
                                            "--text", "2=webpage", "--image", self.img),
             "FD7131-ORNX-0201"),
            (KIND3, "flash.pkg", mkfirmware("--kind", 3, "--start", "76B539A9", "--version",
                                            "FD7131-ORNX-0203", "--image", self.img),
             "FD7131-ORNX-0203"),
            (OLD, "flash.bin", mkfirmware("--old", "--checked", "--version", "FD7131-ORNX-0204"),
             "FD7131-ORNX-0204"),
        ]
        mark = self.cam.mark()
        results = ftp(*(session(dev, [["sendcmd", "TYPE I"], stor(name, data), ["quit"]])
                        for dev, name, data, _ in cases))
        for (dev, name, data, _), result in zip(cases, results):
            with self.subTest(name=name, ip=dev[1]):
                self.assertEqual(result, [["login", "230"], ["sendcmd", "200"], ["stor", "226"],
                                          ["quit", "221"]])
        entries = self.cam.wait_journal(
            lambda j: all(reboots(j[mark:], c[0], "up") for c in cases), timeout=20)
        for dev, name, data, version in cases:
            with self.subTest(ip=dev[1]):
                (install,) = events(entries[mark:], "upgrade", dev)
                self.assertEqual((install["trigger"], install["files"], install["version"],
                                  install["source"]), ("upload", [name], version, name))
                (up,) = reboots(entries[mark:], dev, "up")
                self.assertEqual((up["kind"], up["firmware"]), ("upgrade", version))
                self.assertEqual(get(dev, "?system_info_firmwareversion"),
                                 (200, f"system_info_firmwareversion='{version}'\r\n"))
                (upload,) = events(entries[mark:], "ftp_upload", dev)
                self.assertEqual((upload["path"], upload["size"], upload["complete"]),
                                 (name, len(data), True))

        cmds = [(e["cmd"], e["arg"], e["reply"]) for e in events(entries[mark:], "ftp", KIND0)]
        self.assertEqual(cmds[:3], [("USER", "root", "331"), ("PASS", "***", "230"),
                                    ("TYPE", "I", "200")])
        self.assertEqual([c for c, _, _ in cmds[3:]], ["TYPE", "PASV", "STOR", "QUIT"])
        self.assertNotIn(PASSWORD, self.cam.journal_path.read_text())

        with self.subTest("serving FTP again after the reboot, the image consumed"):
            (result,) = ftp(session(KIND0, [["list"], ["quit"]]))
            self.assertEqual(result, [["login", "230"], ["list", []], ["quit", "221"]])

    def test_package_waits_for_the_restart_command(self):
        flash = mkfirmware("--kind", 0, "--version", "FD7131-ORNX-0300", "--image", self.img)
        mark = self.cam.mark()
        # Removal of the previous package's files, then the new folders, as an engine does.
        (result,) = ftp(session(PACKAGE, [
            ["delete", "readme.txt"], ["cwd", "web"], ["list"], ["delete", "old.html"],
            ["cwd", "img"], ["cwd", ".."], ["rmd", "img"], ["cwd", ".."], ["rmd", "web"],
            stor("flash.bin", flash), ["sendcmd", "MKD web"], ["cwd", "web"],
            stor("index.html", b"<html>new</html>"), ["quit"]]))
        self.assertEqual(result, [
            ["login", "230"], ["delete", "250"], ["cwd", "250"], ["list", ["img", "old.html"]],
            ["delete", "250"], ["cwd", "250"], ["cwd", "250"], ["rmd", "250"], ["cwd", "250"],
            ["rmd", "250"], ["stor", "226"], ["sendcmd", "257"], ["cwd", "250"], ["stor", "226"],
            ["quit", "221"]])
        entries = self.cam.wait_journal(lambda j: events(j[mark:], "upgrade", PACKAGE))
        (staged,) = events(entries[mark:], "upgrade", PACKAGE)
        self.assertEqual((staged["phase"], staged["files"]),
                         ("staged", ["flash.bin", "web/index.html"]))
        self.assertEqual(reboots(self.cam.settled_journal()[mark:], PACKAGE, "down"), [])

        (r,) = labkit.http({"ip": PACKAGE[1], "path": SETPARAM, "query": "?system_reset=5",
                            "user": "root", "password": PASSWORD})
        self.assertEqual(r["exchanges"][-1]["status"], 200)
        entries = self.cam.wait_journal(lambda j: reboots(j[mark:], PACKAGE, "up"), timeout=20)
        install = events(entries[mark:], "upgrade", PACKAGE)[-1]
        self.assertEqual((install["phase"], install["trigger"], install["version"]),
                         ("install", "system_reset", "FD7131-ORNX-0300"))
        self.assertEqual(get(PACKAGE, "?system_info_firmwareversion"),
                         (200, "system_info_firmwareversion='FD7131-ORNX-0300'\r\n"))
        (result,) = ftp(session(PACKAGE, [["list"], ["cwd", "web"], ["list"]]))
        self.assertEqual(result[1:], [["list", ["web"]], ["cwd", "250"], ["list", ["index.html"]]])

    def test_failure_switches(self):
        flash = mkfirmware("--kind", 0, "--version", "FD7131-ORNX-0400", "--image", self.img)
        mark = self.cam.mark()
        refused, wrong, broken, lost = ftp(
            session(REFUSE, [stor("flash.bin", flash)]),
            session(KIND0, [], password="Wrong-Pass"),
            session(BROKEN, [stor("flash.bin", flash), ["quit"]]),
            session(LOST, [stor("flash.bin", flash), ["quit"]]))
        self.assertEqual(refused, [["error", "530"]])
        self.assertEqual(wrong, [["error", "530"]])
        self.assertEqual(broken, [["login", "230"], ["error", "426"]])
        self.assertEqual(lost[-1], ["quit", "221"])

        # BROKEN would have rebooted with LOST: once LOST is down, it is settled.
        entries = self.cam.wait_journal(lambda j: reboots(j[mark:], LOST, "down"), timeout=20)
        entries = self.cam.settled_journal()
        (upload,) = events(entries[mark:], "ftp_upload", BROKEN)
        self.assertFalse(upload["complete"])
        self.assertLess(upload["size"], len(flash))
        self.assertEqual(events(entries[mark:], "upgrade", BROKEN), [])
        self.assertEqual(events(entries[mark:], "reboot", BROKEN), [])
        self.assertEqual(events(entries[mark:], "upgrade", REFUSE), [])
        self.assertEqual([(e["cmd"], e["reply"]) for e in events(entries[mark:], "ftp", REFUSE)],
                         [("USER", "331"), ("PASS", "530")])

        (down,) = reboots(entries[mark:], LOST, "down")
        self.assertFalse(down["returns"])
        self.assertEqual(reboots(entries[mark:], LOST, "up"), [])
        self.assertEqual(labkit.probe(labkit.PC_A, mac=LOST[0], wait=0.5), [])
        self.assertEqual(ftp(session(LOST, []))[0][0][0], "error")


if __name__ == "__main__":
    unittest.main()
