"""UDP discovery responder: every simulated device answers the PC's search.

Wire format: 5-byte header (type, uint32 LE transaction number) followed by
tag/length/value items. Integers are little-endian, the IPv4 address is in
network order.
"""

import ipaddress
import socket
import struct

from . import netif
from .scenario import SEGMENT_IFACES, mac_text

PORT = 10000
MSG_QUERY = 1
MSG_ANSWER = 2
MSG_ACK = 3

TAG_MODEL = 1
TAG_MAC = 2
TAG_IP = 3
TAG_CONTAINER = 4
TAG_EXTRA = 5

SUB_HTTP_PORT = 6
SUB_SECOND_PORT = 7
SUB_SHORT_TEXT = 8
SUB_PRODUCT = 9
SUB_FLAGS = 16
SUB_UNKNOWN = 0x63

MAX_ITEM = 255

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
SO_RXQ_OVFL = getattr(socket, "SO_RXQ_OVFL", 40)
SO_RCVBUFFORCE = getattr(socket, "SO_RCVBUFFORCE", 33)
SO_SNDBUFFORCE = getattr(socket, "SO_SNDBUFFORCE", 32)
SOCKBUF = 8 << 20   # hundreds of devices answer (and get acked) at once


def header(msg_type, txn):
    return struct.pack("<BI", msg_type, txn & 0xFFFFFFFF)


def item(tag, value):
    if len(value) > MAX_ITEM:
        raise ValueError(f"item {tag} longer than {MAX_ITEM} bytes")
    return bytes((tag, len(value))) + value


def encode_answer(txn, *, mac, ip, model, product=b"", http_port=80, second_port=0,
                  short_text=b"", flags=0, msg_type=MSG_ANSWER, tag5=None,
                  container=True, unknown_subtag=False):
    out = [header(msg_type, txn),
           item(TAG_MODEL, model),
           item(TAG_MAC, mac),
           item(TAG_IP, socket.inet_aton(ip))]
    if container:
        subs = [item(SUB_HTTP_PORT, struct.pack("<H", http_port)),
                item(SUB_SECOND_PORT, struct.pack("<H", second_port)),
                item(SUB_SHORT_TEXT, short_text),
                item(SUB_PRODUCT, product),
                item(SUB_FLAGS, struct.pack("<I", flags))]
        if unknown_subtag:
            subs.append(item(SUB_UNKNOWN, b"\x00\x00"))
        out.append(item(TAG_CONTAINER, b"".join(subs)))
    if tag5 is not None:
        out.append(item(TAG_EXTRA, struct.pack("<I", tag5)))
    return b"".join(out)


def parse_header(data):
    """(type, txn, mac or None); type/txn are None for runts."""
    if len(data) < 5:
        return None, None, None
    msg_type, txn = struct.unpack_from("<BI", data)
    mac = None
    if len(data) == 13 and data[5] == TAG_MAC and data[6] == 6:
        mac = data[7:13]
    return msg_type, txn, mac


def iter_items(data, start=5):
    """(tag, value) pairs; stops at the first item that overruns the data."""
    i = start
    while i + 2 <= len(data):
        tag, length = data[i], data[i + 1]
        if i + 2 + length > len(data):
            return
        yield tag, data[i + 2:i + 2 + length]
        i += 2 + length


class Device:
    """One simulated camera: decides whether and what to answer."""

    def __init__(self, cfg):
        self.cfg = cfg
        self.mis = cfg.misbehave
        self.sent = 0
        self.offline = False      # rebooting: silent like a device without power
        self.ip_override = None   # came back from a reboot at another address

    def answers_query(self, mac):
        if self.mis.get("silent") or self.offline:
            return False
        return mac is None or mac == self.cfg.mac or bool(self.mis.get("ignore_mac_filter"))

    @property
    def repeat(self):
        return self.mis.get("answers", 1)

    @property
    def delay(self):
        return self.mis.get("delay_ms", 0) / 1000.0

    def next_answer(self, txn):
        """(payload, ip in the answer); advances the ip_sequence."""
        ips = self.cfg.ips
        ip = self.ip_override or ips[min(self.sent, len(ips) - 1)]
        self.sent += 1
        if "raw_hex" in self.mis:
            raw = bytearray.fromhex(self.mis["raw_hex"])
            if self.mis.get("raw_txn") and len(raw) >= 5:
                raw[1:5] = struct.pack("<I", txn)
            return bytes(raw), ip
        payload = self._encode(txn, ip, self.cfg.model)
        want = self.mis.get("pad_to", 0)
        if len(payload) < want:
            # Oversize through the model text first (up to one item), then filler.
            grow = min(want - len(payload), MAX_ITEM - len(self.cfg.model))
            payload = self._encode(txn, ip, self.cfg.model + b"Z" * grow)
            payload += b"\x00" * max(0, want - len(payload))
        payload += b"\x00" * self.mis.get("trailing", 0)
        return payload, ip

    def _encode(self, txn, ip, model):
        c = self.cfg
        return encode_answer(
            txn, mac=c.mac, ip=ip, model=model, product=c.product,
            http_port=c.http_port, second_port=c.second_port,
            short_text=c.short_text, flags=c.flags, msg_type=c.msg_type,
            tag5=c.tag5, container=not self.mis.get("no_container"),
            unknown_subtag=bool(self.mis.get("unknown_subtag")))


