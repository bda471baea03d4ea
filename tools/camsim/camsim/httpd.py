"""HTTP/1.0 CGI interface of every simulated device.

One listener per device address and HTTP port; each reply closes the
connection. Pages under /cgi-bin/admin/ need Basic or Digest credentials
(RFC 2617, MD5); /cgi-bin/sysinfo.cgi needs none.
"""

import asyncio
import base64
import binascii
import hashlib
import hmac
import ipaddress
import os
import re
import secrets
import socket
import subprocess
from collections import OrderedDict
from urllib.parse import unquote_to_bytes

from . import firmware as F
from . import legacy as L
from . import params as P
from . import session as S
from .ftp import FIRMWARE_NAMES

ADMIN = "/cgi-bin/admin/"
GETPARAM_CACHE = "/cgi-bin/admin/getparam_cache.cgi"
GETPARAM = "/cgi-bin/admin/getparam.cgi"
SETPARAM = "/cgi-bin/admin/setparam.cgi"
SYSINFO = "/cgi-bin/sysinfo.cgi"

# setparam names that are commands rather than stored parameters
RESET = "system_reset"
RESTORE = "system_restore"
PASSWORD = "security_user_i0_pass"
KEEP_TIME = {"system_date", "system_time"}   # the value "keep" leaves them unchanged
# Older firmware names, answered by spaced-grammar devices when asked by name.
OLD_NAMES = {"system_firmwareversion": "system_info_firmwareversion",
             "network_localftpport": "network_ftp_port",
             "system_serialnumber": "system_info_serialnumber"}

MAX_HEAD = 65536
MAX_BODY = 1 << 20
READ_TIMEOUT = 30
NONCES_KEPT = 256
HUGE_HEADER_BYTES = 20100        # beyond a 20000-byte reply header buffer
LONG_REALM_EXTRA = 60            # long_challenge: realm over 50 characters
LONG_NONCE_BYTES = 64            # long_challenge: nonce of 128 hex digits
TRICKLE_INTERVAL_S = 0.05        # trickle_header: one header byte this often
TRICKLE_MAX_BYTES = 30000        # ...and never more than a client could hold

REASONS = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found",
           405: "Method Not Allowed"}

DIGEST_FIELD = re.compile(r'([A-Za-z-]+)\s*=\s*(?:"([^"]*)"|([^\s,]*))')


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def text(raw):
    """Journal form of request bytes: exact for UTF-8, escaped otherwise."""
    return raw.decode("utf-8", "backslashreplace")


def split_pairs(raw):
    """[(name text, value text)] of a urlencoded query or body."""
    out = []
    for part in raw.split(b"&"):
        if not part:
            continue
        name, _, value = part.partition(b"=")
        dec = [unquote_to_bytes(x.replace(b"+", b" ")).decode("utf-8", "replace")
               for x in (name, value)]
        out.append((dec[0], dec[1]))
    return out


def parse_authorization(value):
    """(scheme in lower case, fields or decoded basic text)."""
    if value is None:
        return "none", None
    scheme, _, rest = value.strip().partition(" ")
    scheme = scheme.lower()
    if scheme == "basic":
        return "basic", rest.strip()
    if scheme == "digest":
        fields = {}
        for m in DIGEST_FIELD.finditer(rest):
            fields[m.group(1).lower()] = m.group(2) if m.group(2) is not None else m.group(3)
        return "digest", fields
    return "other", None


class Request:
    def __init__(self, method, target, version, headers, body):
        self.method = method
        self.target = target            # text (latin-1: bytes kept 1:1)
        self.version = version
        self.headers = headers          # [(name, value)]
        self.body = body
        path, sep, query = target.partition("?")
        self.path = path
        self.raw_query = query.encode("latin-1") if sep else None

    def header(self, name):
        name = name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v
        return None


