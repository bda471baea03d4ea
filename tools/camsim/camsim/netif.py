"""Interface helpers: look up and own IPv4 addresses via iproute2."""

import json
import os
import re
import socket
import subprocess


def ifindex(iface):
    return socket.if_nametoindex(iface)


def ipv4_addresses(iface):
    """[(address, prefixlen)] configured on iface."""
    out = subprocess.run(["ip", "-j", "-4", "addr", "show", "dev", iface],
                         check=True, capture_output=True, text=True).stdout
    result = []
    for link in json.loads(out or "[]"):
        for a in link.get("addr_info", []):
            if a.get("family") == "inet":
                result.append((a["local"], a["prefixlen"]))
    return result


def base_address(iface):
    """The segment's own address (not one of the /32 device addresses)."""
    for addr, plen in ipv4_addresses(iface):
        if plen < 32:
            return addr
    raise RuntimeError(f"{iface} has no segment address")


def _batch(lines):
    if not lines:
        return
    subprocess.run(["ip", "-batch", "-"], input="\n".join(lines) + "\n",
                   check=True, capture_output=True, text=True)


class AddressOwner:
    """Adds /32 addresses and removes exactly those it added."""

    def __init__(self):
        self.added = []   # [(iface, address)]

    def claim(self, iface, addresses):
        present = {a for a, _ in ipv4_addresses(iface)}
        todo = [a for a in dict.fromkeys(addresses) if a not in present]
        try:
            # One ip process for all addresses: scenarios may hold hundreds.
            _batch([f"addr add {a}/32 dev {iface}" for a in todo])
        finally:
            # Record what really got added, so a partial failure is undone too.
            now = {a for a, _ in ipv4_addresses(iface)}
            self.added.extend((iface, a) for a in todo if a in now)

    def drop(self, iface, address):
        """Remove one address we added (a rebooting device); False if not ours."""
        if (iface, address) not in self.added:
            return False
        self.added.remove((iface, address))
        subprocess.run(["ip", "addr", "del", f"{address}/32", "dev", iface],
                       capture_output=True, text=True)
        return True

    def release(self):
        todo, self.added = self.added, []
        lines = [f"addr del {a}/32 dev {iface}" for iface, a in todo]
        if lines:
            subprocess.run(["ip", "-force", "-batch", "-"], input="\n".join(lines) + "\n",
                           capture_output=True, text=True)


# Every lab instance's namespaces: snav-pc, snav2-pc, ... (tests/lab/lab.sh).
LAB_NAMESPACE = re.compile(r"snav[0-9a-z]{0,8}-")


def lab_namespace(netns_dir="/var/run/netns"):
    """Name of the lab namespace this process runs in, or None."""
    mine = os.stat("/proc/self/ns/net")
    try:
        names = os.listdir(netns_dir)
    except OSError:
        return None
    for name in names:
        if not LAB_NAMESPACE.match(name):
            continue
        try:
            st = os.stat(os.path.join(netns_dir, name))
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (mine.st_dev, mine.st_ino):
            return name
    return None
