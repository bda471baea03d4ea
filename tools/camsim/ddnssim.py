#!/usr/bin/python3
"""Entry point: ddnssim.py --config FILE.json --journal FILE.jsonl [--ready-file PATH]

Runs the maker's DDNS service and the check-IP services inside snav-inet.
Config: {"ddns": {...DdnsService...}, "checkip": [{...CheckIpService...}, ...]}
(see camsim/ddns_service.py).
"""

import argparse
import asyncio
import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from camsim import netif  # noqa: E402
from camsim.ddns_service import CheckIpService, DdnsService  # noqa: E402
from camsim.journal import Journal  # noqa: E402


async def serve(config, journal, ready_file):
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    services = []
    if config.get("ddns") is not None:
        services.append(DdnsService(config["ddns"], journal))
    services += [CheckIpService(c, journal) for c in config.get("checkip", [])]
    try:
        for s in services:
            await s.start()
        if ready_file:
            tmp = ready_file + ".tmp"
            with open(tmp, "w") as f:
                json.dump({"pid": os.getpid(), "services": len(services)}, f)
            os.replace(tmp, ready_file)
        await stop.wait()
    finally:
        for s in services:
            await s.stop()


def main():
    p = argparse.ArgumentParser(prog="ddnssim.py")
    p.add_argument("--config", required=True)
    p.add_argument("--journal", required=True)
    p.add_argument("--ready-file")
    args = p.parse_args()
    if netif.lab_namespace() is None:
        print("ddnssim: refusing to run outside a snav-* lab namespace", file=sys.stderr)
        return 2
    with open(args.config, encoding="utf-8") as f:
        config = json.load(f)
    journal = Journal(args.journal)
    try:
        asyncio.run(serve(config, journal, args.ready_file))
    except OSError as e:
        print(f"ddnssim: {e}", file=sys.stderr)
        return 1
    finally:
        journal.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
