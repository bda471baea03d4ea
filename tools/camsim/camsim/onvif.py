"""ONVIF devices: WS-Discovery responder on UDP 3702 and a SOAP service per device.

Every ONVIF device of the scenario owns its address on its segment like the
maker's devices do, answers WS-Discovery probes that arrive on that segment
(multicast 239.255.255.250 or unicast to it) from its own address, and serves
the Device Management and Media services over HTTP/1.1 (one request a
connection). Behaviours a client must cope with are chosen per device
(onvif_config.py).
"""

import asyncio
import random
import secrets
import socket
import struct
import time
import uuid
from xml.sax.saxutils import escape

from . import httpd
from . import netif
from . import onvif_soap as soap
from .onvif_config import DEVICE_PATH, MEDIA_PATH, UPLOAD_PATH
from .onvif_device import PRE_AUTH, Fault, OnvifDevice
from .scenario import SEGMENT_IFACES

WSD_PORT = 3702
WSD_GROUP = "239.255.255.250"
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
NONCES_KEPT = 64
MAX_HEAD = 65536
MAX_BODY = 64 << 20          # firmware images
READ_TIMEOUT = 30
GOING_DOWN_S = 0.3           # the reply leaves before the device goes away
ANONYMOUS = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous"
PROBE_MATCHES = "http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches"
# Prefixes a custom device type may use; any other gets a namespace of its own.
TYPE_NAMESPACES = {"dn": "http://www.onvif.org/ver10/network/wsdl",
                   "tds": "http://www.onvif.org/ver10/device/wsdl",
                   "wsdp": "http://schemas.xmlsoap.org/ws/2006/02/devprof"}
REASONS = {200: "OK", 400: "Bad Request", 401: "Unauthorized", 404: "Not Found",
           405: "Method Not Allowed", 413: "Payload Too Large", 415: "Unsupported Media Type",
           500: "Internal Server Error", 503: "Service Unavailable"}


# ----------------------------------------------------------------- discovery

def parse_probe(data):
    """(MessageID, [type local names], [scopes]) of a Probe; None for anything else."""
    try:
        req = soap.parse_request(data)
    except soap.BadRequest:
        return None
    if req.operation != "Probe":
        return None
    mid = soap.text_of(req.header, "MessageID")
    types = [t.split(":")[-1] for t in soap.text_of(req.op, "Types").split()]
    scopes = soap.text_of(req.op, "Scopes").split()
    return mid, types, scopes


def matches(dev, types, scopes):
    if dev.cfg.answer_every_probe:
        return True
    mine = {t.split(":")[-1] for t in dev.cfg.types.split()}
    if not set(types) <= mine:
        return False
    have = dev.scopes()
    return all(any(h == s or h.startswith(s.rstrip("/") + "/") for h in have) for s in scopes)


def probe_match(dev, relates_to):
    """The ProbeMatches message a device sends for one probe."""
    prefixes = {t.split(":")[0] for t in dev.cfg.types.split() if ":" in t}
    extra = " ".join(f'xmlns:{p}="{TYPE_NAMESPACES.get(p, "urn:camsim:" + p)}"'
                     for p in sorted(prefixes) if p not in soap.NAMESPACES)
    dev.probe_answers += 1
    header = (f"<wsa:MessageID>urn:uuid:{uuid.uuid4()}</wsa:MessageID>"
              f"<wsa:RelatesTo>{escape(relates_to)}</wsa:RelatesTo>"
              f"<wsa:To>{ANONYMOUS}</wsa:To><wsa:Action>{PROBE_MATCHES}</wsa:Action>"
              f'<d:AppSequence InstanceId="1" MessageNumber="{dev.probe_answers}"/>')
    body = (f"<d:ProbeMatches {extra}><d:ProbeMatch><wsa:EndpointReference><wsa:Address>"
            f"{escape(dev.cfg.endpoint)}</wsa:Address></wsa:EndpointReference>"
            f"<d:Types>{escape(dev.cfg.types)}</d:Types>"
            f"<d:Scopes>{escape(' '.join(dev.scopes()))}</d:Scopes>"
            f"<d:XAddrs>{escape(dev.discovery_xaddrs())}</d:XAddrs>"
            f"<d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches>")
    return soap.envelope("1.2", body, header)


