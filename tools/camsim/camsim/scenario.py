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
                      "long_challenge", "trickle_header")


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
    # device session: status pages, live tests, reboot and upgrade behaviours
    session: dict = field(default_factory=dict)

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
             "ftp_port"} | set(SESSION_KEYS)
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
        session=session_fields(d, where),
    )


def _legacy_fields(d, where):
    out = {"generation": _choice(d.get("generation", "httpapi"), ("httpapi", "legacy"), f"{where}: generation")}
    out["legacy_class"] = _choice(d.get("legacy_class", 6), (2, 3, 6, 7), f"{where}: legacy_class")
    out["legacy_access"] = _choice(d.get("legacy_access", "configfile"), ("configfile", "parafile", "ftp"),
                                   f"{where}: legacy_access")
    out["ftp_port"] = _bounded(d.get("ftp_port", 21), 0, 65535, f"{where}: ftp_port")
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


STATUS_PAGES = ("ddnsupdate", "upnppf", "net_conn_type", "pppoe")
DDNS_FAMILIES = ("general", "z8", "morrow")
SESSION_KEYS = ("status_pages", "pppoe_test", "pppoe_account", "pppoe_pending", "site_survey",
                "wlan_channels", "wireless", "wlconn", "ddns_family", "auth_refusals",
                "reboot_never_returns", "dhcp_address", "restore_address", "ftp_files", "upgrade")
WLCONN_KEYS = {"pending": int, "code": str, "detail": str, "auth": str, "keyindex": str,
               "text": str}
UPGRADE_KEYS = {"refuse_login": bool, "fail_after_bytes": int, "upload_rate": int, "never_returns": bool,
                "version": str, "back_when": str}


def _replies(value, what):
    """A scripted reply sequence: a non-empty list of texts (the last one repeats)."""
    if isinstance(value, str):
        value = [value]
    if not isinstance(value, list) or not value or not all(isinstance(x, str) for x in value):
        raise ScenarioError(f"{what} must be a text or a non-empty list of texts")
    return list(value)


def _object(value, keys, what):
    if not isinstance(value, dict):
        raise ScenarioError(f"{what} must be an object")
    for k, v in value.items():
        kind = keys.get(k)
        if kind is None:
            raise ScenarioError(f"{what}: unknown key {k!r}")
        if kind is int:
            _bounded(v, 0, 1 << 31, f"{what}: {k}")
        elif not isinstance(v, kind):
            raise ScenarioError(f"{what}: {k} must be {kind.__name__}")
    return dict(value)


def session_fields(d, where):
    """Session keys, checked; absent keys are left out (defaults live in session.py)."""
    out = {}
    if "status_pages" in d:
        pages = d["status_pages"]
        if not isinstance(pages, dict):
            raise ScenarioError(f"{where}: status_pages must be an object")
        out["status_pages"] = {}
        for name, value in pages.items():
            _choice(name, STATUS_PAGES, f"{where}: status page")
            out["status_pages"][name] = (None if value is None
                                         else _replies(value, f"{where}: status_pages.{name}"))
    if "pppoe_test" in d:
        out["pppoe_test"] = _replies(d["pppoe_test"], f"{where}: pppoe_test")
    if "pppoe_account" in d:
        acc = d["pppoe_account"]
        if (not isinstance(acc, dict) or set(acc) != {"user", "pass"}
                or not all(isinstance(v, str) for v in acc.values())):
            raise ScenarioError(f"{where}: pppoe_account must be {{\"user\": text, \"pass\": text}}")
        out["pppoe_account"] = dict(acc)
    if "pppoe_pending" in d:
        out["pppoe_pending"] = _bounded(d["pppoe_pending"], 0, 1000, f"{where}: pppoe_pending")
    for key in ("site_survey", "wlan_channels"):
        if key in d:
            v = d[key]
            if isinstance(v, list) and all(isinstance(x, str) for x in v):
                v = "\n".join(v) + "\n"
            if v is not None and not isinstance(v, str):
                raise ScenarioError(f"{where}: {key} must be a text, a list of lines or null")
            out[key] = v
    if "wireless" in d:
        w = d["wireless"]
        if w is True:
            w = {}
        if not isinstance(w, dict) or not all(
                isinstance(k, str) and k.startswith(("wireless_", "capability_")) and isinstance(v, str)
                for k, v in w.items()):
            raise ScenarioError(f"{where}: wireless must be true or an object of wireless_* texts")
        out["wireless"] = dict(w)
    if "wlconn" in d:
        wlconn = dict(d["wlconn"]) if isinstance(d["wlconn"], dict) else d["wlconn"]
        # The result may differ from one test to the next: a sequence over the tests started.
        sequences = {}
        if isinstance(wlconn, dict):
            for key in ("code", "detail"):
                if key in wlconn:
                    sequences[key] = _replies(wlconn.pop(key), f"{where}: wlconn.{key}")
        out["wlconn"] = {**_object(wlconn, WLCONN_KEYS, f"{where}: wlconn"), **sequences}
    if "ddns_family" in d:
        out["ddns_family"] = _choice(d["ddns_family"], DDNS_FAMILIES, f"{where}: ddns_family")
    if "auth_refusals" in d:
        out["auth_refusals"] = _bounded(d["auth_refusals"], 0, 1000, f"{where}: auth_refusals")
    if "reboot_never_returns" in d:
        if not isinstance(d["reboot_never_returns"], bool):
            raise ScenarioError(f"{where}: reboot_never_returns must be true or false")
        out["reboot_never_returns"] = d["reboot_never_returns"]
    for key in ("dhcp_address", "restore_address"):
        if key in d:
            out[key] = _ipv4(d[key], f"{where}: {key}")
    if "ftp_files" in d:
        files = d["ftp_files"]
        if not isinstance(files, dict) or not all(
                isinstance(k, str) and k and not k.startswith("/") and ".." not in k.split("/")
                and (v is None or isinstance(v, str)) for k, v in files.items()):
            raise ScenarioError(f"{where}: ftp_files must map relative paths to texts "
                                "(null or a trailing / for folders)")
        out["ftp_files"] = dict(files)
    if "upgrade" in d:
        out["upgrade"] = _object(d["upgrade"], UPGRADE_KEYS, f"{where}: upgrade")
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
