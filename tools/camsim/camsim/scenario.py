"""Scenario file: which devices exist, where, and how they misbehave."""

import ipaddress
import json
import re
from dataclasses import dataclass, field

SEGMENT_IFACES = {"a": "cam-a", "b": "cam-b"}

MISBEHAVIOURS = {
    "silent": bool,
    "raw_hex": str,
    "raw_txn": bool,
    "trailing": int,
    "no_container": bool,
    "unknown_subtag": bool,
    "pad_to": int,
    "ignore_mac_filter": bool,
    "answers": int,
    "delay_ms": int,
}


AUTH_MODES = ("basic", "digest", "digest-noqop")
REPLY_STYLES = ("quoted", "spaced")
HTTP_MISBEHAVIOURS = ("huge_header", "not_http", "close_early", "never_answer",
                      "long_challenge")


class ScenarioError(ValueError):
    pass


def parse_mac(text):
    """Accept 00-02-D1-11-22-33, 00:02:d1:11:22:33 or 0002D1112233."""
    if not isinstance(text, str):
        raise ScenarioError(f"mac must be a string: {text!r}")
    t = text.strip()
    if re.fullmatch(r"[0-9A-Fa-f]{2}([-:][0-9A-Fa-f]{2}){5}", t):
        sep = t[2]
        if t.count(sep) != 5:
            raise ScenarioError(f"bad mac {text!r}")
        t = t.replace(sep, "")
    if not re.fullmatch(r"[0-9A-Fa-f]{12}", t):
        raise ScenarioError(f"bad mac {text!r}")
    return bytes.fromhex(t)


def mac_text(mac):
    """Journal form: 12 upper-case hex digits."""
    return mac.hex().upper()


def _ipv4(text, what):
    try:
        return str(ipaddress.IPv4Address(text))
    except (ipaddress.AddressValueError, TypeError) as e:
        raise ScenarioError(f"{what}: bad IPv4 address {text!r}") from e


def _bounded(value, lo, hi, what):
    if isinstance(value, bool) or not isinstance(value, int) or not lo <= value <= hi:
        raise ScenarioError(f"{what} must be an integer in {lo}..{hi}: {value!r}")
    return value


def _text(value, limit, what):
    if not isinstance(value, str):
        raise ScenarioError(f"{what} must be a string")
    raw = value.encode("utf-8")
    if len(raw) > limit:
        raise ScenarioError(f"{what} longer than {limit} bytes")
    return raw


@dataclass
class DeviceConfig:
    mac: bytes
    segment: str
    ips: list            # answer k uses ips[min(k, len-1)]
    model: bytes
    product: bytes = b""
    http_port: int = 80
    second_port: int = 0
    short_text: bytes = b""
    flags: int = 0
    msg_type: int = 2
    tag5: object = None
    misbehave: dict = field(default_factory=dict)
    # HTTP side
    auth: str = "basic"
    user: str = "root"
    password: str = ""
    realm: str = "Network Camera"
    params: dict = field(default_factory=dict)   # name -> text, or None to remove a default
    reply_style: str = "quoted"
    reboot_seconds: float = 3.0
    reboot_delay_ms: int = 500
    http_misbehave: tuple = ()
    # legacy generation: config.ini over HTTP pages and FTP
    generation: str = "httpapi"
    legacy_class: int = 6
    legacy_access: str = "configfile"
    ftp_port: int = 21

    @property
    def iface(self):
        return SEGMENT_IFACES[self.segment]

    @property
    def mac_text(self):
        return mac_text(self.mac)

    def addresses(self):
        """Addresses the simulator must own on the segment interface."""
        return [ip for ip in dict.fromkeys(self.ips) if ip != "0.0.0.0"]


