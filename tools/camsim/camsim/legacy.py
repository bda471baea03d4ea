"""Legacy-generation devices: the whole configuration in one config.ini.

A legacy device serves its configuration as /cgi-bin/admin/configfile.cgi,
or only inside /setup/parafile.html, or only over FTP (its FTP port then
shows on /setup/network.html). Every legacy device takes an uploaded
config.ini over FTP (ftp.py) and applies it; the old maintenance CGIs of its
class reboot, restore, set the password or the clock.
"""

from urllib.parse import parse_qsl

CLASSES = (2, 3, 6, 7)
ACCESS = ("configfile", "parafile", "ftp")

# (section, key) per class for the settings the simulator keeps in params.
_UPPER = {
    "system_hostname": ("SYSTEM", "host name"),
    "system_info_firmwareversion": ("SYSTEM", "software version"),
    "network_ipaddress": ("NETWORK", "host ip"),
    "network_subnet": ("NETWORK", "subnet mask"),
    "network_router": ("NETWORK", "gateway ip"),
    "network_dns1": ("NETWORK", "primary name server"),
    "network_dns2": ("NETWORK", "secondary name server"),
    "network_http_port": ("NETWORK", "http server port"),
    "network_resetip": ("NETWORK", "install enabled"),
    "ddns_enable": ("DDNS", "enable"),
    "ddns_hostname": ("DDNS", "hostname"),
    "upnp_enable": ("UPNP", "enable"),
    "wireless_ssid": ("WIRELESS", "SSID"),
}
_LOWER = {
    "system_hostname": ("system", "hostname"),
    "system_info_firmwareversion": ("system", "firmwareversion"),
    "system_updateinterval": ("system", "updateinterval"),
    "network_ipaddress": ("network", "ipaddress"),
    "network_subnet": ("network", "subnet"),
    "network_router": ("network", "router"),
    "network_dns1": ("network", "dns1"),
    "network_dns2": ("network", "dns2"),
    "network_http_port": ("network", "httpport"),
    "network_resetip": ("network", "resetip"),
    "network_pppoe_user": ("network", "pppoeuser"),
    "network_pppoe_pass": ("network", "pppoepass"),
    "network_rtp_videoport": ("network", "videoport"),
    "ddns_enable": ("ddns", "enable"),
    "ddns_hostname": ("ddns", "hostname"),
    "upnp_enable": ("upnp", "enable"),
    "wireless_ssid": ("wireless", "ssid"),
    "mobile_accessname": ("mobile", "accessname"),
}


def keymap(cls):
    m = dict(_UPPER if cls in (2, 3) else _LOWER)
    if cls == 3:
        m["network_rtp_videoport"] = ("NETWORK", "video channel port")
    if cls == 6:
        m["network_type"] = ("network", "networktype")
    if cls == 7:
        m["network_type"] = ("network", "type")
    return m


def password_place(cls):
    return ("SYSTEM", "user password") if cls in (2, 3) else ("security", "userpass")


def ftp_place(cls):
    return {2: ("NETWORK", "local ftp port"), 3: ("NETWORK", "ftp port")}.get(cls, ("network", "localftpport"))


def ntp_place(cls):
    return ("NETWORK", "ntp enabled") if cls in (2, 3) else ("system", "updateinterval")


def parse_ini(text):
    """{section: {key: value or {index: value}}}; names as written."""
    conf, section, key = {}, None, None
    lines = text.replace("\r\n", "\n").split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if key is not None and not line.startswith("("):
            conf[section][key] = line
            key = None
        elif line.startswith("[") and line.endswith("]") and len(line) > 2:
            section = line[1:-1]
            conf.setdefault(section, {})
        elif line.startswith("<") and line.endswith(">") and section is not None:
            key = line[1:-1]
            conf[section].setdefault(key, "")
        elif line.startswith("(") and ")" in line and section is not None:
            k = key or _last_key(conf[section])
            n = line[1:line.index(")")]
            if k is not None and n.isdigit():
                if not isinstance(conf[section][k], dict):
                    conf[section][k] = {}
                conf[section][k][int(n)] = line[line.index(")") + 1:]
            key = None
        i += 1
    return conf


def _last_key(sec):
    return next(reversed(sec)) if sec else None


def render_ini(conf):
    out = []
    for section, keys in conf.items():
        out.append(f"[{section}]")
        for key, value in keys.items():
            out.append(f"<{key}>")
            if isinstance(value, dict):
                out += [f"({n}){v}" for n, v in sorted(value.items())]
            else:
                out.append(value)
        out.append("")
    return "\r\n".join(out) + "\r\n"


def lookup(conf, section, key):
    for s, keys in conf.items():
        if s.lower() == section.lower():
            for k, v in keys.items():
                if k.lower() == key.lower():
                    return v
    return None


