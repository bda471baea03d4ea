"""State and operations of one simulated ONVIF device (Device Management, Media).

Each operation takes the request's element and returns the response body's
XML text, or raises Fault. What must happen after the reply is sent (a reboot,
a new address) is left in `after` for the service to carry out.
"""

import calendar
import ipaddress
import time
from urllib.parse import quote
from xml.sax.saxutils import escape

from .onvif_config import DEVICE_PATH, MEDIA_PATH, UPLOAD_PATH, WRONG_HOST
from .onvif_soap import NAMESPACES, child, children, text_of

GATEWAY = {"a": "192.168.0.1", "b": "10.20.0.1"}
PREFIX = {"a": 24, "b": 16}
PROFILES = (("Profile_1", "MainStream", 1920, 1080, 4096, "stream1"),
            ("Profile_2", "SubStream", 640, 360, 512, "stream2"))
IFACE_TOKEN = "eth0"
# Operations every client may call before it has credentials.
PRE_AUTH = {"GetSystemDateAndTime", "GetHostname", "GetServices", "GetServiceCapabilities", "GetCapabilities",
            "GetWsdlUrl", "GetEndpointReference"}


class Fault(Exception):
    def __init__(self, subcode, reason, code="Sender", status=400):
        super().__init__(reason)
        self.code = code
        self.subcode = subcode
        self.reason = reason
        self.status = status


def not_supported(what):
    return Fault("ter:ActionNotSupported", f"{what} is not supported", "Receiver", 500)


def invalid(reason):
    return Fault("ter:InvalidArgVal", reason)


def _bool(text):
    return text.strip().lower() in ("true", "1")


def _ipv4(text, what):
    try:
        return str(ipaddress.IPv4Address(text.strip()))
    except ValueError as e:
        raise invalid(f"{what}: not an IPv4 address") from e


def _xml_bool(value):
    return "true" if value else "false"


def _datetime_xml(seconds, tag):
    t = time.gmtime(seconds)
    return (f"<tt:{tag}><tt:Time><tt:Hour>{t.tm_hour}</tt:Hour><tt:Minute>{t.tm_min}</tt:Minute>"
            f"<tt:Second>{t.tm_sec}</tt:Second></tt:Time><tt:Date><tt:Year>{t.tm_year}</tt:Year>"
            f"<tt:Month>{t.tm_mon}</tt:Month><tt:Day>{t.tm_mday}</tt:Day></tt:Date></tt:{tag}>")


class State:
    """What a factory default restores: the settings as the scenario gives them."""

    def __init__(self, cfg):
        self.hostname = cfg.hostname
        self.ip = cfg.ip
        self.prefix = PREFIX[cfg.segment]
        self.dhcp = False
        self.gateway = [GATEWAY[cfg.segment]]
        self.dns_from_dhcp = False
        self.dns = [GATEWAY[cfg.segment]]
        self.search_domains = []
        self.ntp_from_dhcp = False
        self.ntp = ["pool.ntp.org"]
        self.time_type = "Manual"
        self.tz = "UTC0"
        self.dst = False
        self.clock_offset = cfg.clock_offset_s
        self.users = [dict(u) for u in cfg.users]