def device_from_dict(d, index):
    where = f"device #{index}"
    if not isinstance(d, dict):
        raise ScenarioError(f"{where}: must be an object")
    known = {"mac", "ip", "ip_sequence", "segment", "model", "product", "http_port",
             "second_port", "short_text", "flags", "msg_type", "tag5", "misbehave",
             "auth", "user", "password", "realm", "params", "reply_style", "reboot_seconds",
             "reboot_delay_ms", "http_misbehave", "generation", "legacy_class", "legacy_access",
             "ftp_port"}
    extra = set(d) - known
    if extra:
        raise ScenarioError(f"{where}: unknown keys {sorted(extra)}")
    if "mac" not in d or "model" not in d:
        raise ScenarioError(f"{where}: mac and model are required")
    seg = d.get("segment", "a")
    if seg not in SEGMENT_IFACES:
        raise ScenarioError(f"{where}: segment must be one of {sorted(SEGMENT_IFACES)}")
    if "ip_sequence" in d:
        seq = d["ip_sequence"]
        if not isinstance(seq, list) or not seq:
            raise ScenarioError(f"{where}: ip_sequence must be a non-empty list")
        ips = [_ipv4(x, where) for x in seq]
    elif "ip" in d:
        ips = [_ipv4(d["ip"], where)]
    else:
        raise ScenarioError(f"{where}: ip or ip_sequence is required")

    mis = d.get("misbehave") or {}
    if not isinstance(mis, dict):
        raise ScenarioError(f"{where}: misbehave must be an object")
    for key, value in mis.items():
        kind = MISBEHAVIOURS.get(key)
        if kind is None:
            raise ScenarioError(f"{where}: unknown misbehaviour {key!r}")
        if kind is int:
            _bounded(value, 0, 65535, f"{where}: {key}")
        elif not isinstance(value, kind):
            raise ScenarioError(f"{where}: {key} must be {kind.__name__}")
    if "raw_hex" in mis:
        try:
            bytes.fromhex(mis["raw_hex"])
        except ValueError as e:
            raise ScenarioError(f"{where}: raw_hex is not hex") from e

    tag5 = d.get("tag5")
    if tag5 is not None:
        _bounded(tag5, 0, 0xFFFFFFFF, f"{where}: tag5")

    http = _http_fields(d, where)

    return DeviceConfig(
        mac=parse_mac(d["mac"]),
        segment=seg,
        ips=ips,
        model=_text(d["model"], 255, f"{where}: model"),
        product=_text(d.get("product", ""), 40, f"{where}: product"),
        http_port=_bounded(d.get("http_port", 80), 0, 65535, f"{where}: http_port"),
        second_port=_bounded(d.get("second_port", 0), 0, 65535, f"{where}: second_port"),
        short_text=_text(d.get("short_text", ""), 5, f"{where}: short_text"),
        flags=_bounded(d.get("flags", 0), 0, 0xFFFFFFFF, f"{where}: flags"),
        msg_type=_bounded(d.get("msg_type", 2), 0, 255, f"{where}: msg_type"),
        tag5=tag5,
        misbehave=dict(mis),
        **http,
        **_legacy_fields(d, where),
    )


def _legacy_fields(d, where):
    out = {"generation": _choice(d.get("generation", "httpapi"), ("httpapi", "legacy"), f"{where}: generation")}
    out["legacy_class"] = _choice(d.get("legacy_class", 6), (2, 3, 6, 7), f"{where}: legacy_class")
    out["legacy_access"] = _choice(d.get("legacy_access", "configfile"), ("configfile", "parafile", "ftp"),
                                   f"{where}: legacy_access")
    out["ftp_port"] = _bounded(d.get("ftp_port", 21), 1, 65535, f"{where}: ftp_port")
    return out


def _choice(value, choices, what):
    if value not in choices:
        raise ScenarioError(f"{what} must be one of {list(choices)}: {value!r}")
    return value


def _http_fields(d, where):
    out = {}
    out["auth"] = _choice(d.get("auth", "basic"), AUTH_MODES, f"{where}: auth")
    out["reply_style"] = _choice(d.get("reply_style", "quoted"), REPLY_STYLES,
                                 f"{where}: reply_style")
    for key, default, limit in (("user", "root", 64), ("password", "", 64),
                                ("realm", "Network Camera", 200)):
        value = d.get(key, default)
        _text(value, limit, f"{where}: {key}")
        if any(c in value for c in "\r\n\""):
            raise ScenarioError(f"{where}: {key} must not hold quotes or line ends")
        out[key] = value
    if not out["user"]:
        raise ScenarioError(f"{where}: user must not be empty")

    params = d.get("params", {})
    if not isinstance(params, dict):
        raise ScenarioError(f"{where}: params must be an object")
    for name, value in params.items():
        if not re.fullmatch(r"[A-Za-z0-9]+(_[A-Za-z0-9]+)*", name):
            raise ScenarioError(f"{where}: bad parameter name {name!r}")
        if value is not None and not isinstance(value, str):
            raise ScenarioError(f"{where}: parameter {name} must be a string or null")
        if value is not None and any(c in value for c in "\r\n"):
            raise ScenarioError(f"{where}: parameter {name} must not hold line ends")
    out["params"] = dict(params)

    secs = d.get("reboot_seconds", 3)
    if isinstance(secs, bool) or not isinstance(secs, (int, float)) or not 0 <= secs <= 3600:
        raise ScenarioError(f"{where}: reboot_seconds must be a number in 0..3600")
    out["reboot_seconds"] = float(secs)
    out["reboot_delay_ms"] = _bounded(d.get("reboot_delay_ms", 500), 0, 600000,
                                      f"{where}: reboot_delay_ms")

    mis = d.get("http_misbehave", [])
    if isinstance(mis, str):
        mis = [mis]
    if not isinstance(mis, list):
        raise ScenarioError(f"{where}: http_misbehave must be a name or a list of names")
    for m in mis:
        _choice(m, HTTP_MISBEHAVIOURS, f"{where}: http_misbehave")
    out["http_misbehave"] = tuple(mis)
    return out


def load_scenario(path):
    with open(path, encoding="utf-8") as f:
        try:
            doc = json.load(f)
        except json.JSONDecodeError as e:
            raise ScenarioError(f"{path}: {e}") from e
    devices = doc.get("devices") if isinstance(doc, dict) else None
    if not isinstance(devices, list):
        raise ScenarioError(f"{path}: expected {{\"devices\": [...]}}")
    return [device_from_dict(d, i) for i, d in enumerate(devices)]
