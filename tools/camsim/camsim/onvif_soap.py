"""SOAP envelopes, faults and the two ways an ONVIF client authenticates.

Pure functions over bytes and texts: the service (onvif.py) owns sockets and
state. Elements are matched by local name, as clients use many prefixes.
"""

import base64
import binascii
import calendar
import hashlib
import re
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
ENVELOPE_NS = {"1.2": SOAP12, "1.1": SOAP11}
CONTENT_TYPE = {"1.2": "application/soap+xml; charset=utf-8", "1.1": "text/xml; charset=utf-8"}

NAMESPACES = {
    "tds": "http://www.onvif.org/ver10/device/wsdl",
    "trt": "http://www.onvif.org/ver10/media/wsdl",
    "tt": "http://www.onvif.org/ver10/schema",
    "ter": "http://www.onvif.org/ver10/error",
    "wsa": "http://schemas.xmlsoap.org/ws/2004/08/addressing",
    "d": "http://schemas.xmlsoap.org/ws/2005/04/discovery",
    "dn": "http://www.onvif.org/ver10/network/wsdl",
}

PASSWORD_DIGEST_SUFFIX = "#PasswordDigest"


def local(tag):
    return tag.rsplit("}", 1)[-1] if isinstance(tag, str) else ""


def namespace(tag):
    return tag[1:].split("}", 1)[0] if isinstance(tag, str) and tag.startswith("{") else ""


def child(elem, *names):
    """The first descendant path by local names, or None."""
    for name in names:
        if elem is None:
            return None
        elem = next((c for c in elem if local(c.tag) == name), None)
    return elem


def children(elem, name):
    return [] if elem is None else [c for c in elem if local(c.tag) == name]


def text_of(elem, *names, default=""):
    e = child(elem, *names) if names else elem
    return default if e is None or e.text is None else e.text.strip()


class SoapRequest:
    def __init__(self, version, header, operation, op_ns, op):
        self.version = version          # "1.2" or "1.1"
        self.header = header            # Header element or None
        self.operation = operation      # local name of the Body's first element
        self.op_ns = op_ns
        self.op = op                    # that element


class BadRequest(ValueError):
    pass


def parse_request(body):
    """SoapRequest of an envelope; BadRequest when it is none."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise BadRequest(f"not XML: {e}") from e
    if local(root.tag) != "Envelope":
        raise BadRequest("no Envelope")
    ns = namespace(root.tag)
    version = next((v for v, n in ENVELOPE_NS.items() if n == ns), None)
    if version is None:
        raise BadRequest(f"unknown envelope namespace {ns!r}")
    body_el = child(root, "Body")
    if body_el is None or len(body_el) == 0:
        raise BadRequest("empty Body")
    op = body_el[0]
    return SoapRequest(version, child(root, "Header"), local(op.tag), namespace(op.tag), op)


def envelope(version, body, header=""):
    decl = " ".join(f'xmlns:{p}="{u}"' for p, u in NAMESPACES.items())
    head = f"<s:Header>{header}</s:Header>" if header else ""
    return (f'<?xml version="1.0" encoding="UTF-8"?>'
            f'<s:Envelope xmlns:s="{ENVELOPE_NS[version]}" {decl}>'
            f"{head}<s:Body>{body}</s:Body></s:Envelope>").encode("utf-8")


def fault(version, code, subcode, reason):
    """Fault envelope. code: Sender or Receiver (1.2 names; 1.1 gets Client/Server)."""
    if version == "1.1":
        fc = {"Sender": "Client", "Receiver": "Server"}.get(code, code)
        body = (f"<s:Fault><faultcode>s:{fc}</faultcode>"
                f"<faultstring>{escape(reason)}</faultstring>"
                f"<detail><ter:Code>{escape(subcode)}</ter:Code></detail></s:Fault>")
    else:
        sub = f"<s:Subcode><s:Value>{escape(subcode)}</s:Value></s:Subcode>" if subcode else ""
        body = (f"<s:Fault><s:Code><s:Value>s:{code}</s:Value>{sub}</s:Code>"
                f'<s:Reason><s:Text xml:lang="en">{escape(reason)}</s:Text></s:Reason></s:Fault>')
    return envelope(version, body)


def version_mismatch():
    """What a SOAP 1.1 device answers to a 1.2 envelope."""
    return envelope("1.1", "<s:Fault><faultcode>s:VersionMismatch</faultcode>"
                           "<faultstring>SOAP 1.1 only</faultstring></s:Fault>")


def content_type_action(value):
    """(media type, the action= parameter or None) of a Content-Type header."""
    parts = [p.strip() for p in (value or "").split(";")]
    action = None
    for p in parts[1:]:
        name, sep, v = p.partition("=")
        if sep and name.strip().lower() == "action":
            action = v.strip().strip('"')
    return parts[0].lower(), action


# ------------------------------------------------------------- UsernameToken

def password_digest(nonce, created, password):
    """Base64(SHA-1(nonce bytes + Created + password)), the WS-Security digest."""
    return base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode())
                            .digest()).decode()


def parse_created(text):
    """Seconds since the epoch of an xsd:dateTime in UTC (Z, +00:00 or bare); None if bad."""
    m = re.fullmatch(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?(Z|[+-]00:?00)?",
                     text.strip())
    if not m:
        return None
    y, mo, d, h, mi, s = (int(x) for x in m.groups()[:6])
    try:
        return calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)) + float(m.group(7) or 0)
    except (ValueError, OverflowError):
        return None


def username_token(header):
    """Fields of the header's UsernameToken, or None without one."""
    tok = child(header, "Security", "UsernameToken")
    if tok is None:
        return None
    pw = child(tok, "Password")
    nonce = child(tok, "Nonce")
    return {"username": text_of(tok, "Username"),
            "password": text_of(pw),
            "type": "" if pw is None else pw.get("Type", ""),
            "nonce": text_of(nonce),
            "created": text_of(tok, "Created")}


