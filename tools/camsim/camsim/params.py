"""Parameter store of one device and the text forms of its CGI replies."""

import re

# Per segment: subnet mask and the lab router's address on it.
SEGMENT_NET = {"a": ("255.255.255.0", "192.168.0.1"), "b": ("255.255.0.0", "10.20.0.1")}

DEFAULT_FIRMWARE = "FD7131-ORNX-0100"
NAME_RE = re.compile(r"[A-Za-z0-9]+(_[A-Za-z0-9]+)*")


def factory_params(cfg, ip):
    """Factory values: built-in defaults, then the scenario's params (None removes)."""
    mask, router = SEGMENT_NET[cfg.segment]
    model = cfg.model.decode("utf-8", "replace")
    hostname = cfg.product.decode("utf-8", "replace") or f"cam-{cfg.mac_text[-6:]}"
    p = {
        # A non-empty API version marks the current firmware generation.
        "capability_api_httpversion": "0301a",
        "capability_naudioin": "1",
        "capability_network_wireless": "0",
        "capability_derivative_brand": "0",
        "system_hostname": hostname,
        "system_info_modelname": model,
        # model-brand-build: the PC takes the model text from the first two parts.
        "system_info_firmwareversion": DEFAULT_FIRMWARE,
        "system_info_serialnumber": cfg.mac_text,
        "system_date": "2024/01/01",
        "system_time": "00:00:00",
        "system_updateinterval": "0",
        "security_user_i0_name": cfg.user,
        "network_type": "lan",
        "network_resetip": "0",
        "network_ipaddress": ip,
        "network_subnet": mask,
        "network_router": router,
        "network_dns1": router,
        "network_dns2": "0.0.0.0",
        "network_pppoe_user": "",
        "network_pppoe_pass": "",
        "network_http_port": str(cfg.http_port),
        "network_ftp_port": str(cfg.ftp_port or 21),
        "network_rtsp_port": str(cfg.second_port or 554),
        "network_rtp_videoport": "5556",
        "network_rtp_audioport": "5558",
        "network_rtsp_s0_accessname": "live.sdp",
        "network_rtsp_s1_accessname": "live2.sdp",
        "mobile_accessname": "mobile.sdp",
        "upnpportforwarding_enable": "0",
        "video_resolution": "640x480",
        "system_viewmode": "0",
        "videoin_c0_s0_resolution": "640x480",
        "videoin_c0_s0_codectype": "mpeg4",
        "videoin_c0_s1_resolution": "320x240",
        "videoin_c0_s1_codectype": "mpeg4",
        "audioin_c0_s0_codectype": "aac4",
        "audioin_c0_s0_gamr_bitrate": "12200",
    }
    session = cfg.session
    family = session.get("ddns_family")
    if family and "system_info_firmwareversion" not in cfg.params:
        p["system_info_firmwareversion"] = FAMILY_FIRMWARE[family]
    p.update(ddns_params(family or ddns_family(p["system_info_firmwareversion"], True)))
    if cfg.generation == "legacy":
        p.update(LEGACY_VIDEO)
    if "wireless" in session:
        p.update(WIRELESS_DEFAULTS)
        p.update(session["wireless"])
    for name, value in cfg.params.items():
        if value is None:
            p.pop(name, None)
        else:
            p[name] = value
    return p


# A firmware version of each DDNS parameter family (its third character decides).
FAMILY_FIRMWARE = {"general": "FD3131-ORNX-0100", "z8": "FD6131-ORNX-0100",
                   "morrow": "FD7131-ORNX-0100"}


def ddns_family(version, httpapi):
    """The DDNS parameter family a firmware version text belongs to."""
    c = version[2:3]
    if c == "7" or version.startswith("QD"):
        return "morrow" if httpapi else "general"
    if c in ("2", "3"):
        return "general"
    if c in ("5", "6"):
        return "z8"
    return "morrow"   # no family: keep the current firmware's names


