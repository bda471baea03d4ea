"""Process lifecycle: own the device addresses, serve, undo on exit."""

import argparse
import asyncio
import json
import os
import signal
import subprocess
import sys

from . import netif
from .discovery import DiscoveryService
from .httpd import HttpService
from .journal import Journal
from .ftp import FtpService
from .onvif import OnvifService
from .onvif_config import load_onvif
from .scenario import ScenarioError, load_scenario


def parse_args(argv):
    p = argparse.ArgumentParser(prog="camsim.py",
                                description="Simulate network cameras inside the snav lab.")
    p.add_argument("--scenario", required=True, help="scenario JSON file")
    p.add_argument("--journal", required=True, help="JSON-lines journal to write")
    p.add_argument("--ready-file", help="written once every device is listening")
    return p.parse_args(argv)


def write_ready(path, info):
    tmp = f"{path}.tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(info, f)
    os.replace(tmp, path)   # readers never see a half-written file


async def serve(configs, onvif_configs, journal, ready_file):
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    owner = netif.AddressOwner()
    service = DiscoveryService(configs, journal, loop)
    http = HttpService(configs, service.devices, journal, loop, owner)

    def applied(dev, text):
        changed = dev.legacy.apply(text)
        journal.write(event="legacy_config", device=dev.mac, changed=changed)

    ftp = FtpService(http.devices, journal, loop, applied, http.ftp_session_end)
    http.ftp = ftp
    onvif = OnvifService(onvif_configs, journal, loop, owner)
    try:
        for iface, addrs in service.addresses_by_iface().items():
            owner.claim(iface, addrs)
        service.start()
        await http.start()
        ftp.start()
        await onvif.start()
        if ready_file:
            write_ready(ready_file, {"pid": os.getpid(), "devices": len(configs),
                                     "onvif_devices": len(onvif_configs)})
        await stop.wait()
    finally:
        await onvif.stop()
        ftp.stop()
        await http.stop()
        service.stop()
        owner.release()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        configs = load_scenario(args.scenario)
        with open(args.scenario, encoding="utf-8") as f:
            onvif_configs = load_onvif(json.load(f))
    except (OSError, ScenarioError) as e:
        print(f"camsim: {e}", file=sys.stderr)
        return 2
    if netif.lab_namespace() is None:
        # It adds addresses and sends packets: never on the host's own network.
        print("camsim: refusing to run outside a snav-* lab namespace "
              "(use: tests/lab/lab.sh exec snav-cam ...)", file=sys.stderr)
        return 2
    journal = Journal(args.journal)
    try:
        asyncio.run(serve(configs, onvif_configs, journal, args.ready_file))
    except OSError as e:
        print(f"camsim: {e}", file=sys.stderr)
        return 1
    except subprocess.CalledProcessError as e:
        print(f"camsim: {' '.join(e.cmd)} failed: {(e.stderr or '').strip()}", file=sys.stderr)
        return 1
    finally:
        journal.close()
    return 0