class OnvifDevice:
    def __init__(self, cfg):
        self.cfg = cfg
        self.firmware = cfg.firmware
        self.state = State(cfg)
        self.pending_ip = None        # (ip, prefix, dhcp) waiting for a reboot
        self.upload_open = False      # StartFirmwareUpgrade gave the upload URI
        self.upload_ready_at = 0.0    # monotonic time the UploadDelay ends
        self.online = True
        self.servers = []
        self.nonces = []              # Digest nonces issued, newest last
        self.after = None             # (what, detail) to do once the reply is out
        self.probe_answers = 0

    # ------------------------------------------------------------ addresses
    def now(self):
        return time.time() + self.state.clock_offset

    def base_url(self, host=None):
        host = host or self.state.ip
        port = "" if self.cfg.http_port == 80 else f":{self.cfg.http_port}"
        return f"http://{host}{port}"

    def xaddr(self, path=DEVICE_PATH):
        return self.base_url() + path

    def discovery_xaddrs(self):
        right = self.xaddr()
        if self.cfg.xaddrs == "wrong_host":
            return self.base_url(WRONG_HOST) + DEVICE_PATH
        if self.cfg.xaddrs == "link_local_first":
            mac = [int(x, 16) for x in self.cfg.mac.split(":")]
            eui = (f"fe80::{(mac[0] ^ 2) << 8 | mac[1]:x}:{mac[2]:x}ff:fe{mac[3]:02x}:"
                   f"{mac[4] << 8 | mac[5]:x}")
            return f"{self.base_url('[' + eui + ']')}{DEVICE_PATH} {right}"
        return right

    def scopes(self):
        c = self.cfg
        return ["onvif://www.onvif.org/type/video_encoder",
                "onvif://www.onvif.org/Profile/Streaming",
                f"onvif://www.onvif.org/name/{quote(c.name)}",
                f"onvif://www.onvif.org/hardware/{quote(c.hardware)}",
                "onvif://www.onvif.org/location/lab"]

    # ------------------------------------------------------------ dispatch
    def call(self, operation, op, ns):
        """Response body text of one operation; Fault when it fails."""
        service = "media" if ns == NAMESPACES["trt"] else "device"
        handler = getattr(self, f"{service}_{operation}", None)
        if handler is None or operation in self.cfg.unsupported:
            raise not_supported(operation)
        return handler(op)

    def _response(self, prefix, operation, inner=""):
        return f"<{prefix}:{operation}Response>{inner}</{prefix}:{operation}Response>"

    # --------------------------------------------------------- device: read
    def device_GetSystemDateAndTime(self, op):
        s = self.state
        now = self.now()
        inner = (f"<tds:SystemDateAndTime><tt:DateTimeType>{s.time_type}</tt:DateTimeType>"
                 f"<tt:DaylightSavings>{_xml_bool(s.dst)}</tt:DaylightSavings>"
                 f"<tt:TimeZone><tt:TZ>{escape(s.tz)}</tt:TZ></tt:TimeZone>"
                 f"{_datetime_xml(now, 'UTCDateTime')}{_datetime_xml(now, 'LocalDateTime')}"
                 f"</tds:SystemDateAndTime>")
        return self._response("tds", "GetSystemDateAndTime", inner)

    def device_GetDeviceInformation(self, op):
        c = self.cfg
        inner = "".join(f"<tds:{k}>{escape(v)}</tds:{k}>" for k, v in (
            ("Manufacturer", c.manufacturer), ("Model", c.model),
            ("FirmwareVersion", self.firmware), ("SerialNumber", c.serial),
            ("HardwareId", c.hardware)))
        return self._response("tds", "GetDeviceInformation", inner)

    def device_GetServices(self, op):
        if not self.cfg.get_services:
            raise not_supported("GetServices")
        inner = ""
        for ns, path in ((NAMESPACES["tds"], DEVICE_PATH), (NAMESPACES["trt"], MEDIA_PATH)):
            inner += (f"<tds:Service><tds:Namespace>{ns}</tds:Namespace>"
                      f"<tds:XAddr>{self.xaddr(path)}</tds:XAddr><tds:Version>"
                      f"<tt:Major>2</tt:Major><tt:Minor>5</tt:Minor></tds:Version></tds:Service>")
        return self._response("tds", "GetServices", inner)

    def device_GetServiceCapabilities(self, op):
        return self._response("tds", "GetServiceCapabilities", (
            '<tds:Capabilities><tds:Network IPFilter="false" ZeroConfiguration="false" '
            'IPVersion6="false" DynDNS="false" NTP="1"/><tds:Security UsernameToken="true" '
            'HttpDigest="true"/><tds:System DiscoveryResolve="false" DiscoveryBye="false" '
            'RemoteDiscovery="false" SystemBackup="false" SystemLogging="false" '
            'FirmwareUpgrade="true" HttpFirmwareUpgrade="true"/></tds:Capabilities>'))

    def device_GetCapabilities(self, op):
        inner = (f"<tds:Capabilities><tt:Device><tt:XAddr>{self.xaddr()}</tt:XAddr>"
                 "<tt:Network><tt:IPFilter>false</tt:IPFilter><tt:ZeroConfiguration>false"
                 "</tt:ZeroConfiguration><tt:IPVersion6>false</tt:IPVersion6><tt:DynDNS>false"
                 "</tt:DynDNS></tt:Network><tt:System><tt:DiscoveryResolve>false"
                 "</tt:DiscoveryResolve><tt:DiscoveryBye>false</tt:DiscoveryBye>"
                 "<tt:RemoteDiscovery>false</tt:RemoteDiscovery><tt:SystemBackup>false"
                 "</tt:SystemBackup><tt:SystemLogging>false</tt:SystemLogging>"
                 "<tt:FirmwareUpgrade>true</tt:FirmwareUpgrade><tt:SupportedVersions>"
                 "<tt:Major>2</tt:Major><tt:Minor>5</tt:Minor></tt:SupportedVersions>"
                 "</tt:System><tt:Security><tt:TLS1.1>false</tt:TLS1.1><tt:TLS1.2>false"
                 "</tt:TLS1.2><tt:OnboardKeyGeneration>false</tt:OnboardKeyGeneration>"
                 "<tt:AccessPolicyConfig>false</tt:AccessPolicyConfig><tt:X.509Token>false"
                 "</tt:X.509Token><tt:SAMLToken>false</tt:SAMLToken><tt:KerberosToken>false"
                 "</tt:KerberosToken><tt:RELToken>false</tt:RELToken></tt:Security>"
                 f"</tt:Device><tt:Media><tt:XAddr>{self.xaddr(MEDIA_PATH)}</tt:XAddr>"
                 "<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
                 "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>"
                 "</tt:StreamingCapabilities></tt:Media></tds:Capabilities>")
        return self._response("tds", "GetCapabilities", inner)

    def device_GetScopes(self, op):
        inner = "".join(f"<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>{escape(s)}"
                        f"</tt:ScopeItem></tds:Scopes>" for s in self.scopes())
        return self._response("tds", "GetScopes", inner)

    def device_GetHostname(self, op):
        return self._response("tds", "GetHostname", (
            f"<tds:HostnameInformation><tt:FromDHCP>false</tt:FromDHCP>"
            f"<tt:Name>{escape(self.state.hostname)}</tt:Name></tds:HostnameInformation>"))

    def device_GetNetworkInterfaces(self, op):
        s = self.state
        addr = (f"<tt:Address>{s.ip}</tt:Address><tt:PrefixLength>{s.prefix}</tt:PrefixLength>")
        config = (f"<tt:FromDHCP>{addr}</tt:FromDHCP>" if s.dhcp else f"<tt:Manual>{addr}</tt:Manual>")
        inner = (f'<tds:NetworkInterfaces token="{IFACE_TOKEN}"><tt:Enabled>true</tt:Enabled>'
                 f"<tt:Info><tt:Name>{IFACE_TOKEN}</tt:Name><tt:HwAddress>{self.cfg.mac}"
                 f"</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info><tt:IPv4><tt:Enabled>true"
                 f"</tt:Enabled><tt:Config>{config}<tt:DHCP>{_xml_bool(s.dhcp)}</tt:DHCP>"
                 f"</tt:Config></tt:IPv4></tds:NetworkInterfaces>")
        return self._response("tds", "GetNetworkInterfaces", inner)

    def device_GetNetworkDefaultGateway(self, op):
        inner = "".join(f"<tt:IPv4Address>{g}</tt:IPv4Address>" for g in self.state.gateway)
        return self._response("tds", "GetNetworkDefaultGateway",
                              f"<tds:NetworkGateway>{inner}</tds:NetworkGateway>")

    def device_GetDNS(self, op):
        s = self.state
        inner = f"<tt:FromDHCP>{_xml_bool(s.dns_from_dhcp)}</tt:FromDHCP>"
        inner += "".join(f"<tt:SearchDomain>{escape(d)}</tt:SearchDomain>" for d in s.search_domains)
        tag = "DNSFromDHCP" if s.dns_from_dhcp else "DNSManual"
        inner += "".join(f"<tt:{tag}><tt:Type>IPv4</tt:Type><tt:IPv4Address>{a}</tt:IPv4Address>"
                         f"</tt:{tag}>" for a in s.dns)
        return self._response("tds", "GetDNS", f"<tds:DNSInformation>{inner}</tds:DNSInformation>")

    def device_GetNTP(self, op):
        s = self.state
        inner = f"<tt:FromDHCP>{_xml_bool(s.ntp_from_dhcp)}</tt:FromDHCP>"
        for server in s.ntp:
            try:
                ipaddress.IPv4Address(server)
                inner += (f"<tt:NTPManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>{server}"
                          f"</tt:IPv4Address></tt:NTPManual>")
            except ValueError:
                inner += (f"<tt:NTPManual><tt:Type>DNS</tt:Type><tt:DNSname>{escape(server)}"
                          f"</tt:DNSname></tt:NTPManual>")
        return self._response("tds", "GetNTP", f"<tds:NTPInformation>{inner}</tds:NTPInformation>")

    def device_GetUsers(self, op):
        inner = "".join(f"<tds:User><tt:Username>{escape(u['username'])}</tt:Username>"
                        f"<tt:UserLevel>{u['level']}</tt:UserLevel></tds:User>"
                        for u in self.state.users)
        return self._response("tds", "GetUsers", inner)

    def device_GetNetworkProtocols(self, op):
        inner = "".join(f"<tds:NetworkProtocols><tt:Name>{n}</tt:Name><tt:Enabled>true</tt:Enabled>"
                        f"<tt:Port>{p}</tt:Port></tds:NetworkProtocols>"
                        for n, p in (("HTTP", self.cfg.http_port), ("RTSP", self.cfg.rtsp_port)))
        return self._response("tds", "GetNetworkProtocols", inner)

    # -------------------------------------------------------- device: write
    def device_SetSystemDateAndTime(self, op):
        s = self.state
        kind = text_of(op, "DateTimeType") or "Manual"
        if kind not in ("Manual", "NTP"):
            raise invalid(f"DateTimeType {kind}")
        tz = text_of(op, "TimeZone", "TZ")
        utc = child(op, "UTCDateTime")
        if kind == "Manual":
            if utc is None:
                raise invalid("Manual needs UTCDateTime")
            try:
                fields = [int(text_of(utc, part, name)) for part, name in (
                    ("Date", "Year"), ("Date", "Month"), ("Date", "Day"),
                    ("Time", "Hour"), ("Time", "Minute"), ("Time", "Second"))]
                if not (1 <= fields[1] <= 12 and 1 <= fields[2] <= 31 and fields[3] < 24
                        and fields[4] < 60 and fields[5] < 61):
                    raise ValueError
                when = calendar.timegm((*fields, 0, 0, 0))
            except ValueError as e:
                raise Fault("ter:InvalidDateTime", "not a date and time") from e
            s.clock_offset = when - time.time()
        s.time_type = kind
        s.dst = _bool(text_of(op, "DaylightSavings", default="false"))
        if tz:
            s.tz = tz
        return self._response("tds", "SetSystemDateAndTime")

    def device_SetHostname(self, op):
        name = text_of(op, "Name")
        if not name or len(name) > 63 or not all(c.isalnum() or c in "-." for c in name):
            raise Fault("ter:InvalidHostname", f"invalid host name {name[:80]!r}")
        self.state.hostname = name
        return self._response("tds", "SetHostname")

    def device_SetNetworkInterfaces(self, op):
        if text_of(op, "InterfaceToken") != IFACE_TOKEN:
            raise invalid("no such interface")
        v4 = child(op, "NetworkInterface", "IPv4")
        if v4 is None:
            return self._response("tds", "SetNetworkInterfaces",
                                  "<tds:RebootNeeded>false</tds:RebootNeeded>")
        dhcp = _bool(text_of(v4, "DHCP", default=_xml_bool(self.state.dhcp)))
        ip, prefix = self.state.ip, self.state.prefix
        manual = children(v4, "Manual")
        if manual and not dhcp:
            ip = _ipv4(text_of(manual[0], "Address"), "Address")
            try:
                prefix = int(text_of(manual[0], "PrefixLength", default=str(prefix)))
            except ValueError as e:
                raise invalid("PrefixLength") from e
            if not 1 <= prefix <= 32:
                raise invalid("PrefixLength")
        if dhcp and not self.state.dhcp and self.cfg.dhcp_address:
            ip = self.cfg.dhcp_address
        changed = (ip, prefix, dhcp) != (self.state.ip, self.state.prefix, self.state.dhcp)
        reboot = changed and self.cfg.network_reboot
        if changed:
            if reboot:
                self.pending_ip = (ip, prefix, dhcp)
            else:
                self.after = ("readdress", (ip, prefix, dhcp))
        return self._response("tds", "SetNetworkInterfaces",
                              f"<tds:RebootNeeded>{_xml_bool(reboot)}</tds:RebootNeeded>")

    def device_SetNetworkDefaultGateway(self, op):
        gws = [_ipv4(e.text or "", "IPv4Address") for e in children(op, "IPv4Address")]
        if not gws:
            raise invalid("no IPv4Address")
        self.state.gateway = gws
        return self._response("tds", "SetNetworkDefaultGateway")

    def device_SetDNS(self, op):
        s = self.state
        s.dns_from_dhcp = _bool(text_of(op, "FromDHCP", default="false"))
        s.search_domains = [e.text.strip() for e in children(op, "SearchDomain") if e.text]
        manual = [_ipv4(text_of(e, "IPv4Address"), "DNSManual") for e in children(op, "DNSManual")
                  if text_of(e, "IPv4Address")]
        if manual or not s.dns_from_dhcp:
            s.dns = manual
        return self._response("tds", "SetDNS")

    def device_SetNTP(self, op):
        s = self.state
        s.ntp_from_dhcp = _bool(text_of(op, "FromDHCP", default="false"))
        servers = []
        for e in children(op, "NTPManual"):
            kind = text_of(e, "Type")
            value = text_of(e, "DNSname") if kind == "DNS" else text_of(e, "IPv4Address")
            if kind == "IPv4":
                value = _ipv4(value, "NTPManual")
            elif kind != "DNS" or not value:
                raise invalid(f"NTPManual of type {kind!r}")
            servers.append(value)
        s.ntp = servers
        return self._response("tds", "SetNTP")

    def _user_fields(self, e):
        name = text_of(e, "Username")
        level = text_of(e, "UserLevel") or "User"
        if not name:
            raise Fault("ter:UsernameMissing", "no user name")
        if level not in ("Administrator", "Operator", "User"):
            raise invalid(f"UserLevel {level}")
        return name, text_of(e, "Password"), level

    def device_SetUser(self, op):
        users = {u["username"]: u for u in self.state.users}
        for e in children(op, "User"):
            name, password, level = self._user_fields(e)
            if name not in users:
                raise Fault("ter:UsernameMissing", f"no user {name}")
            users[name]["level"] = level
            if child(e, "Password") is not None:
                users[name]["password"] = password
        return self._response("tds", "SetUser")

    def device_CreateUsers(self, op):
        for e in children(op, "User"):
            name, password, level = self._user_fields(e)
            if any(u["username"] == name for u in self.state.users):
                raise Fault("ter:UsernameClash", f"user {name} exists")
            self.state.users.append({"username": name, "password": password, "level": level})
        return self._response("tds", "CreateUsers")

    def device_DeleteUsers(self, op):
        names = {e.text.strip() for e in children(op, "Username") if e.text}
        keep = [u for u in self.state.users if u["username"] not in names]
        if not keep:
            raise Fault("ter:FixedUser", "the last user stays")
        self.state.users = keep
        return self._response("tds", "DeleteUsers")

    def device_SystemReboot(self, op):
        self.after = ("reboot", "reboot")
        return self._response("tds", "SystemReboot",
                              f"<tds:Message>Rebooting in {self.cfg.reboot_seconds:g} seconds"
                              f"</tds:Message>")

    def device_SetSystemFactoryDefault(self, op):
        kind = text_of(op, "FactoryDefault")
        if kind not in ("Soft", "Hard"):
            raise invalid(f"FactoryDefault {kind!r}")
        if kind == "Hard" and self.cfg.factory_default == "soft":
            raise not_supported("Hard factory default")
        self.after = ("factory", kind)
        return self._response("tds", "SetSystemFactoryDefault")

    def factory_default(self, kind):
        """Soft keeps the network and the users; Hard restores everything."""
        old = self.state
        self.state = State(self.cfg)
        if kind == "Soft":
            for key in ("ip", "prefix", "dhcp", "gateway", "users"):
                setattr(self.state, key, getattr(old, key))
        self.pending_ip = None

    def device_StartFirmwareUpgrade(self, op):
        self.upload_open = True
        self.upload_ready_at = time.monotonic() + self.cfg.upload_delay_s
        return self._response("tds", "StartFirmwareUpgrade", (
            f"<tds:UploadUri>{self.xaddr(UPLOAD_PATH)}</tds:UploadUri>"
            f"<tds:UploadDelay>PT{self.cfg.upload_delay_s}S</tds:UploadDelay>"
            f"<tds:ExpectedDownTime>PT{int(self.cfg.upgrade_seconds + self.cfg.reboot_seconds) + 1}S"
            f"</tds:ExpectedDownTime>"))

    def uploaded_version(self, data):
        """The version an uploaded image installs: its 'ONVIF-FW <version>' first line,
        else the scenario's upgrade_version, else the current one marked as upgraded."""
        first = data.split(b"\n", 1)[0].strip()
        if first.startswith(b"ONVIF-FW "):
            text = first[9:].decode("utf-8", "replace").strip()
            if text:
                return text
        return self.cfg.upgrade_version or f"{self.firmware}-upgraded"

    # ---------------------------------------------------------------- media
    def media_GetServiceCapabilities(self, op):
        return self._response("trt", "GetServiceCapabilities", (
            '<trt:Capabilities SnapshotUri="true" Rotation="false"><trt:ProfileCapabilities '
            'MaximumNumberOfProfiles="2"/><trt:StreamingCapabilities RTPMulticast="false" '
            'RTP_TCP="true" RTP_RTSP_TCP="true"/></trt:Capabilities>'))

    @staticmethod
    def _profile(token, name, w, h, kbps):
        return (f'<trt:Profiles token="{token}" fixed="true"><tt:Name>{name}</tt:Name>'
                f'<tt:VideoSourceConfiguration token="VSC_1"><tt:Name>VideoSource</tt:Name>'
                f'<tt:UseCount>2</tt:UseCount><tt:SourceToken>VS_1</tt:SourceToken>'
                f'<tt:Bounds x="0" y="0" width="1920" height="1080"/></tt:VideoSourceConfiguration>'
                f'<tt:VideoEncoderConfiguration token="VEC_{token}"><tt:Name>{name}</tt:Name>'
                f"<tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding><tt:Resolution>"
                f"<tt:Width>{w}</tt:Width><tt:Height>{h}</tt:Height></tt:Resolution>"
                f"<tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25"
                f"</tt:FrameRateLimit><tt:EncodingInterval>1</tt:EncodingInterval>"
                f"<tt:BitrateLimit>{kbps}</tt:BitrateLimit></tt:RateControl><tt:H264>"
                f"<tt:GovLength>50</tt:GovLength><tt:H264Profile>Main</tt:H264Profile></tt:H264>"
                f"<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0"
                f"</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL>"
                f"<tt:AutoStart>false</tt:AutoStart></tt:Multicast><tt:SessionTimeout>PT60S"
                f"</tt:SessionTimeout></tt:VideoEncoderConfiguration></trt:Profiles>")

    def media_GetProfiles(self, op):
        return self._response("trt", "GetProfiles", "".join(
            self._profile(t, n, w, h, k) for t, n, w, h, k, _ in PROFILES))

    def _profile_row(self, op):
        token = text_of(op, "ProfileToken")
        row = next((p for p in PROFILES if p[0] == token), None)
        if row is None:
            raise Fault("ter:NoProfile", f"no profile {token[:80]!r}")
        return row

    def media_GetProfile(self, op):
        t, n, w, h, k, _ = self._profile_row(op)
        body = self._profile(t, n, w, h, k).replace("trt:Profiles", "trt:Profile")
        return self._response("trt", "GetProfile", body)

    def _uri(self, tag, uri):
        return (f"<trt:{tag}><tt:Uri>{escape(uri)}</tt:Uri><tt:InvalidAfterConnect>false"
                f"</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>"
                f"<tt:Timeout>PT0S</tt:Timeout></trt:{tag}>")

    def media_GetStreamUri(self, op):
        row = self._profile_row(op)
        port = "" if self.cfg.rtsp_port == 554 else f":{self.cfg.rtsp_port}"
        login = ""
        if self.cfg.stream_credentials:
            # As some cameras do: the first user's login inside the URI.
            u = self.state.users[0]
            login = f"{quote(u['username'], safe='')}:{quote(u['password'], safe='')}@"
        return self._response("trt", "GetStreamUri",
                              self._uri("MediaUri", f"rtsp://{login}{self.state.ip}{port}/{row[5]}"))

    def media_GetSnapshotUri(self, op):
        row = self._profile_row(op)
        return self._response("trt", "GetSnapshotUri",
                              self._uri("MediaUri", f"{self.base_url()}/snapshot/{row[5]}.jpg"))

    def media_GetVideoSources(self, op):
        return self._response("trt", "GetVideoSources", (
            '<trt:VideoSources token="VS_1"><tt:Framerate>25</tt:Framerate><tt:Resolution>'
            "<tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
            "</trt:VideoSources>"))