class HttpDevice:
    """The HTTP side of one simulated device: credentials, parameters, reboots."""

    def __init__(self, cfg, disco):
        self.cfg = cfg
        self.disco = disco              # discovery.Device: silenced while rebooting
        self.mac = cfg.mac_text
        self.mis = set(cfg.http_misbehave)
        self.addresses = cfg.addresses()
        first = self.addresses[-1] if self.addresses else "0.0.0.0"
        self.factory = P.factory_params(cfg, first)
        self.params = dict(self.factory)
        self.user, self.password = cfg.user, cfg.password
        self.boot_ip = self.params.get("network_ipaddress")
        long_ch = "long_challenge" in self.mis
        # A long challenge is always a Digest one: that is what it tests.
        self.auth = "digest" if long_ch and cfg.auth == "basic" else cfg.auth
        self.realm = cfg.realm + (" " + "L" * LONG_REALM_EXTRA if long_ch else "")
        self.nonce_bytes = LONG_NONCE_BYTES if long_ch else 16
        self.nonces = OrderedDict()
        self.servers = []
        self.tasks = set()
        self.online = True
        self.rebooting = False
        self.legacy = L.LegacyState(self, cfg) if cfg.generation == "legacy" else None
        self.session = S.SessionState(self, cfg.session)
        self.refusals_left = cfg.session.get("auth_refusals", 0)
        self.staged = None          # package files waiting for the restart command
        self.new_firmware = None    # version the device boots after an upgrade
        self.ftp_home = None        # set by the FTP service

    @property
    def enabled(self):
        return self.cfg.http_port != 0 and bool(self.addresses)

    # ------------------------------------------------------------ credentials

    def challenge(self):
        if self.auth == "basic":
            return f'Basic realm="{self.realm}"'
        nonce = secrets.token_hex(self.nonce_bytes)
        self.nonces[nonce] = True
        while len(self.nonces) > NONCES_KEPT:
            self.nonces.popitem(last=False)
        qop = ', qop="auth"' if self.auth == "digest" else ""
        return f'Digest realm="{self.realm}", nonce="{nonce}"{qop}, algorithm=MD5'

    def authorized(self, req, scheme, creds):
        if scheme == "basic":
            return self.auth == "basic" and self._basic_ok(creds)
        if scheme == "digest":
            return self.auth != "basic" and self._digest_ok(req, creds)
        return False

    def _basic_ok(self, b64):
        try:
            raw = base64.b64decode(b64, validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            return False
        user, sep, password = raw.partition(":")
        return bool(sep) and user == self.user and hmac.compare_digest(
            password.encode(), self.password.encode())

    def _digest_ok(self, req, f):
        nonce, uri = f.get("nonce"), f.get("uri")
        if (f.get("username") != self.user or f.get("realm") != self.realm
                or nonce not in self.nonces or uri not in (req.path, req.target)):
            return False
        ha1 = md5(f"{self.user}:{self.realm}:{self.password}")
        ha2 = md5(f"{req.method}:{uri}")
        if self.auth == "digest":
            qop, nc, cnonce = f.get("qop"), f.get("nc"), f.get("cnonce")
            if qop != "auth" or not nc or cnonce is None:
                return False
            expected = md5(f"{ha1}:{nonce}:{nc}:{cnonce}:{qop}:{ha2}")
        else:
            if "qop" in f:
                return False
            expected = md5(f"{ha1}:{nonce}:{ha2}")
        return hmac.compare_digest(expected, (f.get("response") or "").lower())

    # ---------------------------------------------------------------- pages

    def getparam(self, raw_query):
        items = [n for n, _ in split_pairs(raw_query or b"")]
        wanted = [w for w in (P.normalise_name(n) for n in items) if w]
        if items and not wanted:
            return b""
        view = self.params
        if self.cfg.reply_style == "spaced" and any(w in OLD_NAMES for w in wanted):
            view = dict(self.params)
            for w in wanted:
                if w in OLD_NAMES and OLD_NAMES[w] in view:
                    view[w] = view[OLD_NAMES[w]]
        return P.render(view, P.select(view, wanted), self.cfg.reply_style)

    def store(self, raw_name, value):
        """Set a known parameter (older PPPoE names too); the stored name or None."""
        name = P.normalise_name(raw_name)
        name = P.ALIASES.get(name, name)
        if name is None or name not in self.params:
            return None
        if name == "network_type" and self.legacy is None and value in ("0", "1"):
            value = ("lan", "pppoe")[int(value)]   # the numeric form some commands send
        self.params[name] = value
        linked = P.LINKED.get(name)
        if linked in self.params:
            self.params[linked] = value
        return name

    def setparam(self, pairs):
        """(reply body, ignored names, reboot kind or None, [(stored name, value)])."""
        shown, ignored, reboot, stored = [], [], None, []
        for raw_name, value in pairs:
            name = P.normalise_name(raw_name)
            if name == RESET:
                if value != "0":
                    reboot = reboot or "reset"
                shown.append((name, value))
            elif name == RESTORE:
                if value != "0":
                    reboot = "restore"
                shown.append((name, value))
            elif name == PASSWORD:
                self.password = value   # the reply itself was authorised with the old one
            elif name in KEEP_TIME:
                if value != "keep":
                    self.params[name] = value
                shown.append((name, value))
            elif (kept := self.store(raw_name, value)) is not None:
                stored.append((kept, self.params[kept]))
                shown.append((name, value))
            else:
                ignored.append(raw_name)
        if reboot == "restore":
            self.params = dict(self.factory)
            self.user, self.password = self.cfg.user, self.cfg.password
        body = P.render(dict(shown), [n for n, _ in shown], self.cfg.reply_style)
        return body, ignored, reboot, stored

    def sysinfo(self):
        version = self.params.get("system_info_firmwareversion", "")
        lines = [("Model", version.split("-", 1)[0]),
                 ("HostName", self.params.get("system_hostname", "")),
                 ("Location", ""),
                 ("CapVersion", self.params.get("capability_api_httpversion", "")),
                 ("RTSPPort", self.params.get("network_rtsp_port", "")),
                 ("RTSPAccessName", self.params.get("network_rtsp_s0_accessname", ""))]
        return "".join(f"{k}={v}\r\n" for k, v in lines).encode("utf-8")


class HttpService:
    def __init__(self, configs, disco_devices, journal, loop, owner):
        self.devices = [HttpDevice(c, d) for c, d in zip(configs, disco_devices)]
        self.journal = journal
        self.loop = loop
        self.owner = owner
        self.reboots = set()
        self.ftp = None     # the FTP service, told about reboots

    async def start(self):
        for dev in self.devices:
            if dev.enabled:
                await self._listen(dev)

    async def stop(self):
        for t in list(self.reboots):
            t.cancel()
        tasks = list(self.reboots)
        for dev in self.devices:
            tasks += self._silence(dev)
        await asyncio.gather(*tasks, return_exceptions=True)

    # ------------------------------------------------------------ listeners

    async def _listen(self, dev):
        for ip in dev.addresses:
            try:
                server = await asyncio.start_server(
                    lambda r, w, ip=ip: self._client(dev, ip, r, w),
                    sock=self._listening_socket(dev, ip), limit=MAX_HEAD)
            except OSError as e:
                # Two devices on one address (factory duplicates): the first one serves.
                self.journal.write(event="http_error", device=dev.mac, ip=ip,
                                   port=dev.cfg.http_port, error=str(e))
                continue
            dev.servers.append(server)

    @staticmethod
    def _listening_socket(dev, ip):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            # Bound to its segment, a device answers peers outside every subnet
            # of the simulator (a PC's link-local alias) on-link, as a real one does.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, dev.cfg.iface.encode())
            sock.bind((ip, dev.cfg.http_port))
            sock.listen(64)
            sock.setblocking(False)
        except OSError:
            sock.close()
            raise
        return sock

    def _silence(self, dev):
        """Stop listening and drop open connections; returns the cancelled tasks."""
        for s in dev.servers:
            s.close()
        dev.servers = []
        tasks = list(dev.tasks)
        for t in tasks:
            t.cancel()
        return tasks

    # -------------------------------------------------------------- reboots

    def _schedule_reboot(self, dev, kind):
        if dev.rebooting:
            return
        dev.rebooting = True
        task = self.loop.create_task(self._reboot(dev, kind))
        self.reboots.add(task)
        task.add_done_callback(self.reboots.discard)

    def _in_use_by_others(self, dev, ip):
        return any(o is not dev and o.online and ip in o.addresses for o in self.devices)

    async def _stay_down(self, dev, kind):
        """reboot_seconds; after an upgrade with "back_when", until that file exists
        (reboot_seconds then caps the wait), so a test decides when it returns."""
        marker = dev.cfg.session.get("upgrade", {}).get("back_when") if kind == "upgrade" else None
        if not marker:
            await asyncio.sleep(dev.cfg.reboot_seconds)
            return
        deadline = self.loop.time() + dev.cfg.reboot_seconds
        while not os.path.exists(marker) and self.loop.time() < deadline:
            await asyncio.sleep(0.1)

    async def _reboot(self, dev, kind):
        await asyncio.sleep(dev.cfg.reboot_delay_ms / 1000)
        dev.online = False
        dev.disco.offline = True
        if self.ftp:
            self.ftp.silence(dev)
        await asyncio.gather(*self._silence(dev), return_exceptions=True)
        dropped = [ip for ip in dev.addresses
                   if not self._in_use_by_others(dev, ip)
                   and self.owner.drop(dev.cfg.iface, ip)]
        s = dev.cfg.session
        lost = s.get("reboot_never_returns", False) or (
            kind == "upgrade" and s.get("upgrade", {}).get("never_returns", False))
        self.journal.write(event="reboot", device=dev.mac, phase="down", kind=kind,
                           addresses=dropped, returns=not lost)
        if lost:
            return      # stays without power: silent on every port for good
        await self._stay_down(dev, kind)

        if kind == "upgrade" and dev.new_firmware:
            dev.params["system_info_firmwareversion"] = dev.new_firmware
            dev.factory["system_info_firmwareversion"] = dev.new_firmware
        dev.new_firmware = None
        if kind == "restore" and "restore_address" in s:
            dev.params["network_ipaddress"] = s["restore_address"]
        elif "dhcp_address" in s and dev.params.get("network_resetip") in P.YES:
            dev.params["network_ipaddress"] = s["dhcp_address"]
        new = dev.params.get("network_ipaddress")
        if new != dev.boot_ip and usable_address(new):
            dev.addresses = [new]
            dev.disco.ip_override = new
        dev.boot_ip = new
        try:
            self.owner.claim(dev.cfg.iface, dev.addresses)
        except subprocess.CalledProcessError as e:
            self.journal.write(event="http_error", device=dev.mac,
                               error=f"address: {(e.stderr or '').strip()}")
        if dev.enabled:
            await self._listen(dev)
        if self.ftp:
            self.ftp.listen(dev)
        dev.refusals_left = s.get("auth_refusals", 0)
        dev.online = True
        dev.disco.offline = False
        dev.rebooting = False
        self.journal.write(event="reboot", device=dev.mac, phase="up", kind=kind,
                           addresses=list(dev.addresses),
                           firmware=dev.params.get("system_info_firmwareversion"))

    # -------------------------------------------------------------- upgrades

    def ftp_session_end(self, dev, summary):
        """An FTP session uploaded something: a lone firmware file is installed
        now; a package waits for the restart command."""
        uploads = summary["uploads"]
        if summary["package"]:
            dev.staged = list(dict.fromkeys((dev.staged or []) + uploads))
            self.journal.write(event="upgrade", device=dev.mac, phase="staged", files=dev.staged)
        elif any(u in FIRMWARE_NAMES for u in uploads):
            self._install(dev, uploads, "upload")

    def _install(self, dev, files, trigger):
        version, source = None, None
        # Firmware images first, then the other package files.
        ordered = sorted(files, key=lambda rel: os.path.basename(rel) not in FIRMWARE_NAMES)
        for rel in ordered:
            try:
                with open(os.path.join(dev.ftp_home, rel), "rb") as f:
                    info = F.read_info(f.read())
            except OSError:
                continue
            if info["version"]:
                version, source = info["version"], rel
                break
        if version is None and "version" in dev.cfg.session.get("upgrade", {}):
            version, source = dev.cfg.session["upgrade"]["version"], "scenario"
        for name in FIRMWARE_NAMES:     # consumed by flashing
            try:
                os.remove(os.path.join(dev.ftp_home, name))
            except OSError:
                pass
        dev.staged = None
        dev.new_firmware = version
        self.journal.write(event="upgrade", device=dev.mac, phase="install", trigger=trigger,
                           files=list(files), version=version, source=source)
        self._schedule_reboot(dev, "upgrade")

    # ----------------------------------------------------------- connection

    async def _client(self, dev, ip, reader, writer):
        task = asyncio.current_task()
        dev.tasks.add(task)
        reboot = None
        try:
            req = await read_request(reader)
            if req is not None:
                peer = writer.get_extra_info("peername") or ("?", 0)
                reboot = await self._serve(dev, ip, peer, req, reader, writer)
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, ConnectionError):
            pass
        except ValueError as e:
            self.journal.write(event="http_error", device=dev.mac, ip=ip,
                               error=f"bad request: {e}")
        finally:
            dev.tasks.discard(task)
            writer.close()
        if reboot == "reset":
            # An FTP session that sent a package may still be closing (its
            # end is reported from the FTP thread): let it finish first.
            loop = asyncio.get_running_loop()
            deadline = loop.time() + 3
            while getattr(dev, "ftp_sessions", None) and loop.time() < deadline:
                await asyncio.sleep(0.02)
            await asyncio.sleep(0.02)
        if reboot == "reset" and dev.staged:
            self._install(dev, dev.staged, "system_reset")
        elif reboot:
            self._schedule_reboot(dev, reboot)

    async def _serve(self, dev, ip, peer, req, reader, writer):
        scheme, creds = parse_authorization(req.header("Authorization"))
        record = dict(event="http", device=dev.mac, ip=ip, src=f"{peer[0]}:{peer[1]}",
                      method=req.method, path=req.path,
                      query=None if req.raw_query is None else text(req.raw_query),
                      body=text(req.body), version=req.version,
                      headers=[[k, journal_header(k, v)] for k, v in req.headers],
                      auth=scheme)
        if scheme == "digest":
            # What the client computed over, never the response or the user.
            record["digest"] = {k: creds.get(k) for k in ("uri", "qop", "nc")}

        shaped = next((m for m in ("never_answer", "not_http", "close_early", "trickle_header")
                       if m in dev.mis), None)
        if shaped:
            self.journal.write(**record, status=None, misbehave=shaped)
            if shaped == "never_answer":
                while await reader.read(4096):   # stalls until the client gives up
                    pass
            elif shaped == "trickle_header":
                # A status line, then a header that never ends: one byte
                # every 50 ms until the client goes away.
                writer.write(b"HTTP/1.0 200 OK\r\n")
                await writer.drain()
                for _ in range(TRICKLE_MAX_BYTES):
                    await asyncio.sleep(TRICKLE_INTERVAL_S)
                    if reader.at_eof():
                        break
                    writer.write(b"x")
                    await writer.drain()
            elif shaped == "not_http":
                writer.write(b"\x00\x17garbage from a device that is not a web server\r\n\r\n")
                await writer.drain()
            else:
                writer.write(b"HTTP/1.0 200 OK\r\n")
                await writer.drain()
            return None

        status, body, extra, reboot = 200, b"", [], None
        # Legacy devices: every page but sysinfo.cgi needs the credentials.
        needs_auth = req.path != SYSINFO if dev.legacy is not None else req.path.startswith(ADMIN)
        if req.method not in ("GET", "POST"):
            status = 405
        elif needs_auth and not dev.authorized(req, scheme, creds):
            status = 401
            extra.append(("WWW-Authenticate", dev.challenge()))
        elif needs_auth and dev.refusals_left > 0:
            dev.refusals_left -= 1      # right credentials, refused all the same
            status = 401
            extra.append(("WWW-Authenticate", dev.challenge()))
            record["refused"] = True
        elif req.path in S.PATHS:
            status, reply = dev.session.page(
                req.path, req.raw_query, req.body,
                lambda event, **f: self.journal.write(event=event, device=dev.mac, **f))
            if reply is not None:
                body = reply.encode("utf-8")
                record["reply"] = reply
        elif dev.legacy is not None:
            status, body, reboot = dev.legacy.page(req.path, req.method, text(req.raw_query or b""),
                                                   text(req.body))
        elif req.path in (GETPARAM_CACHE, GETPARAM):
            raw = req.raw_query
            if req.method == "POST" and not raw:
                raw = req.body
            body = dev.getparam(raw)
        elif req.path == SETPARAM:
            pairs = split_pairs(req.raw_query or b"")
            if req.method == "POST":
                pairs += split_pairs(req.body)
            body, ignored, reboot, stored = dev.setparam(pairs)
            if ignored:
                record["ignored"] = ignored
            if stored:
                record["set"] = stored
        elif req.path == SYSINFO:
            body = dev.sysinfo()
        else:
            status = 404
        if status != 200:
            body = f"<html><body>{status} {REASONS[status]}</body></html>\r\n".encode()
        if "huge_header" in dev.mis:
            extra.append(("X-Padding", "x" * HUGE_HEADER_BYTES))
            record["misbehave"] = "huge_header"

        self.journal.write(**record, status=status)
        head = [f"HTTP/1.0 {status} {REASONS[status]}", "Server: camsim"]
        head += [f"{k}: {v}" for k, v in extra]
        head += [f"Content-Type: {'text/plain' if status == 200 else 'text/html'}",
                 f"Content-Length: {len(body)}", "Connection: close", "", ""]
        writer.write("\r\n".join(head).encode("latin-1") + body)
        await writer.drain()
        return reboot