class Discovery:
    """One socket for the whole namespace: joined to the group on every segment."""

    def __init__(self, service):
        self.service = service
        self.ifaces = {netif.ifindex(i): i for i in SEGMENT_IFACES.values()}
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
            s.bind(("0.0.0.0", WSD_PORT))
            for index in self.ifaces:
                mreqn = struct.pack("@4s4si", socket.inet_aton(WSD_GROUP), b"\0" * 4, index)
                s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreqn)
            s.setblocking(False)
        except OSError:
            s.close()
            raise
        self.sock = s

    def receive(self):
        out = []
        while True:
            try:
                data, anc, _f, addr = self.sock.recvmsg(65535, socket.CMSG_SPACE(12))
            except (BlockingIOError, InterruptedError):
                return out
            index, dst = 0, None
            for level, kind, value in anc:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(value) >= 12:
                    index = struct.unpack("@i", value[:4])[0]
                    dst = socket.inet_ntoa(value[8:12])
            out.append((data, addr, self.ifaces.get(index), dst))

    def send(self, payload, iface, src_ip, dest):
        index = next(i for i, n in self.ifaces.items() if n == iface)
        pktinfo = struct.pack("@i4s4s", index, socket.inet_aton(src_ip), b"\0" * 4)
        self.sock.sendmsg([payload], [(socket.IPPROTO_IP, IP_PKTINFO, pktinfo)], 0, dest)

    def close(self):
        self.sock.close()


# ---------------------------------------------------------------------- HTTP

class HttpRequest:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    def header(self, name):
        name = name.lower()
        return next((v for k, v in self.headers if k.lower() == name), None)


async def read_request(reader):
    """The next request (Content-Length or chunked body); None at end of stream."""
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), READ_TIMEOUT)
    except asyncio.IncompleteReadError:
        return None
    lines = head[:-4].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/"):
        raise ValueError(f"request line {lines[0][:200]!r}")
    headers = httpd.header_fields(lines[1:])
    req = HttpRequest(parts[0], parts[1].split("?", 1)[0], headers, b"")
    if (req.header("Transfer-Encoding") or "").lower() == "chunked":
        body = bytearray()
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0].strip(), 16)
            if len(body) + size > MAX_BODY:
                raise ValueError("body too large")
            body += await reader.readexactly(size + 2)
            del body[len(body) - 2:]
            if size == 0:
                await reader.readuntil(b"\r\n")
                break
        req.body = bytes(body)
    else:
        length = req.header("Content-Length") or "0"
        if not length.isdigit() or int(length) > MAX_BODY:
            raise ValueError(f"Content-Length {length[:40]!r}")
        req.body = await asyncio.wait_for(reader.readexactly(int(length)), READ_TIMEOUT)
    return req


def http_reply(status, body=b"", content_type=None, extra=()):
    head = [f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}",
            "Server: camsim-onvif", f"Content-Length: {len(body)}", "Connection: close"]
    if content_type:
        head.append(f"Content-Type: {content_type}")
    head.extend(f"{k}: {v}" for k, v in extra)
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body


