"""snav as a person sees it on a terminal: the real program under a
pseudo-terminal 80 columns wide, in the lab's PC, against camsim. What it
wrote is played through a terminal emulator (pyte), so the tests read the
screen as it was left and every state in between. The same commands piped
write no control characters.

Run as root from the repository root:
    SNAV_BIN=build/bin/snav /usr/bin/python3 -m unittest -v tests/integration/test_terminal.py
"""

import errno
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
from pathlib import Path

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402
import netlab  # noqa: E402

COLUMNS, ROWS = 80, 40
OLD, NEW = "FD7131-ORNX-0100", "FD7131-ORNX-0200"
MODEL = "ORNX-QD1"
CONTROL = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")


def setUpModule():
    labkit.use_lab()
    netlab.set_scenario("base")


def cam(i, **fields):
    return labkit.device(f"00-02-D1-00-74-{i:02X}", f"192.168.0.{170 + i}", MODEL, password="pw",
                         reboot_seconds=1, reboot_delay_ms=200,
                         params={"system_info_firmwareversion": OLD,
                                 # long enough to need cutting at 80 columns
                                 "system_hostname": f"entrance-camera-on-the-north-side-{i}"},
                         **fields)


class Screen:
    """A run's output on an emulated terminal, kept after each read so that
    the states in between can be looked at too."""

    def __init__(self):
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.seen = []  # the screen's text after each read

    def feed(self, data):
        self.raw += data
        self.stream.feed(data)
        self.seen.append("\n".join(line.rstrip() for line in self.screen.display))

    def text(self):
        return "\n".join(line.rstrip() for line in self.screen.display).rstrip("\n")


def on_terminal(*args, env=None, timeout=300):
    """snav in the lab's PC with a pseudo-terminal as stdin, stdout and stderr."""
    screen = Screen()
    cmd = ["ip", "netns", "exec", labkit.PC_NS, str(labkit.require_snav()), *map(str, args)]
    pid, fd = pty.fork()
    if pid == 0:
        child_env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
        child_env.update({"TERM": "xterm", **(env or {})})
        os.execvpe(cmd[0], cmd, child_env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(fd, 65536)
            except OSError as e:  # the child closed the terminal
                if e.errno != errno.EIO:
                    raise
                break
            if not data:
                break
            screen.feed(data)
        else:
            os.kill(pid, 9)
            raise AssertionError(f"snav {' '.join(args)} did not end within {timeout} s")
    finally:
        _, status = os.waitpid(pid, 0)
        os.close(fd)
    screen.rc = os.waitstatus_to_exitcode(status)
    return screen


def piped(*args, timeout=300):
    cmd = [str(labkit.require_snav()), *map(str, args)]
    return labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=timeout))


