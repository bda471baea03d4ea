"""Every device's FTP server (pyftpdlib), on one thread of its own.

A device's FTP home persists for the life of the process. Legacy devices
serve their config.ini there and apply an uploaded one. Every device takes
firmware uploads (flash.bin, flash.pkg, package folders); what a session
uploaded is handed to the HTTP side when the session ends, which installs it.
"""

import logging
import os
import queue
import shutil
import tempfile
import threading

FIRMWARE_NAMES = ("flash.bin", "flash.pkg")
CONFIG_NAME = "config.ini"
PACKAGE_COMMANDS = ("MKD", "XMKD", "RMD", "XRMD", "DELE")
AUTH_FAILED_DELAY = 0.2   # pyftpdlib's default of 3 s would slow every test of a refusal


class FtpService:
    def __init__(self, devices, journal, loop, on_config, on_session_end):
        self.devices = [d for d in devices if d.cfg.ftp_port and d.enabled]
        self.journal, self.loop = journal, loop
        self.on_config, self.on_session_end = on_config, on_session_end
        self.thread, self.stop_flag = None, threading.Event()
        self.calls = queue.Queue()   # run on the FTP thread: pyftpdlib is not thread-safe
        self.ioloop = None

    def start(self):
        if not self.devices:
            return
        from pyftpdlib.ioloop import IOLoop
        from pyftpdlib.log import config_logging
        config_logging(level=logging.WARNING)   # not a line per session in camsim's log
        self.ioloop = IOLoop()
        for dev in self.devices:
            dev.ftp_home = tempfile.mkdtemp(prefix="camsim-ftp-")
            seed(dev.ftp_home, dev.cfg.session.get("ftp_files", {}))
            dev.ftp_handler = self._handler_class(dev)
            dev.ftp_servers, dev.ftp_sessions = [], set()
            self._listen(dev)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stop_flag.is_set():
            try:
                while True:
                    self.calls.get_nowait()()
            except queue.Empty:
                pass
            if self.ioloop.socket_map:
                self.ioloop.loop(timeout=0.05, blocking=False)
            else:
                try:
                    self.calls.get(timeout=0.05)()
                except queue.Empty:
                    pass

    def listen(self, dev):
        """Serve the device again (back from a reboot, maybe at a new address)."""
        if dev in self.devices:
            self.calls.put(lambda: self._listen(dev))

    def silence(self, dev):
        """Stop listening and drop the device's sessions (it lost power)."""
        if dev in self.devices:
            self.calls.put(lambda: self._silence(dev))

    def _listen(self, dev):
        from pyftpdlib.servers import FTPServer
        for ip in dev.addresses:
            try:
                dev.ftp_servers.append(FTPServer((ip, dev.cfg.ftp_port), dev.ftp_handler,
                                                 ioloop=self.ioloop))
            except OSError as e:
                self.journal.write(event="ftp_error", device=dev.mac, ip=ip, error=str(e))

    @staticmethod
    def _silence(dev):
        for s in dev.ftp_servers:
            s.close()
        dev.ftp_servers = []
        for h in list(dev.ftp_sessions):
            h.close()

    def stop(self):
        self.stop_flag.set()
        if self.thread:
            self.thread.join(timeout=5)
        for dev in self.devices:
            try:
                self._silence(dev)
            except Exception:   # noqa: BLE001 - closing on exit, nothing to report
                pass
            if getattr(dev, "ftp_home", None):
                shutil.rmtree(dev.ftp_home, ignore_errors=True)

    # ---------------------------------------------------------- per device

    def _handler_class(self, dev):
        from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
        from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
        from pyftpdlib.ioloop import RetryError
        svc = self
        upgrade = dev.cfg.session.get("upgrade", {})

        class Auth(DummyAuthorizer):
            def validate_authentication(self, username, password, handler):
                if (not dev.online or upgrade.get("refuse_login") or username != dev.user
                        or password != dev.password):
                    raise AuthenticationFailed("Login incorrect.")

            def get_home_dir(self, username):
                return dev.ftp_home

            def has_user(self, username):
                return username == dev.user

            def has_perm(self, username, perm, path=None):
                return perm in "elradfmw"

            def get_perms(self, username):
                return "elradfmw"

            def get_msg_login(self, username):
                return "Login successful."

            def get_msg_quit(self, username):
                return "Goodbye."

        # upload_rate: a slow link, in bytes a second.
        data_base = ThrottledDTPHandler if upgrade.get("upload_rate") else DTPHandler

        class FailingDTP(data_base):
            """fail_after_bytes: keeps that much, reads the rest to the end, answers 426."""
            failing = False
            read_limit = upgrade.get("upload_rate", 0)

            def handle_read(self):
                limit = upgrade.get("fail_after_bytes")
                if limit is None or not self.receive:
                    return data_base.handle_read(self)
                try:
                    chunk = self.recv(self.ac_in_buffer_size)
                except RetryError:
                    return None
                except OSError:
                    return self.handle_error()
                keep = max(0, limit - self.tot_bytes_received)
                self.tot_bytes_received += len(chunk)
                if keep and chunk:
                    self.file_obj.write(chunk[:keep])
                if self.tot_bytes_received > limit:
                    self.failing = True
                return None

            handle_read_event = handle_read

            def handle_close(self):
                if self.failing and not self._closed:
                    self._resp = ("426 Connection closed; transfer aborted.", quiet)
                    self.transfer_finished = False
                    self.close()
                    return
                data_base.handle_close(self)

        class Handler(FTPHandler):
            authorizer = Auth()
            banner = "camera FTP server ready"
            dtp_handler = FailingDTP
            auth_failed_timeout = AUTH_FAILED_DELAY

            def on_connect(self):
                dev.ftp_sessions.add(self)
                self.pending = None
                self.uploads, self.package = [], False
                self.local_ip = self.socket.getsockname()[0] if self.socket else None

            def pre_process_command(self, line, cmd, arg):
                self._flush(None)
                shown = "***" if cmd == "PASS" else arg
                self.pending = dict(event="ftp", device=dev.mac, ip=self.local_ip,
                                    src=f"{self.remote_ip}:{self.remote_port}", cmd=cmd, arg=shown)
                if cmd in PACKAGE_COMMANDS:
                    self.package = True
                super().pre_process_command(line, cmd, arg)

            def respond(self, resp, logfun=None):
                self._flush(resp[:3])
                super().respond(resp, logfun or quiet)

            def _flush(self, code):
                if self.pending is not None:
                    svc.journal.write(**self.pending, reply=code)
                    self.pending = None

            def on_login(self, username):
                if dev.legacy is not None:
                    with open(os.path.join(dev.ftp_home, CONFIG_NAME), "w", newline="") as f:
                        f.write(dev.legacy.config())

            def _relative(self, file):
                return os.path.relpath(file, dev.ftp_home).replace(os.sep, "/")

            def on_file_received(self, file):
                rel = self._relative(file)
                svc.journal.write(event="ftp_upload", device=dev.mac, path=rel,
                                  size=os.path.getsize(file), complete=True)
                name = os.path.basename(file)
                if dev.legacy is not None and rel == CONFIG_NAME:
                    with open(file, encoding="utf-8", errors="replace", newline="") as f:
                        text = f.read()
                    svc.loop.call_soon_threadsafe(svc.on_config, dev, text)
                    return
                self.uploads.append(rel)
                if name not in FIRMWARE_NAMES or "/" in rel:
                    self.package = True

            def on_incomplete_file_received(self, file):
                size = os.path.getsize(file) if os.path.exists(file) else 0
                svc.journal.write(event="ftp_upload", device=dev.mac, path=self._relative(file),
                                  size=size, complete=False)
                try:
                    os.remove(file)   # a broken image is never installed
                except OSError:
                    pass

            def on_disconnect(self):
                self._flush(None)
                dev.ftp_sessions.discard(self)
                if self.uploads or self.package:
                    summary = {"uploads": list(self.uploads), "package": self.package}
                    svc.loop.call_soon_threadsafe(svc.on_session_end, dev, summary)

        return Handler


def quiet(*_args, **_kwargs):
    pass


def seed(home, files):
    """The device's FTP tree before any session: {path: text, "folder/": None}."""
    for path, text in files.items():
        full = os.path.join(home, path)
        if text is None or path.endswith("/"):
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)