def ddns_params(family):
    p = {"ddns_enable": "0"}
    if family == "general":
        p.update({"ddns_provider": "5", "ddns_1_customenable": "0", "ddns_1_servername": "",
                  "ddns_1_hostname": "", "ddns_1_usernameemail": "", "ddns_1_passwordkey": "",
                  "ddns_hostname": "", "ddns_usernameemail": "", "ddns_passwordkey": ""})
    elif family == "z8":
        p.update({"ddns_provider": "5", "ddns_ornx_customserver": "0",
                  "ddns_ornx_tempcustomserver": "0", "ddns_ornx_servername": "",
                  "ddns_ornx_tempservername": "", "ddns_ornx_hostname": "",
                  "ddns_ornx_temphostnameonly": "", "ddns_ornx_domainname": "",
                  "ddns_ornx_tempdomainname": "", "ddns_ornx_email": "", "ddns_ornx_key": "",
                  "ddns_ornx_registerstatus": "0", "ddns_ornx_requestkeystatus": "0"})
    else:
        p["ddns_provider"] = "Haven77"
        p["ddns_CustomHaven77_servername"] = ""
        for provider in ("Haven77", "CustomHaven77", "Norix", "DyndnsDynamic", "DyndnsCustom"):
            for item in ("hostname", "usernameemail", "passwordkey"):
                p[f"ddns_{provider}_{item}"] = ""
    return p


# The General family writes these names and reads them back under ddns_1_.
LINKED = {"ddns_hostname": "ddns_1_hostname", "ddns_usernameemail": "ddns_1_usernameemail",
          "ddns_passwordkey": "ddns_1_passwordkey",
          # one resolution under two names: the main stream's
          "video_resolution": "videoin_c0_s0_resolution",
          "videoin_c0_s0_resolution": "video_resolution"}
# Older names for the PPPoE account, accepted by both generations.
ALIASES = {"network_pppoeuser": "network_pppoe_user", "network_pppoepass": "network_pppoe_pass"}

LEGACY_VIDEO = {"video_codectype": "0", "video_maxframe": "30", "video_bitrate": "512000",
                "video_quality": "3", "audio_type": "AAC", "audio_amrbitrate": "12200",
                "audio_transfermode": "0"}

WIRELESS_DEFAULTS = {
    "capability_network_wireless": "1",
    "capability_wireless_encrypt_wpa2": "1",
    "wireless_ssid": "default",
    "wireless_wlmode": "Infra",
    "wireless_channel": "6",
    "wireless_domain": "A",
    "wireless_encrypt": "0",
    "wireless_authmode": "open",
    "wireless_keylength": "64",
    "wireless_keyformat": "hex",
    "wireless_keyselect": "1",
    "wireless_key1": "",
    "wireless_key2": "",
    "wireless_key3": "",
    "wireless_key4": "",
    "wireless_presharedkey": "",
    "wireless_algorithm": "TKIP",
}

YES = ("1", "YES", "yes", "Yes", "TRUE", "true", "True")


def normalise_name(text):
    """Names may arrive with "." for "_" (the spaced form); None if not a name."""
    name = text.replace(".", "_")
    return name if NAME_RE.fullmatch(name) else None


def group_of(name):
    return name.split("_", 1)[0]


def select(params, wanted):
    """Names of params asked for: all when wanted is empty; each wanted entry
    is a name or a prefix ending at a "_" boundary (a group)."""
    names = list(params)
    if wanted:
        names = [n for n in names
                 if any(n == w or n.startswith(w + "_") for w in wanted)]
    # Grouped by first part, in order of first appearance: parameters added
    # by the scenario land with their group, as on a device.
    order = {}
    for n in params:
        order.setdefault(group_of(n), len(order))
    return sorted(names, key=lambda n: order[group_of(n)])


def render(params, names, style):
    """Reply body: one parameter per line in the device's grammar."""
    if style == "spaced":
        lines = [f"{n.replace('_', '.')} = {params[n]}\r\n" for n in names]
    else:
        lines = [f"{n}='{params[n]}'\r\n" for n in names]
    return "".join(lines).encode("utf-8")