class LegacyState:
    """The configuration of one legacy device over its HttpDevice."""

    def __init__(self, dev, cfg):
        self.dev, self.cls, self.access = dev, cfg.legacy_class, cfg.legacy_access
        self.ftp_port = cfg.ftp_port
        if "system_info_firmwareversion" not in cfg.params:
            version = f"{self.model}-LEG-1.00"
            dev.factory["system_info_firmwareversion"] = version
            dev.params["system_info_firmwareversion"] = version

    @property
    def model(self):
        return self.dev.cfg.model.decode("latin-1")

    def config(self):
        """config.ini text from the device's current state."""
        p = self.dev.params
        conf = {}
        for name, (section, key) in keymap(self.cls).items():
            conf.setdefault(section, {})[key] = p.get(name, "")
        s, k = password_place(self.cls)
        conf.setdefault(s, {})[k] = {0: self.dev.password}
        s, k = ftp_place(self.cls)
        conf.setdefault(s, {})[k] = str(self.ftp_port)
        if self.cls in (2, 3):
            # The upper-case classes keep the time mode as a yes/no entry.
            s, k = ntp_place(self.cls)
            conf.setdefault(s, {})[k] = "NO" if p.get("system_updateinterval", "0") == "0" else "YES"
        return render_ini(conf)

    def apply(self, text):
        """An uploaded config.ini: the values the simulator keeps change."""
        conf = parse_ini(text)
        changed = {}
        for name, (section, key) in keymap(self.cls).items():
            v = lookup(conf, section, key)
            if isinstance(v, str) and name != "system_info_firmwareversion" and self.dev.params.get(name, "") != v:
                self.dev.params[name] = v
                changed[name] = v
        if self.cls in (2, 3):
            ntp = lookup(conf, *ntp_place(self.cls))
            if isinstance(ntp, str) and ntp.lower() in ("yes", "no"):
                interval = "3600" if ntp.lower() == "yes" else "0"
                if self.dev.params.get("system_updateinterval", "0") != interval:
                    self.dev.params["system_updateinterval"] = interval
                    changed["system_updateinterval"] = interval
        pw = lookup(conf, *password_place(self.cls))
        if isinstance(pw, dict) and 0 in pw and pw[0] != self.dev.password:
            self.dev.password = pw[0]
            changed["password"] = "(changed)"
        return changed

    # ------------------------------------------------------------- pages

    def page(self, path, method, query, body):
        """(status, body bytes, reboot kind or None), or None when not a legacy page."""
        q = dict(parse_qsl(query or "", keep_blank_values=True))
        if method == "POST":
            q.update(parse_qsl(body or "", keep_blank_values=True))
        if path == "/cgi-bin/admin/configfile.cgi" and self.access == "configfile":
            return 200, self.config().encode(), None
        if path == "/setup/parafile.html" and self.access == "parafile":
            html = ("<html><body><form><textarea name=\"config\" rows=\"30\" readonly>"
                    + self.config() + "</textarea></form></body></html>")
            return 200, html.encode(), None
        if path == "/setup/network.html":
            return 200, f'<html><input type=text name="ftpp" value="{self.ftp_port}"></html>'.encode(), None
        if path == "/cgi-bin/sysinfo.cgi":
            return 200, f"Model={self.model}\r\nHostName={self.dev.params.get('system_hostname', '')}\r\n".encode(), None
        kind = {7: 1, 6: 2, 3: 3, 2: 4}[self.cls]
        if kind in (1, 2) and path == "/cgi-bin/admin/setparam.cgi":
            reboot = None
            for name, value in q.items():
                if name == "system_reset" and value != "0":
                    reboot = reboot or "reset"
                elif name == "system_restore" and value != "0":
                    reboot = "restore"
                elif name == "security.userpass.0":
                    self.dev.password = value
                elif name in ("system_date", "system_time"):
                    if value != "keep":
                        self.dev.params[name] = value
                else:
                    self.dev.store(name, value)
            return 200, b"OK\r\n", reboot
        if kind == 3 and path in ("/setup/reset.cgi", "/setup/restore.cgi"):
            return 200, b"OK\r\n", "reset" if "reset" in path else "restore"
        if kind == 3 and path == "/setup/security.cgi" and "rootpass" in q:
            self.dev.password = q["rootpass"]
            return 200, b"OK\r\n", None
        if kind == 4 and path == "/cgi-bin/reset.cgi":
            return 200, b"OK\r\n", "reset"
        if kind == 4 and path == "/cgi-bin/factory.cgi" and q.get("restart") == "go":
            return 200, b"OK\r\n", "restore"
        if kind in (3, 4) and path == "/setup/system.cgi" and method == "POST":
            method_ = q.get("method")
            if method_ == "manu":
                self.dev.params["system_date"] = q.get("date", "")
                self.dev.params["system_time"] = q.get("time", "")
            self.dev.params["system_updateinterval"] = "3600" if method_ == "auto" else "0"
            return 200, b"OK\r\n", None
        return 404, b"", None