class OnvifService:
    def __init__(self, configs, journal, loop, owner):
        self.devices = [OnvifDevice(c) for c in configs]
        self.journal = journal
        self.loop = loop
        self.owner = owner
        self.discovery = None
        self.tasks = set()

    async def start(self):
        if not self.devices:
            return
        by_iface = {}
        for d in self.devices:
            by_iface.setdefault(d.cfg.iface, []).append(d.state.ip)
        for iface, addrs in by_iface.items():
            self.owner.claim(iface, addrs)
        self.discovery = Discovery(self)
        self.loop.add_reader(self.discovery.sock.fileno(), self._on_probe)
        for d in self.devices:
            await self._listen(d)

    async def stop(self):
        if self.discovery:
            self.loop.remove_reader(self.discovery.sock.fileno())
            self.discovery.close()
            self.discovery = None
        for d in self.devices:
            self._silence(d)
        for t in list(self.tasks):
            t.cancel()

    def _spawn(self, coro):
        task = self.loop.create_task(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    # ------------------------------------------------------------ discovery
    def _on_probe(self):
        for data, (src, sport), iface, dst in self.discovery.receive():
            probe = parse_probe(data)
            record = dict(event="onvif_probe", src=src, sport=sport, iface=iface, dst=dst,
                          len=len(data))
            if probe is None:
                self.journal.write(**record, probe=False)
                continue
            mid, types, scopes = probe
            unicast = dst != WSD_GROUP
            answering = [d for d in self.devices
                         if d.online and d.cfg.iface == iface and (not unicast or d.state.ip == dst)
                         and matches(d, types, scopes)]
            self.journal.write(**record, probe=True, message_id=mid, types=types, scopes=scopes,
                               answering=[d.state.ip for d in answering])
            for d in answering:
                delay = random.uniform(0, d.cfg.probe_delay_ms / 1000.0)
                self.loop.call_later(delay, self._answer_probe, d, mid, (src, sport))

    def _answer_probe(self, dev, mid, dest):
        if not dev.online or self.discovery is None:
            return
        payload = probe_match(dev, mid)
        try:
            self.discovery.send(payload, dev.cfg.iface, dev.state.ip, dest)
        except OSError as e:
            self.journal.write(event="onvif_send_error", device=dev.cfg.ip, error=str(e))
            return
        self.journal.write(event="onvif_probe_match", device=dev.cfg.ip, src=dev.state.ip,
                           to=f"{dest[0]}:{dest[1]}", relates_to=mid,
                           xaddrs=dev.discovery_xaddrs())

    # ------------------------------------------------------------ listeners
    async def _listen(self, dev):
        if dev.cfg.soap_closed:
            # Connections to the port are refused: nothing listens there.
            return
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, dev.cfg.iface.encode())
            sock.bind((dev.state.ip, dev.cfg.http_port))
            sock.listen(64)
            sock.setblocking(False)
            server = await asyncio.start_server(
                lambda r, w: self._client(dev, r, w), sock=sock, limit=MAX_HEAD)
        except OSError as e:
            sock.close()
            self.journal.write(event="onvif_error", device=dev.cfg.ip, error=str(e))
            return
        dev.servers.append(server)

    def _silence(self, dev):
        for s in dev.servers:
            s.close()
        dev.servers = []

    async def _client(self, dev, reader, writer):
        peer = writer.get_extra_info("peername")
        try:
            req = await read_request(reader)
            if req is not None and dev.online:
                writer.write(self._serve(dev, peer, req))
                await writer.drain()
        except (ValueError, asyncio.TimeoutError, asyncio.LimitOverrunError,
                asyncio.IncompleteReadError, ConnectionError) as e:
            self.journal.write(event="onvif_error", device=dev.cfg.ip, error=str(e)[:200])
        finally:
            writer.close()
        self._after(dev)

    # ------------------------------------------------------------- requests
    def _serve(self, dev, peer, req):
        record = dict(event="onvif", device=dev.cfg.ip, ip=dev.state.ip,
                      src=f"{peer[0]}:{peer[1]}", method=req.method, path=req.path,
                      content_type=req.header("Content-Type"),
                      soap_action=req.header("SOAPAction"))
        if req.path == UPLOAD_PATH:
            return self._upload(dev, req, record)
        if req.path not in (DEVICE_PATH, MEDIA_PATH):
            return self._done(record, http_reply(404), 404)
        if req.method != "POST":
            return self._done(record, http_reply(405), 405)
        media, action = soap.content_type_action(req.header("Content-Type"))
        version = "1.2" if media == "application/soap+xml" else "1.1"
        record.update(soap=version, action_param=action)
        if version == "1.2" and dev.cfg.soap == "1.1":
            return self._done(record, http_reply(500, soap.version_mismatch(),
                                                 soap.CONTENT_TYPE["1.1"]), 500, "VersionMismatch")
        if version == "1.2" and dev.cfg.soap == "1.1-empty":
            return self._done(record, http_reply(200), 200, "empty")
        if version == "1.2" and action is not None and dev.cfg.action_param == "refuse":
            return self._fault(dev, record, "1.2", Fault("ter:InvalidArgVal",
                                                         "action parameter not accepted"))
        if version == "1.2" and action is None and dev.cfg.action_param == "require":
            return self._fault(dev, record, "1.2", Fault("ter:InvalidArgVal",
                                                         "action parameter required"))
        try:
            sreq = soap.parse_request(req.body)
        except soap.BadRequest as e:
            if dev.cfg.auth in ("any", "digest") and req.header("Authorization") is None:
                # A client that sends its Digest probe without a body (curl) is asked
                # for credentials first, as a real device's web server does.
                return self._challenge(dev, record, version)
            return self._fault(dev, record, version, Fault("ter:InvalidArgVal", str(e)))
        version = sreq.version
        record.update(soap=version, op=sreq.operation)
        if action is not None and not action.endswith("/" + sreq.operation):
            return self._fault(dev, record, version, Fault("ter:InvalidArgVal",
                                                           "action does not match the body"))
        denied = None if sreq.operation in PRE_AUTH else self._authenticate(dev, req, sreq,
                                                                           record)
        if denied is not None:
            return denied
        dev.after = None
        try:
            body = dev.call(sreq.operation, sreq.op, sreq.op_ns)
        except Fault as f:
            return self._fault(dev, record, version, f)
        return self._done(record, http_reply(200, soap.envelope(version, body),
                                             soap.CONTENT_TYPE[version]), 200)

    def _authenticate(self, dev, req, sreq, record):
        """None when the request may go on, else the reply that refuses it."""
        mode = dev.cfg.auth
        tok = soap.username_token(sreq.header)
        dig = soap.digest_fields(req.header("Authorization"))
        record["auth"] = ("both" if tok and dig is not None else "usernametoken" if tok
                          else "digest" if dig is not None else "none")
        if mode == "none":
            return None
        if mode != "usernametoken" and dig is not None:
            record["digest_algorithm"] = dig.get("algorithm", "MD5")
            user, why = soap.check_digest(dig, dev.state.users, dev.cfg.realm, req.method,
                                          dev.nonces)
            if user is not None:
                record["user"] = user["username"]
                return None
            record["refused"] = why
            return self._challenge(dev, record, sreq.version)
        if mode != "digest" and tok:
            user, why = soap.check_username_token(tok, dev.state.users, dev.now(),
                                                  dev.cfg.token_window_s)
            if user is not None:
                record["user"] = user["username"]
                return None
            record["refused"] = why
            return self._fault(dev, record, sreq.version,
                               Fault("ter:NotAuthorized", "Sender not authorized"))
        if mode == "usernametoken":
            return self._fault(dev, record, sreq.version,
                               Fault("ter:NotAuthorized", "Sender not authorized"))
        return self._challenge(dev, record, sreq.version)

    def _challenge(self, dev, record, version):
        nonce = secrets.token_hex(16)
        dev.nonces = (dev.nonces + [nonce])[-NONCES_KEPT:]
        # The strongest first, as RFC 7616 asks.
        algs = sorted(dev.cfg.digest_algorithms, key=lambda a: a != "SHA-256")
        extra = [("WWW-Authenticate", f'Digest realm="{dev.cfg.realm}", qop="auth", '
                                      f'nonce="{nonce}", algorithm={a}') for a in algs]
        body = soap.fault(version, "Sender", "ter:NotAuthorized", "Sender not authorized")
        return self._done(record, http_reply(401, body, soap.CONTENT_TYPE[version], extra), 401,
                          "challenge")

    def _fault(self, dev, record, version, f):
        body = soap.fault(version, f.code, f.subcode, f.reason)
        return self._done(record, http_reply(f.status, body, soap.CONTENT_TYPE[version]),
                          f.status, f"{f.subcode}: {f.reason}")

    def _done(self, record, reply, status, fault=None):
        self.journal.write(**record, status=status, fault=fault)
        return reply

    def _upload(self, dev, req, record):
        if req.method != "POST" or not dev.upload_open:
            return self._done(record, http_reply(404), 404)
        dev.upload_open = False
        record.update(size=len(req.body))
        if time.monotonic() < dev.upload_ready_at:
            # Before UploadDelay has passed the device is not ready for the image.
            return self._done(record, http_reply(503, b"not ready for the image yet\n",
                                                 "text/plain"), 503, "early")
        if dev.cfg.upload_status != 200:
            words = {415: b"this image is not for this device\n",
                     500: b"the image could not be installed\n"}[dev.cfg.upload_status]
            return self._done(record, http_reply(dev.cfg.upload_status, words, "text/plain"),
                              dev.cfg.upload_status, "refused")
        version = dev.uploaded_version(req.body)
        dev.after = ("upgrade", version)
        return self._done(record, http_reply(200), 200)

    # ------------------------------------------------------ after the reply
    def _after(self, dev):
        todo, dev.after = dev.after, None
        if todo is None:
            return
        what, detail = todo
        if what == "readdress":
            self._spawn(self._readdress(dev, *detail))
        elif what == "reboot":
            self._spawn(self._reboot(dev, "reboot", dev.cfg.reboot_seconds))
        elif what == "factory":
            dev.factory_default(detail)
            self.journal.write(event="onvif_factory_default", device=dev.cfg.ip, kind=detail)
            self._spawn(self._reboot(dev, f"factory-{detail.lower()}", dev.cfg.reboot_seconds,
                                     new_ip=dev.state.ip))
        elif what == "upgrade":
            self._spawn(self._reboot(dev, "upgrade",
                                     dev.cfg.upgrade_seconds + dev.cfg.reboot_seconds,
                                     firmware=detail))

    def _move(self, dev, ip):
        old = dev.state.ip
        if ip != old:
            if not any(d is not dev and d.state.ip == old for d in self.devices):
                self.owner.drop(dev.cfg.iface, old)
            self.owner.claim(dev.cfg.iface, [ip])
            dev.state.ip = ip

    async def _readdress(self, dev, ip, prefix, dhcp):
        await asyncio.sleep(GOING_DOWN_S)
        self._silence(dev)
        dev.state.prefix, dev.state.dhcp = prefix, dhcp
        self._move(dev, ip)
        await self._listen(dev)
        self.journal.write(event="onvif_readdress", device=dev.cfg.ip, ip=ip, prefix=prefix,
                           dhcp=dhcp)

    async def _reboot(self, dev, kind, seconds, firmware=None, new_ip=None):
        await asyncio.sleep(GOING_DOWN_S)
        dev.online = False
        self._silence(dev)
        self.journal.write(event="onvif_reboot", device=dev.cfg.ip, phase="down", kind=kind,
                           ip=dev.state.ip)
        await asyncio.sleep(seconds)
        if dev.pending_ip is not None:
            ip, dev.state.prefix, dev.state.dhcp = dev.pending_ip
            dev.pending_ip = None
            new_ip = ip
        if new_ip is not None:
            self._move(dev, new_ip)
        if firmware is not None:
            dev.firmware = firmware
        dev.nonces = []
        dev.online = True
        await self._listen(dev)
        self.journal.write(event="onvif_reboot", device=dev.cfg.ip, phase="up", kind=kind,
                           ip=dev.state.ip, firmware=dev.firmware)