def journal_header(name, value):
    """Authorization headers keep their scheme only: never credentials."""
    if name.lower() in ("authorization", "proxy-authorization"):
        return value.strip().split(" ", 1)[0]
    return value


def usable_address(text):
    try:
        a = ipaddress.IPv4Address(text)
    except (ipaddress.AddressValueError, TypeError):
        return False
    return not (a.is_unspecified or a.is_multicast or a.is_loopback
                or a == ipaddress.IPv4Address("255.255.255.255"))


def header_fields(lines):
    """(name, value) of each header line; ValueError for a line without a colon."""
    headers = []
    for line in lines:
        name, sep, value = line.partition(":")
        if not sep:
            raise ValueError(f"header line {line[:200]!r}")
        headers.append((name.strip(), value.strip()))
    return headers


async def read_request(reader):
    """Request head and body, or None when the client left before a request."""
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), READ_TIMEOUT)
    except asyncio.IncompleteReadError:
        return None
    except asyncio.LimitOverrunError:
        raise ValueError("request head too long")
    lines = head[:-4].decode("latin-1").split("\r\n")
    # The target may hold raw blanks and line feeds (commands sent unencoded):
    # the method ends at the first blank, the version starts at the last one.
    method, _, rest = lines[0].partition(" ")
    target, _, version = rest.rpartition(" ")
    parts = [method, target, version]
    if not target.startswith("/") or not version.startswith("HTTP/"):
        raise ValueError(f"request line {lines[0][:200]!r}")
    headers = header_fields(lines[1:])
    req = Request(parts[0], parts[1], parts[2], headers, b"")
    length = req.header("Content-Length")
    if length is not None:
        if not length.isdigit() or int(length) > MAX_BODY:
            raise ValueError(f"Content-Length {length[:40]!r}")
        req.body = await asyncio.wait_for(reader.readexactly(int(length)), READ_TIMEOUT)
    return req
