"""What a device reads from a firmware file it received: the version text.

Record files start with a 32-bit little-endian kind marker followed by
tagged records (16-bit tag). Header texts are stored scrambled: each byte
raised by its index and by TEXT_OFFSET. Anything else is an old-format file:
a "_FV_HEAD_:" marker, or a length-prefixed, zero-sum body holding
"\\0<up to 10 chars>-XXXX-hhhh[x]\\0".
"""

import re
import struct

KIND_STARTS = {0xF51614DE: 0, 0x8C3937BF: 1, 0xB80425A3: 2,
               0x27051956: 3, 0x30BCD8F4: 3, 0x76B539A9: 3}
SHORT_IMAGE_START = 0x76B539A9   # its image record has a 4-byte trailer, not 12
START_KIND0, START_KIND1 = 0xF51614DE, 0x8C3937BF

# Shared with the tool that builds firmware files for the lab.
TEXT_OFFSET = 0x35
HEADER_MARKER = 0x5A4E3446

TAG_VERSION = 1
TAG_IMAGE = 0
OLD_MARKER = b"_FV_HEAD_:"
OLD_VERSION = re.compile(rb"\x00([^\x00]{0,10}-[A-Za-z0-9]{4}-[0-9A-Fa-f]{4}[^\x00]?)(?=\x00)")


def unscramble(raw):
    return bytes((b - i - TEXT_OFFSET) & 0xFF for i, b in enumerate(raw))


def scramble(raw):
    return bytes((b + i + TEXT_OFFSET) & 0xFF for i, b in enumerate(raw))


def read_info(data):
    """{"kind": 0..3 or "old", "version": text or None, "marker": bool}."""
    start = struct.unpack_from("<I", data)[0] if len(data) >= 4 else None
    if start in KIND_STARTS:
        version, marker = _records(data, start)
        return {"kind": KIND_STARTS[start], "version": version, "marker": marker}
    return {"kind": "old", "version": _old_version(data), "marker": False}


def _records(data, start):
    i, n, version, marker = 4, len(data), None, False
    while i + 2 <= n:
        tag = struct.unpack_from("<H", data, i)[0]
        i += 2
        if tag == TAG_IMAGE:
            if i + 4 > n:
                break
            length = struct.unpack_from("<I", data, i)[0]
            i += 4 + length + (4 if start == SHORT_IMAGE_START else 12)
        elif tag in (0x8000, 0x8001, 0x8003, 0x8005):
            if i + 8 > n:
                break
            value = struct.unpack_from("<I", data, i + 4)[0]
            i += 8
            if ((tag == 0x8000 and value != START_KIND0) or (tag == 0x8001 and value != START_KIND1)
                    or (tag == 0x8003 and value != HEADER_MARKER)):
                break
            marker = marker or tag == 0x8003
        elif tag >= 0x8000:
            if i + 4 > n:
                break
            i += 4 + struct.unpack_from("<I", data, i)[0]
        else:
            if i + 2 > n:
                break
            length = struct.unpack_from("<H", data, i)[0]
            raw = data[i + 2:i + 2 + length]
            if len(raw) < length:
                break
            i += 2 + length
            if tag == TAG_VERSION and length < 32 and version is None:
                version = unscramble(raw).decode("latin-1")
    return version, marker


def _old_version(data):
    at = data.find(OLD_MARKER)
    if at >= 0:
        text = data[at + len(OLD_MARKER):at + len(OLD_MARKER) + 31]
        return text.split(b"\x00", 1)[0].decode("latin-1")
    if len(data) < 5 or data[0] != 0 or struct.unpack_from(">I", data)[0] + 5 != len(data):
        return None
    if sum(data) & 0xFF:
        return None
    m = OLD_VERSION.search(data, 3)
    return m.group(1).decode("latin-1") if m else None
