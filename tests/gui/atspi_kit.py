"""The real wizard driven as a user would drive it: an Xvfb display, a private
D-Bus session with the accessibility bus, setup-navigator started in the lab's
PC namespace, its windows and controls found in the AT-SPI tree (by accessible
description = resource name, or by name = visible label) and real input sent
with xdotool.

    desk = Desktop(); desk.start()
    app = desk.launch_wizard(home)
    main = app.window("dlgMain")
    app.click(app.find(main, "m_btnSearch"))
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "integration"))
import labkit  # noqa: E402

REPO = labkit.REPO
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def wizard_bin():
    p = Path(os.environ.get("SNAV_WIZARD", "build/bin/setup-navigator"))
    return p if p.is_absolute() else REPO / p


def screenshot_dir():
    d = Path(os.environ.get("SNAV_SCREENSHOT_DIR", str(REPO / "build" / "screenshots")))
    d.mkdir(parents=True, exist_ok=True)
    return d


def wait_until(predicate, timeout, what, interval=0.1):
    """predicate()'s first true value; AssertionError naming `what` after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception as e:
            # A window the tree listed a moment ago may have closed since
            # (GLib.GError "... does not exist"): ask again.
            if "does not exist" not in str(e):
                raise
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


class Xvfb:
    def __init__(self):
        self.display = None
        self.proc = None

    def start(self):
        # -displayfd: the server takes the first free display itself and says
        # which, so that suites running side by side never pick the same one.
        # -noreset: the server would otherwise reset when its last client
        # leaves (the accessibility bus launcher does, at once), and a program
        # connecting then fails to open the display.
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                          "-nolisten", "tcp", "-noreset"],
                                         pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            number = b""
            ready, _, _ = select.select([read_end], [], [], 10)
            while ready and not number.endswith(b"\n"):
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        if not number.strip().isdigit() or self.proc.poll() is not None:
            raise AssertionError("Xvfb did not start")
        self.display = f":{int(number)}"

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)