def check_username_token(tok, users, device_now, window):
    """(user or None, reason). window: seconds Created may differ from device_now, or None."""
    user = next((u for u in users if u["username"] == tok["username"]), None)
    if user is None:
        return None, "unknown user"
    if tok["type"].endswith("#PasswordText"):
        ok = tok["password"] == user["password"]
    else:
        try:
            nonce = base64.b64decode(tok["nonce"], validate=True)
        except (binascii.Error, ValueError):
            return None, "bad nonce"
        ok = password_digest(nonce, tok["created"], user["password"]) == tok["password"]
    if not ok:
        return None, "wrong password"
    if window is not None:
        created = parse_created(tok["created"])
        if created is None:
            return None, "bad Created"
        if abs(created - device_now) > window:
            return None, "Created outside the device's window"
    return user, ""


def iso_utc(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


# ------------------------------------------------------------- HTTP Digest

DIGEST_FIELD = re.compile(r'([A-Za-z-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^\s,]*))')
HASHES = {"MD5": hashlib.md5, "SHA-256": hashlib.sha256}


def digest_fields(value):
    """Fields of an 'Authorization: Digest ...' header, or None for another scheme."""
    scheme, _, rest = (value or "").strip().partition(" ")
    if scheme.lower() != "digest":
        return None
    return {k.lower(): (q if q is not None and v == "" else v or q or "")
            for k, q, v in DIGEST_FIELD.findall(rest)}


def digest_response(alg, user, realm, password, method, uri, nonce, nc, cnonce, qop):
    h = lambda s: HASHES[alg](s.encode()).hexdigest()   # noqa: E731
    ha1 = h(f"{user}:{realm}:{password}")
    ha2 = h(f"{method}:{uri}")
    if qop:
        return h(f"{ha1}:{nonce}:{nc}:{cnonce}:{qop}:{ha2}")
    return h(f"{ha1}:{nonce}:{ha2}")


def check_digest(f, users, realm, method, nonces):
    """(user or None, reason) of Digest fields against the nonces this device issued."""
    alg = f.get("algorithm", "MD5").upper()
    if alg == "SHA256":
        alg = "SHA-256"
    if alg not in HASHES:
        return None, f"algorithm {alg}"
    if f.get("nonce") not in nonces or f.get("realm") != realm:
        return None, "stale nonce or other realm"
    user = next((u for u in users if u["username"] == f.get("username")), None)
    if user is None:
        return None, "unknown user"
    qop = f.get("qop", "")
    if qop not in ("", "auth"):
        return None, f"qop {qop}"
    want = digest_response(alg, user["username"], realm, user["password"], method,
                           f.get("uri", ""), f["nonce"], f.get("nc", ""), f.get("cnonce", ""),
                           qop)
    if want != f.get("response", "").lower():
        return None, "wrong response"
    return user, ""
