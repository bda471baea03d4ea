"""Scenario entries of ONVIF devices (the scenario's "onvif_devices" list)."""

import uuid
from dataclasses import dataclass, field

from .scenario import SEGMENT_IFACES, ScenarioError, _bounded, _choice, _ipv4, _text

AUTH_MODES = ("any", "usernametoken", "digest", "none")
SOAP_MODES = ("both", "1.1", "1.1-empty")
ACTION_MODES = ("any", "refuse", "require")
XADDRS_MODES = ("right", "wrong_host", "link_local_first")
DIGEST_ALGORITHMS = ("MD5", "SHA-256")
USER_LEVELS = ("Administrator", "Operator", "User")
FACTORY_MODES = ("soft", "both")
# What the firmware POST is answered with: 200 installs, 415 and 500 refuse.
UPLOAD_STATUSES = (200, 415, 500)

DEVICE_PATH = "/onvif/device_service"
MEDIA_PATH = "/onvif/media_service"
UPLOAD_PATH = "/onvif/firmware"

# A host that is nobody in the lab (TEST-NET-1): XAddrs that lie about it.
WRONG_HOST = "192.0.2.77"


@dataclass
class OnvifConfig:
    ip: str
    segment: str
    manufacturer: str = "Lumenza"
    model: str = "LZ-100"
    firmware: str = "1.0.0"
    serial: str = ""
    hardware: str = ""
    mac: str = ""
    name: str = ""
    http_port: int = 80
    rtsp_port: int = 554
    users: list = field(default_factory=list)   # [{"username", "password", "level"}]
    auth: str = "any"
    digest_algorithms: tuple = ("MD5",)
    realm: str = "ONVIF"
    clock_offset_s: float = 0.0
    token_window_s: object = None                # None: Created is not checked
    soap: str = "both"
    action_param: str = "any"
    xaddrs: str = "right"
    probe_delay_ms: int = 0
    get_services: bool = True
    network_reboot: bool = False
    reboot_seconds: float = 2.0
    upgrade_seconds: float = 2.0
    upgrade_version: str = ""
    upload_status: int = 200
    upload_delay_s: int = 0
    stream_credentials: bool = False
    factory_default: str = "both"
    hostname: str = ""
    types: str = "dn:NetworkVideoTransmitter tds:Device"
    answer_every_probe: bool = False
    endpoint: str = ""
    unsupported: tuple = ()                      # operations answered ter:ActionNotSupported
    dhcp_address: str = ""                       # the address DHCP gives; "" keeps the one it has
    soap_closed: bool = False                    # answers WS-Discovery, nothing listens on http_port

    @property
    def iface(self):
        return SEGMENT_IFACES[self.segment]


def _flag(d, key, default, where):
    value = d.get(key, default)
    if not isinstance(value, bool):
        raise ScenarioError(f"{where}: {key} must be true or false")
    return value


def _seconds(d, key, default, where, allow_none=False):
    value = d.get(key, default)
    if value is None and allow_none:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)) or abs(value) > 10 ** 8:
        raise ScenarioError(f"{where}: {key} must be a number of seconds")
    return float(value)


def _plain(d, key, default, where, limit=200):
    value = d.get(key, default)
    _text(value, limit, f"{where}: {key}")
    if any(c in value for c in "\r\n\"<>&"):
        raise ScenarioError(f"{where}: {key} must not hold quotes, markup or line ends")
    return value


def _users(d, where):
    if "users" in d:
        users = d["users"]
        if not isinstance(users, list) or not users:
            raise ScenarioError(f"{where}: users must be a non-empty list")
    else:
        users = [{"username": d.get("user", "admin"), "password": d.get("password", ""),
                  "level": "Administrator"}]
    out = []
    for u in users:
        if not isinstance(u, dict) or set(u) - {"username", "password", "level"}:
            raise ScenarioError(f"{where}: a user is {{username, password, level}}")
        out.append({"username": _plain(u, "username", "", where, 64),
                    "password": _plain(u, "password", "", where, 64),
                    "level": _choice(u.get("level", "Administrator"), USER_LEVELS,
                                     f"{where}: level")})
        if not out[-1]["username"]:
            raise ScenarioError(f"{where}: a user name must not be empty")
    return out


def _operations(d, where):
    ops = d.get("unsupported", [])
    if not isinstance(ops, list) or not all(isinstance(o, str) and o.isalnum() for o in ops):
        raise ScenarioError(f"{where}: unsupported must be a list of operation names")
    return tuple(ops)


KNOWN = {"ip", "segment", "manufacturer", "model", "firmware", "serial", "hardware", "mac",
         "name", "http_port", "rtsp_port", "user", "password", "users", "auth",
         "digest_algorithms", "realm", "clock_offset_s", "token_window_s", "soap",
         "action_param", "xaddrs", "probe_delay_ms", "get_services", "network_reboot",
         "reboot_seconds", "upgrade_seconds", "upgrade_version", "upload_status",
         "upload_delay_s", "stream_credentials", "factory_default", "hostname", "types",
         "answer_every_probe", "endpoint", "unsupported", "dhcp_address", "soap_closed"}