class Terminal(unittest.TestCase):
    # 3 and 4 are upgraded on the terminal over a slow link (the file is
    # larger than what the sockets' buffers hold, so the sender sees the
    # pace), 5 and 6 piped; 7 never answers HTTP: inventory is still at work
    # on it for a while.
    DEVICES = [cam(1), cam(2), cam(3, upgrade={"upload_rate": 2_000_000}), cam(4, upgrade={"upload_rate": 2_000_000}),
               cam(5), cam(6), cam(7, http_misbehave="never_answer")]

    @classmethod
    def setUpClass(cls):
        cls.cam = labkit.Camsim(cls.DEVICES)
        cls.addClassCleanup(cls.cam.cleanup)
        cls.cam.start()

    def assertFits(self, text):
        for line in text.splitlines():
            self.assertLessEqual(len(line), COLUMNS, line)

    def test_discover_counts_down_then_leaves_only_the_table(self):
        screen = on_terminal("discover", "--wait", "2", "--protocol", "native")
        self.assertEqual(screen.rc, 0, screen.text())
        countdown = [s for s in screen.seen if "Searching:" in s]
        self.assertTrue(countdown, "no countdown was shown")
        self.assertRegex(countdown[-1], r"Searching: \d s left, \d+ devices? found")
        final = screen.text()
        self.assertNotIn("Searching", final, "the progress line is gone at the end")
        self.assertEqual(final.splitlines()[0].split()[:3], ["PROTOCOL", "MAKER", "MAC"])
        self.assertIn("7 devices found", final)
        self.assertFits(final)

    def test_inventory_shows_n_of_m_and_a_table_of_80_columns_with_coloured_status(self):
        screen = on_terminal("inventory", "--wait", "2", "--password", "pw", "--parallel", "2", "--timeout", "1500")
        self.assertEqual(screen.rc, 0, screen.text())
        self.assertTrue([s for s in screen.seen if re.search(r"\d of 7 read, at work: 192\.168\.0\.", s)],
                        "no N of M line")
        final = screen.text()
        self.assertNotRegex(final, r"of 7 read|Searching")
        lines = final.splitlines()
        self.assertEqual(lines[0].split()[:3], ["MAC", "ADDRESS", "MAKER"])
        self.assertEqual(lines[-1], "7 devices: 6 ok, 0 refused, 1 unreachable, 0 errors")
        self.assertFits(final)
        self.assertNotIn("HOSTNAME", lines[0], "at 80 columns the host names give way")
        self.assertIn(b"\x1b[32mok\x1b[0m", screen.raw, "ok in green")
        self.assertIn(b"\x1b[33munreachable\x1b[0m", screen.raw, "unreachable in yellow")

        plain = on_terminal("inventory", "--wait", "2", "--password", "pw", "--timeout", "1500",
                            env={"NO_COLOR": "1"})
        self.assertEqual(plain.rc, 0, plain.text())
        self.assertNotIn(b"\x1b[32m", plain.raw)

        wide = piped("inventory", "--wait", "2", "--password", "pw", "--timeout", "1500", "--wide")
        self.assertIn("entrance-camera-on-the-north-side-1", wide.stdout, "--wide has every column")

    def test_quiet_json_and_traces_show_no_progress(self):
        for extra in (["--quiet"], ["--json"], ["-v"]):
            with self.subTest(extra=extra):
                screen = on_terminal(*extra, "discover", "--wait", "1", "--protocol", "native")
                self.assertEqual(screen.rc, 0, screen.text())
                self.assertFalse([s for s in screen.seen if "Searching" in s])

    def test_upgrade_redraws_one_line_per_device(self):
        files = Path(tempfile.mkdtemp(prefix="snav-term-fw-"))
        self.addCleanup(shutil.rmtree, files, True)
        image = files / "image.bin"
        image.write_bytes(os.urandom(16_000_000))
        firmware = files / "new.bin"
        subprocess.run([str(labkit.snav_bin().parent / "mkfirmware"), "-o", str(firmware), "--version", NEW,
                        "--kind", "0", "--image", str(image)], check=True)
        devices = [d["ip"] for d in self.DEVICES[2:4]]
        screen = on_terminal("upgrade", firmware, *devices, "--password", "pw",
                             env={"SNAV_CLOCK_SCALE": "50"})
        self.assertEqual(screen.rc, 0, screen.text())
        # While the file goes out: a line per device with the share sent and the pace.
        # (The sender sees its bytes leave in bursts, as the sockets' buffers
        # take them: the pace shows once a burst has followed the first.)
        for ip in devices:
            self.assertTrue([s for s in screen.seen if re.search(re.escape(ip) + r" +[A-Za-z ]+ \d+%", s)],
                            f"no screen showed the share of {ip}'s upload")
        self.assertTrue([s for s in screen.seen if re.search(r" \d+%, [\d.]+ (K|M)iB/s$", s, re.M)],
                        "no screen showed an upload's pace")
        for seen in screen.seen:
            for ip in devices:
                self.assertLessEqual(len([l for l in seen.splitlines() if l.startswith(ip)]), 1,
                                     f"one line each, not a line per update:\n{seen}")
        final = screen.text()
        for ip in devices:
            self.assertRegex(final, re.escape(ip) + r" +upgraded " + OLD + " -> " + NEW)
        self.assertNotRegex(final, r"\d+%")
        self.assertFits(final)

        # Piped: each stage once, as a line of its own, without control characters.
        devices = [d["ip"] for d in self.DEVICES[4:6]]
        cmd = ["env", "SNAV_CLOCK_SCALE=50", str(labkit.require_snav()), "upgrade", str(firmware), *devices,
               "--password", "pw"]
        run = labkit.SnavRun(cmd, labkit.ns_run(labkit.PC_NS, *cmd, timeout=300))
        self.assertEqual(run.rc, 0, run.describe())
        for text in (run.stdout, run.stderr):
            self.assertIsNone(CONTROL.search(text), repr(text))
        for ip in devices:
            stages = [l.split(None, 1)[1] for l in run.stdout.splitlines() if l.startswith(ip + " ")]
            self.assertEqual(len(stages), len(set(stages)), run.stdout)
            self.assertIn("done", stages)

    def test_piped_output_has_no_control_characters(self):
        for args in (["discover", "--wait", "1"], ["inventory", "--wait", "1", "--password", "pw", "--timeout", "1500"],
                     ["doctor", "--wait", "1"]):
            with self.subTest(args=args):
                run = piped(*args)
                self.assertIn(run.rc, (0, 3), run.describe())
                for text in (run.stdout, run.stderr):
                    self.assertIsNone(CONTROL.search(text), repr(text))
                self.assertFits(run.stdout)


if __name__ == "__main__":
    unittest.main()