class Desktop:
    """Display, session bus and accessibility bus. The buses listen on socket
    files, not abstract sockets, so that programs in the lab's namespaces
    (which have their own abstract socket space) reach them."""

    def __init__(self):
        self.x = Xvfb()
        self.dir = None
        self.bus = None
        self.launcher = None
        self.bus_address = None

    def start(self):
        self.x.start()
        self.dir = Path(tempfile.mkdtemp(prefix="snav-desk-"))
        runtime = self.dir / "runtime"
        runtime.mkdir(mode=0o700)
        self.bus_address = f"unix:path={self.dir}/bus"
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     f"--address={self.bus_address}"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: (self.dir / "bus").exists(), 10, "the session bus")
        # The accessibility bus goes into XDG_RUNTIME_DIR as a socket file.
        self.launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], env=self.env(),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: list(runtime.glob("at-spi/bus*")), 10, "the accessibility bus")
        # This process is the assistive technology: its bus comes from the same session.
        os.environ.update({k: v for k, v in self.env().items() if k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    def env(self):
        return {"DISPLAY": self.x.display, "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                "XDG_RUNTIME_DIR": str(self.dir / "runtime"), "PATH": os.environ.get("PATH", "/usr/bin:/bin")}

    def stop(self):
        for proc in (self.launcher, self.bus):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.x.stop()
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)

    # ----------------------------------------------------------- real input

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env={**os.environ, "DISPLAY": self.x.display},
                       check=True, timeout=20)

    def move_pointer(self, x, y):
        """Moves the pointer and waits until X reports it there. Not
        mousemove --sync: that waits 15 s when the pointer is already there."""
        env = {**os.environ, "DISPLAY": self.x.display}
        def where():
            r = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=env, capture_output=True,
                               text=True, timeout=20)
            pos = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
            return int(pos.get("X", -1)), int(pos.get("Y", -1))
        if where() == (x, y):
            return
        self.xdotool("mousemove", x, y)
        wait_until(lambda: where() == (x, y), 5, f"the pointer at {x},{y}")

    def close_window(self, window):
        """What a window manager does for the close box: WM_DELETE_WINDOW to the
        window (there is no window manager on this display)."""
        import ctypes
        import ctypes.util
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

        display = x.XOpenDisplay(self.x.display.encode())
        if not display:
            raise AssertionError(f"cannot open display {self.x.display}")
        try:
            event = ClientMessage(type=33, window=int(window), format=32,  # 33: ClientMessage
                                  message_type=x.XInternAtom(display, b"WM_PROTOCOLS", 0))
            event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.data[1] = 0  # CurrentTime
            x.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
            x.XFlush(display)
        finally:
            x.XCloseDisplay(display)

    def screenshot(self, name):
        from PIL import ImageGrab
        # The pointer in a corner: no tool tip in the picture.
        self.xdotool("mousemove", 1279, 1023)
        time.sleep(0.3)
        path = screenshot_dir() / f"{name}.png"
        ImageGrab.grab(xdisplay=self.x.display).save(path)
        return path

    def launch(self, command, home, extra_env=None, log=None):
        """Starts the program inside the PC's namespace with this desktop.
        A variable of extra_env whose value is None is left out."""
        env = {**self.env(), "HOME": str(home), "XDG_CONFIG_HOME": f"{home}/.config", "GDK_BACKEND": "x11",
               "ACCESSIBILITY_ENABLED": "1", "NO_AT_BRIDGE": None, "GTK_MODULES": None, **(extra_env or {})}
        unset = [arg for k, v in env.items() if v is None for arg in ("-u", k)]
        wrapped = ["ip", "netns", "exec", labkit.PC_NS, "env", *unset,
                   *[f"{k}={v}" for k, v in env.items() if v is not None], *map(str, command)]
        out = open(log, "w") if log else subprocess.DEVNULL
        proc = subprocess.Popen(wrapped, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        proc.log_path = log
        return proc


class Program:
    """One running program, seen through the accessibility tree."""

    def __init__(self, desk, proc, app_name):
        self.desk = desk
        self.proc = proc
        self.app_name = app_name
        import pyatspi  # after the desktop set up the environment
        self.at = pyatspi

    # -------------------------------------------------------------- the tree

    def root(self):
        desktop = self.at.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == self.app_name:
                app.clearCache()
                return app
        return None

    def alive(self):
        return self.proc.poll() is None

    def ended(self):
        """Why a program that should still run is gone: its exit and its log's end."""
        text = f"{self.app_name} ended (exit {self.proc.returncode})"
        log = getattr(self.proc, "log_path", None)
        if log:
            try:
                lines = Path(log).read_text(errors="replace").splitlines()
                text += "; its log ends:\n" + "\n".join(lines[-15:])
            except OSError:
                pass
        return text

    def windows(self):
        # A window closing while the list is read shows up as None.
        app = self.root()
        return [w for w in app if w is not None] if app is not None else []

    def states(self, acc):
        return acc.getState()

    def showing(self, acc):
        return acc.getState().contains(self.at.STATE_SHOWING)

    def window(self, description=None, title=None, timeout=60):
        """A shown top-level window by resource name or title."""
        def find():
            if not self.alive():
                raise AssertionError(self.ended())
            for w in self.windows():
                try:
                    if not self.showing(w):
                        continue
                    if description is not None and w.description == description:
                        return w
                    if title is not None and w.name == title:
                        return w
                except Exception:  # a window that closed meanwhile
                    continue
            return None
        return wait_until(find, timeout, f"window {description or title!r}")

    def gone(self, window, timeout=60):
        try:
            what = f"window {window.name!r} to close"
        except Exception:
            return
        def closed():
            try:
                return not self.showing(window)
            except Exception:
                return True
        wait_until(closed, timeout, what)

    def find_all(self, root, description=None, name=None, role=None, showing=True):
        found = []

        def walk(acc, depth):
            if acc is None or depth > 60:
                return
            try:
                match = ((description is None or acc.description == description)
                         and (name is None or acc.name == name)
                         and (role is None or acc.getRoleName() == role))
                if match and (not showing or self.showing(acc)):
                    found.append(acc)
                # Rows of a table are its children too: do not walk into them.
                if acc.getRoleName() in ("table", "tree table") and (description or name) and role != "table cell":
                    return
                for child in acc:
                    walk(child, depth + 1)
            except Exception:
                return
        walk(root, 0)
        return found

    def find(self, root, description=None, name=None, role=None, timeout=20, showing=True):
        """The first control below root with this description, name and role."""
        return wait_until(lambda: (self.find_all(root, description, name, role, showing) or [None])[0], timeout,
                          f"control description={description!r} name={name!r} role={role!r}")

    def text(self, acc):
        try:
            t = acc.queryText()
            return t.getText(0, -1)
        except NotImplementedError:
            return acc.name

    def enabled(self, acc):
        return acc.getState().contains(self.at.STATE_SENSITIVE)

    def checked(self, acc):
        return acc.getState().contains(self.at.STATE_CHECKED)

    def table(self, acc):
        """Rows of cell texts, in the shown order."""
        t = acc.queryTable()
        return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]

    def headers(self, acc):
        t = acc.queryTable()
        return [t.getColumnHeader(c).name for c in range(t.nColumns)]

    def selected_rows(self, acc):
        t = acc.queryTable()
        return [r for r in range(t.nRows) if t.isRowSelected(r)]

    # ------------------------------------------------------------ real input

    def centre(self, acc):
        box = acc.queryComponent().getExtents(self.at.DESKTOP_COORDS)
        if box.width <= 0 or box.height <= 0:
            raise AssertionError(f"{acc.description or acc.name!r} has no place on the screen")
        return box.x + box.width // 2, box.y + box.height // 2

    def click(self, acc, double=False, modifier=None):
        x, y = self.centre(acc)
        self.desk.move_pointer(x, y)
        if modifier:
            self.desk.xdotool("keydown", modifier)
        self.desk.xdotool("click", *(["--repeat", 2, "--delay", 80] if double else []), 1)
        if modifier:
            self.desk.xdotool("keyup", modifier)
        time.sleep(0.15)

    def click_at(self, x, y):
        self.desk.move_pointer(x, y)
        self.desk.xdotool("click", 1)
        time.sleep(0.15)

    def press(self, window, description=None, name=None, timeout=20):
        """Clicks a button of a window once it is there and enabled."""
        button = self.find(window, description=description, name=name, timeout=timeout)
        wait_until(lambda: self.enabled(button), timeout, f"{description or name!r} enabled")
        self.click(button)
        return button

    def key(self, *keys):
        self.desk.xdotool("key", "--delay", 60, *keys)
        time.sleep(0.15)

    def type_into(self, field, text):
        """Clicks the field, replaces its whole text by typing."""
        self.click(field)
        self.key("ctrl+a")
        self.desk.xdotool("key", "BackSpace")
        if text:
            self.desk.xdotool("type", "--delay", 15, text)

        def shown():
            got = self.text(field)
            # A password field shows one bullet per character.
            hidden = got and set(got) <= {"\u25cf", "*"} and len(got) == len(text)
            return got == text or hidden
        # The program takes the last keys a moment after xdotool has sent them.
        try:
            wait_until(shown, 5, "the typed text")
        except AssertionError:
            raise AssertionError(f"typed {text!r} into {field.description!r}, it shows {self.text(field)!r}") from None

    def choose(self, choice, item):
        """Opens a choice (combo box) with a click and clicks the item."""
        self.click(choice)
        entry = wait_until(lambda: next((m for m in self.find_all(choice, name=item, role="menu item")), None), 10,
                           f"item {item!r}")
        self.click(entry)
        wait_until(lambda: choice.name == item or self.selected_item(choice) == item, 10, f"{item!r} chosen")

    def selected_item(self, choice):
        try:
            sel = choice.querySelection()
            for i in range(sel.nSelectedChildren):
                child = sel.getSelectedChild(i)
                inner = child.querySelection() if child.getRoleName() == "menu" else None
                if inner is not None and inner.nSelectedChildren:
                    return inner.getSelectedChild(0).name
                return child.name
        except NotImplementedError:
            pass
        return choice.name

    # -------------------------------------------------------- message boxes

    def titled(self, title):
        """True while a shown X window carries this title."""
        env = {**os.environ, "DISPLAY": self.desk.x.display}
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           env=env, capture_output=True, text=True)
        if r.returncode != 0:
            return False
        # xdotool matches names without regard to case ("Connect error" is a
        # question, "Connect Error" a message): compare the names exactly.
        for window in r.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", window], env=env, capture_output=True, text=True)
            if name.returncode == 0 and name.stdout.rstrip("\n") == title:
                return True
        return False

    def close_titled(self, title):
        """Presses the close box of every shown window with exactly this title."""
        env = {**os.environ, "DISPLAY": self.desk.x.display}
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           env=env, capture_output=True, text=True)
        closed = 0
        for window in r.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", window], env=env, capture_output=True, text=True)
            if name.returncode == 0 and name.stdout.rstrip("\n") == title:
                self.desk.close_window(window)
                closed += 1
        return closed

    def message_box(self, title, timeout=60):
        """(window, its message text) of the message box with this title. GTK
        names a message box's accessible after its kind ("Error", "Question"),
        so the title is checked on the X window and the box is the shown alert."""
        def find():
            if not self.alive():
                raise AssertionError(self.ended())
            alerts = []
            for w in self.windows():
                try:
                    # Only alerts: a progress window may carry the same title.
                    if self.showing(w) and w.getRoleName() == "alert":
                        alerts.append(w)
                except Exception:
                    continue
            if not alerts or not self.titled(title):
                return None
            return next((w for w in alerts if w.name == title), alerts[-1])
        try:
            box = wait_until(find, timeout, f"message box {title!r}")
        except AssertionError as e:
            # What the screen showed instead, for the report.
            shot = self.desk.screenshot("timeout_" + "".join(c if c.isalnum() else "_" for c in title))
            shown = []
            for w in self.windows():
                try:
                    if self.showing(w):
                        shown.append(f"{w.getRoleName()} {w.name!r} {w.description!r}")
                except Exception:
                    continue
            raise AssertionError(f"{e}; shown: {shown}; screen: {shot}") from None
        labels = [a.name for a in self.find_all(box, role="label") if a.name and a.name != title]
        return box, "\n".join(labels)

    def answer(self, title, button="OK", timeout=60, expect=None):
        """Reads a message box, checks its text when asked, presses a button by name."""
        box, message = self.message_box(title, timeout)
        if expect is not None and expect not in message:
            raise AssertionError(f"message box {title!r} says {message!r}, expected {expect!r}")

        # Stock labels may carry a mnemonic mark ("_No"); when other alerts
        # are up (a busy text), the button may sit in another of them.
        def the_button():
            boxes = [box] + [w for w in self.windows() if w != box and self._shown_alert(w)]
            for b in boxes:
                for candidate in self.find_all(b, role="push button"):
                    if candidate.name.replace("_", "").strip() == button and self.enabled(candidate):
                        return candidate
            return None
        try:
            found = wait_until(the_button, 20, f"button {button!r} of {title!r}")
        except AssertionError as e:
            raise AssertionError(f"{e}; the box holds: {self.describe_tree(box)}") from None
        self.click(found)
        self.gone(box)
        return message

    def describe_tree(self, root, depth=0):
        """Roles, names and states below root, for failure reports."""
        try:
            states = [str(s) for s in root.getState().getStates()]
            text = f"{'  ' * depth}{root.getRoleName()} {root.name!r} {root.description!r} {states}\n"
            for child in root:
                text += self.describe_tree(child, depth + 1)
            return text
        except Exception as e:  # a window that went away meanwhile
            return f"{'  ' * depth}? {e}\n"

    def _shown_alert(self, w):
        try:
            return self.showing(w) and w.getRoleName() == "alert"
        except Exception:
            return False

    def stop(self, timeout=20):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