class Segment:
    """Receives everything for port 10000 on one cam interface and sends from it."""

    def __init__(self, iface):
        self.iface = iface
        self.ifindex = netif.ifindex(iface)
        self.base = netif.base_address(iface)
        self.network = ipaddress.IPv4Interface(
            next(f"{a}/{p}" for a, p in netif.ipv4_addresses(iface) if a == self.base)).network
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, iface.encode())
            s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
            s.setsockopt(socket.SOL_SOCKET, SO_RXQ_OVFL, 1)
            s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, SOCKBUF)
            s.setsockopt(socket.SOL_SOCKET, SO_SNDBUFFORCE, SOCKBUF)
            # Bound to the device and to the wildcard address: gets the
            # segment's broadcasts and unicasts to every device address on it.
            s.bind(("0.0.0.0", PORT))
            s.setblocking(False)
        except OSError:
            s.close()
            raise
        self.sock = s
        self.drops = 0

    def is_broadcast(self, dst):
        return dst == "255.255.255.255" or dst == str(self.network.broadcast_address)

    def receive(self):
        """[(data, (src, sport), dst)] until the socket is drained."""
        out = []
        while True:
            try:
                data, anc, _flags, addr = self.sock.recvmsg(
                    65535, socket.CMSG_SPACE(12) + socket.CMSG_SPACE(4))
            except (BlockingIOError, InterruptedError):
                return out
            dst = None
            for level, kind, value in anc:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(value) >= 12:
                    dst = socket.inet_ntoa(value[8:12])
                elif level == socket.SOL_SOCKET and kind == SO_RXQ_OVFL and len(value) >= 4:
                    self.drops = struct.unpack("I", value[:4])[0]
            out.append((data, addr, dst))

    def send(self, payload, src_ip, dest):
        """Send from src_ip:10000 (a device address owned on this interface)."""
        pktinfo = struct.pack("@i4s4s", self.ifindex, socket.inet_aton(src_ip), b"\0" * 4)
        self.sock.sendmsg([payload], [(socket.IPPROTO_IP, IP_PKTINFO, pktinfo)], 0, dest)

    def close(self):
        self.sock.close()


class DiscoveryService:
    def __init__(self, configs, journal, loop):
        self.devices = [Device(c) for c in configs]
        self.journal = journal
        self.loop = loop
        self.segments = {}

    def addresses_by_iface(self):
        want = {}
        for d in self.devices:
            want.setdefault(d.cfg.iface, []).extend(d.cfg.addresses())
        return want

    def start(self):
        for iface in SEGMENT_IFACES.values():
            seg = Segment(iface)
            self.segments[iface] = seg
            self.loop.add_reader(seg.sock.fileno(), self._on_readable, seg)

    def stop(self):
        for seg in self.segments.values():
            self.loop.remove_reader(seg.sock.fileno())
            seg.close()
        self.segments.clear()

    def _on_readable(self, seg):
        for data, (src, sport), dst in seg.receive():
            self._handle(seg, data, src, sport, dst)

    def _handle(self, seg, data, src, sport, dst):
        msg_type, txn, mac = parse_header(data)
        record = dict(iface=seg.iface, src=src, sport=sport, len=len(data),
                      hex=data.hex(), type=msg_type, txn=txn,
                      mac=mac_text(mac) if mac is not None else None,
                      to_device=None if dst is None or seg.is_broadcast(dst) else dst,
                      dst=dst)
        if seg.drops:
            record["drops"] = seg.drops
        self.journal.write(**record)
        if msg_type != MSG_QUERY or len(data) not in (5, 13):
            return
        if len(data) == 13 and mac is None:
            return
        for dev in self.devices:
            if dev.cfg.iface != seg.iface or not dev.answers_query(mac):
                continue
            if dev.delay:
                # A timer, not a sleep: other devices keep answering meanwhile.
                self.loop.call_later(dev.delay, self._answer, seg, dev, txn, (src, sport))
            else:
                self._answer(seg, dev, txn, (src, sport))

    def _answer(self, seg, dev, txn, dest):
        if dev.offline:   # went down while a delayed answer was pending
            return
        for _ in range(dev.repeat):
            payload, ip = dev.next_answer(txn)
            src_ip = seg.base if ip == "0.0.0.0" else ip
            self._send(seg, dev, payload, src_ip, dest, ip)

    def _send(self, seg, dev, payload, src_ip, dest, ip, tries=0):
        try:
            seg.send(payload, src_ip, dest)
        except BlockingIOError:
            if tries < 500:
                self.loop.call_later(0.002, self._send, seg, dev, payload, src_ip, dest, ip,
                                     tries + 1)
                return
            self.journal.write(event="send_error", device=dev.cfg.mac_text, error="EAGAIN")
            return
        except OSError as e:
            self.journal.write(event="send_error", device=dev.cfg.mac_text, error=str(e))
            return
        self.journal.write(event="answer", device=dev.cfg.mac_text, iface=seg.iface,
                           ip=ip, src=src_ip, to=f"{dest[0]}:{dest[1]}", len=len(payload))
