"""Helpers for the lab's router and Internet: scenarios, and probes run inside snav-pc.

The probe half (dns_query, ssdp_search, http_get, soap_call) uses only the standard
library and also runs as a script inside a namespace:

    python3 netlab.py dns SERVER NAME [--bind ADDR]
    python3 netlab.py ssdp BIND_ADDR [--st ST] [--wait S]
    python3 netlab.py http URL
    python3 netlab.py soap CONTROL_URL SERVICE_TYPE ACTION

each printing one JSON document. The test half runs those in snav-pc via labkit.
"""

import argparse
import json
import os
import random
import socket
import struct
import sys
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labkit  # noqa: E402  (the lab instance's names)

PC_NS = labkit.PC_NS
ROUTER_NS = labkit.ROUTER_NS
INET_NS = labkit.INET_NS
ROUTER_A = "192.168.0.1"
ROUTER_C = "192.0.2.1"
ROUTER_WAN = "203.0.113.1"
PC_A_FIXED = "192.168.0.10"
PC_C_FIXED = "192.0.2.50"
DHCP_A = ("192.168.0.100", "192.168.0.199")
DHCP_C = ("192.0.2.100", "192.0.2.199")
LEASE_SECONDS = 3600
SITES = {"www.google.com": "198.51.100.10",
         "www.google.de": "198.51.100.11",
         "www.bing.com": "198.51.100.12"}
UNKNOWN_NAME = "www.example.com"
UPNP_LOCATION = "http://192.168.0.1:5000/rootDesc.xml"
SCENARIOS = ("base", "private-fixed", "private-dhcp", "public-dhcp", "public-other",
             "no-internet")
# ip -j shows this for addresses that never expire.
FOREVER = 0xFFFFFFFF

SSDP_GROUP = ("239.255.255.250", 1900)
IGD_ST = "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
WANIP_SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"

RCODE_NOERROR = 0
RCODE_NXDOMAIN = 3


# ------------------------------------------------------------------ probes

def _dns_name(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def _skip_name(msg, pos):
    while True:
        n = msg[pos]
        if n == 0:
            return pos + 1
        if n & 0xC0 == 0xC0:
            return pos + 2
        pos += 1 + n


def dns_query(server, name, qtype=1, bind="", timeout=3.0):
    """One A query over UDP; {"rcode", "answers": [IPv4...]}, or {"error"}."""
    txn = random.randrange(0x10000)
    query = struct.pack("!HHHHHH", txn, 0x0100, 1, 0, 0, 0) + _dns_name(name) + \
        struct.pack("!HH", qtype, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        s.bind((bind, 0))
        try:
            s.sendto(query, (server, 53))
            while True:
                msg, _ = s.recvfrom(4096)
                if len(msg) >= 12 and struct.unpack("!H", msg[:2])[0] == txn:
                    break
        except OSError as e:
            return {"error": f"{type(e).__name__}: {e}"}
    flags, qd, an = struct.unpack("!HHH", msg[2:8])
    pos = 12
    for _ in range(qd):
        pos = _skip_name(msg, pos) + 4
    answers = []
    for _ in range(an):
        pos = _skip_name(msg, pos)
        rtype, _, _, rdlen = struct.unpack("!HHIH", msg[pos:pos + 10])
        pos += 10
        if rtype == 1 and rdlen == 4:
            answers.append(socket.inet_ntoa(msg[pos:pos + 4]))
        pos += rdlen
    return {"rcode": flags & 0xF, "answers": answers}


def ssdp_search(bind, st=IGD_ST, wait=2.0, repeat=2):
    """M-SEARCH from address `bind` (sent `repeat` times, as UDP may drop one);
    every answer as {"src", "status", "headers"}."""
    req = ("M-SEARCH * HTTP/1.1\r\n"
           f"HOST: {SSDP_GROUP[0]}:{SSDP_GROUP[1]}\r\n"
           'MAN: "ssdp:discover"\r\n'
           "MX: 1\r\n"
           f"ST: {st}\r\n\r\n").encode()
    out = []
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((bind, 0))
        # Leave through the interface of `bind`, whatever the default route says.
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(bind))
        s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 2)
        for _ in range(repeat):
            s.sendto(req, SSDP_GROUP)
        deadline = time.monotonic() + wait
        while (left := deadline - time.monotonic()) > 0:
            s.settimeout(left)
            try:
                data, src = s.recvfrom(8192)
            except socket.timeout:
                break
            lines = data.decode("latin-1").split("\r\n")
            headers = {}
            for line in lines[1:]:
                key, sep, value = line.partition(":")
                if sep:
                    headers[key.strip().upper()] = value.strip()
            out.append({"src": src[0], "status": lines[0], "headers": headers})
    return out


def http_get(url, timeout=5.0):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            return {"status": r.status, "body": r.read().decode("utf-8", "replace")}
    except urllib.error.HTTPError as e:
        return {"status": e.code, "body": e.read().decode("utf-8", "replace")}
    except (OSError, ValueError) as e:
        return {"error": f"{type(e).__name__}: {e}"}