def onvif_from_dict(d, index):
    where = f"onvif device #{index}"
    if not isinstance(d, dict):
        raise ScenarioError(f"{where}: must be an object")
    extra = set(d) - KNOWN
    if extra:
        raise ScenarioError(f"{where}: unknown keys {sorted(extra)}")
    if "ip" not in d:
        raise ScenarioError(f"{where}: ip is required")
    ip = _ipv4(d["ip"], where)
    seg = _choice(d.get("segment", "a"), tuple(SEGMENT_IFACES), f"{where}: segment")
    algs = d.get("digest_algorithms", ["MD5"])
    if not isinstance(algs, list) or not algs:
        raise ScenarioError(f"{where}: digest_algorithms must be a non-empty list")
    for a in algs:
        _choice(a, DIGEST_ALGORITHMS, f"{where}: digest_algorithms")
    last = ip.split(".")[-1]
    cfg = OnvifConfig(
        ip=ip, segment=seg,
        manufacturer=_plain(d, "manufacturer", "Lumenza", where),
        model=_plain(d, "model", "LZ-100", where),
        firmware=_plain(d, "firmware", "1.0.0", where),
        serial=_plain(d, "serial", f"SN{int(ipv4_int(ip)):010d}", where),
        hardware=_plain(d, "hardware", d.get("model", "LZ-100"), where),
        mac=_plain(d, "mac", "02:4c:5a:00:%02x:%02x" % (seg == "b", int(last)), where),
        # Cameras name their maker in the name scope (clients show it as such).
        name=_plain(d, "name", d.get("manufacturer", "Lumenza"), where),
        http_port=_bounded(d.get("http_port", 80), 1, 65535, f"{where}: http_port"),
        rtsp_port=_bounded(d.get("rtsp_port", 554), 1, 65535, f"{where}: rtsp_port"),
        users=_users(d, where),
        auth=_choice(d.get("auth", "any"), AUTH_MODES, f"{where}: auth"),
        digest_algorithms=tuple(algs),
        realm=_plain(d, "realm", "ONVIF", where),
        clock_offset_s=_seconds(d, "clock_offset_s", 0, where),
        token_window_s=_seconds(d, "token_window_s", None, where, allow_none=True),
        soap=_choice(d.get("soap", "both"), SOAP_MODES, f"{where}: soap"),
        action_param=_choice(d.get("action_param", "any"), ACTION_MODES,
                             f"{where}: action_param"),
        xaddrs=_choice(d.get("xaddrs", "right"), XADDRS_MODES, f"{where}: xaddrs"),
        probe_delay_ms=_bounded(d.get("probe_delay_ms", 0), 0, 10000, f"{where}: probe_delay_ms"),
        get_services=_flag(d, "get_services", True, where),
        network_reboot=_flag(d, "network_reboot", False, where),
        reboot_seconds=_seconds(d, "reboot_seconds", 2, where),
        upgrade_seconds=_seconds(d, "upgrade_seconds", 2, where),
        upgrade_version=_plain(d, "upgrade_version", "", where),
        upload_status=_choice(d.get("upload_status", 200), UPLOAD_STATUSES,
                              f"{where}: upload_status"),
        upload_delay_s=_bounded(d.get("upload_delay_s", 0), 0, 60, f"{where}: upload_delay_s"),
        stream_credentials=_flag(d, "stream_credentials", False, where),
        factory_default=_choice(d.get("factory_default", "both"), FACTORY_MODES,
                                f"{where}: factory_default"),
        hostname=_plain(d, "hostname", f"onvif-{last}", where, 63),
        types=_plain(d, "types", "dn:NetworkVideoTransmitter tds:Device", where),
        answer_every_probe=_flag(d, "answer_every_probe", False, where),
        endpoint=_plain(d, "endpoint", "", where),
        unsupported=_operations(d, where),
        dhcp_address=_ipv4(d["dhcp_address"], f"{where}: dhcp_address") if "dhcp_address" in d else "",
        soap_closed=_flag(d, "soap_closed", False, where),
    )
    if not cfg.endpoint:
        # Stable across runs: tests may compare endpoint references.
        cfg.endpoint = "urn:uuid:" + str(uuid.uuid5(uuid.NAMESPACE_URL, f"camsim-onvif/{ip}"))
    return cfg


def ipv4_int(ip):
    a, b, c, d = (int(x) for x in ip.split("."))
    return (a << 24) | (b << 16) | (c << 8) | d


def load_onvif(doc):
    """The ONVIF devices of a parsed scenario document (none when it has no list)."""
    devices = doc.get("onvif_devices", []) if isinstance(doc, dict) else []
    if not isinstance(devices, list):
        raise ScenarioError("onvif_devices must be a list")
    out = [onvif_from_dict(d, i) for i, d in enumerate(devices)]
    seen = set()
    for c in out:
        if (c.ip, c.http_port) in seen:
            raise ScenarioError(f"two ONVIF devices at {c.ip}:{c.http_port}")
        seen.add((c.ip, c.http_port))
    return out