def soap_call(control_url, service, action, timeout=5.0):
    body = ('<?xml version="1.0"?>'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            f'<u:{action} xmlns:u="{service}"/></s:Body></s:Envelope>').encode()
    req = urllib.request.Request(control_url, data=body, method="POST", headers={
        "Content-Type": 'text/xml; charset="utf-8"',
        "SOAPAction": f'"{service}#{action}"'})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return {"status": r.status, "body": r.read().decode("utf-8", "replace")}
    except urllib.error.HTTPError as e:
        return {"status": e.code, "body": e.read().decode("utf-8", "replace")}
    except OSError as e:
        return {"error": f"{type(e).__name__}: {e}"}


def _main(argv):
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    d = sub.add_parser("dns")
    d.add_argument("server")
    d.add_argument("name")
    d.add_argument("--bind", default="")
    s = sub.add_parser("ssdp")
    s.add_argument("bind")
    s.add_argument("--st", default=IGD_ST)
    s.add_argument("--wait", type=float, default=2.0)
    h = sub.add_parser("http")
    h.add_argument("url")
    c = sub.add_parser("soap")
    c.add_argument("url")
    c.add_argument("service")
    c.add_argument("action")
    a = p.parse_args(argv)
    if a.cmd == "dns":
        res = dns_query(a.server, a.name, bind=a.bind)
    elif a.cmd == "ssdp":
        res = ssdp_search(a.bind, a.st, a.wait)
    elif a.cmd == "http":
        res = http_get(a.url)
    else:
        res = soap_call(a.url, a.service, a.action)
    json.dump(res, sys.stdout)
    print()


# -------------------------------------------------------------- test side

def lab_up(scenario=None):
    args = ["up"] + (["--scenario", scenario] if scenario else [])
    return labkit.lab(*args)


def set_scenario(name):
    """Switch the running lab's PC to scenario `name` (builds the lab if needed)."""
    return labkit.lab("scenario", name)


def current_scenario():
    return labkit.lab("scenario").stdout.strip()


def in_pc(*args, timeout=30):
    """Run one probe of this file inside snav-pc; its JSON result."""
    lk = labkit
    r = lk.ns_run(PC_NS, lk.PYTHON, os.path.abspath(__file__), *args, timeout=timeout)
    if r.returncode != 0:
        raise AssertionError(f"probe {args} failed: {r.stderr}")
    return json.loads(r.stdout)


def pc_dns(server, name, bind=""):
    return in_pc("dns", server, name, "--bind", bind)


def pc_ssdp(bind, st=IGD_ST, wait=2.0):
    return in_pc("ssdp", bind, "--st", st, "--wait", wait)


def pc_http(url):
    return in_pc("http", url)


def pc_soap(url, service, action):
    return in_pc("soap", url, service, action)


def pc_resolve(name):
    """getent inside snav-pc (its resolv.conf): IPv4 addresses, [] when it fails."""
    r = labkit.ns_run(PC_NS, "getent", "ahostsv4", name, timeout=30)
    if r.returncode != 0:
        return []
    return sorted({line.split()[0] for line in r.stdout.splitlines() if line.strip()})


def ip_json(ns, *args):
    r = labkit.ns_run(ns, "ip", "-j", *args, check=True)
    return json.loads(r.stdout or "[]")


def pc_addresses(iface):
    """IPv4 addresses of a snav-pc interface: [{"local", "prefixlen", "dynamic",
    "valid_life_time", "label"}]; [] when the interface does not exist."""
    r = labkit.ns_run(PC_NS, "ip", "-j", "-4", "addr", "show", "dev", iface)
    if r.returncode != 0:
        return []
    out = []
    for link in json.loads(r.stdout or "[]"):
        for a in link.get("addr_info", []):
            out.append({"local": a["local"], "prefixlen": a["prefixlen"],
                        "dynamic": bool(a.get("dynamic")),
                        "valid_life_time": a.get("valid_life_time", FOREVER),
                        "label": a.get("label", iface)})
    return out


def pc_links():
    return sorted(link["ifname"] for link in ip_json(PC_NS, "link", "show")
                  if link["ifname"] != "lo")


def pc_default_routes():
    """[(gateway, dev)] of snav-pc's default routes."""
    return [(r.get("gateway"), r.get("dev")) for r in ip_json(PC_NS, "route", "show",
                                                              "default")]


def pc_resolv_conf():
    path = f"/etc/netns/{PC_NS}/resolv.conf"
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def nameservers(resolv_text):
    return [line.split()[1] for line in (resolv_text or "").splitlines()
            if line.startswith("nameserver ")]


def ip_in(addr, lo_hi):
    def key(a):
        return socket.inet_aton(a)
    return key(lo_hi[0]) <= key(addr) <= key(lo_hi[1])


LAB_DAEMONS = ("dnsmasq", "miniupnpd", "dhclient", "http.server")


def lab_processes():
    """Processes started by the lab (by command line): [(pid, netns link, cmdline)]."""
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            ns = os.readlink(f"/proc/{pid}/ns/net")
        except OSError:
            continue
        # Every daemon of this lab names its run folder (the web servers their pages).
        if f"{labkit.RUN_DIR}/" in cmd:
            out.append((int(pid), ns, cmd.strip()))
    return out


if __name__ == "__main__":
    _main(sys.argv[1:])
