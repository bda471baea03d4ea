#!/usr/bin/python3
"""One `snav discover` of a site with native and ONVIF devices side by side.

Run by hand as root (after scripts/build):
    /usr/bin/python3 bench/onvif_discover.py [--native 250] [--onvif 250] [--wait 2] [--runs 5]

camsim puts both kinds on segment B. Each run times the whole snav process
from outside and counts the devices of each kind it listed (goal: none lost,
the whole command under 2.5 s with --wait 2).
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
import labkit  # noqa: E402


def native(count):
    return [labkit.device(f"00-02-D1-B0-{n >> 8:02X}-{n & 0xFF:02X}", f"10.20.1.{n}", f"ORNX-QD{n}",
                          segment="b") for n in range(1, count + 1)]


def onvif(count):
    return [dict(ip=f"10.20.3.{n}", segment="b", manufacturer=("Lumenza", "Brightlane")[n % 2],
                 model=f"LZ-{n}", password="pw") for n in range(1, count + 1)]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--native", type=int, default=250, help="native devices (max 254)")
    p.add_argument("--onvif", type=int, default=250, help="ONVIF devices (max 254)")
    p.add_argument("--wait", type=float, default=2.0)
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    labkit.require_root()
    if not (0 <= args.native <= 254 and 0 <= args.onvif <= 254):
        sys.exit("onvif_discover: at most 254 devices of each kind")
    labkit.require_snav()

    cam = labkit.Camsim(native(args.native), onvif=onvif(args.onvif))
    rows = []
    try:
        labkit.lab_down()
        labkit.lab_up()
        cam.start()
        for _ in range(args.runs):
            started = time.monotonic()
            devices, _ = labkit.discover(wait=args.wait)
            took = time.monotonic() - started
            kinds = [d.get("protocol") for d in devices]
            rows.append((took, kinds.count("native"), kinds.count("onvif")))
    finally:
        cam.cleanup()
        labkit.lab_down()

    print(f"{args.native} native + {args.onvif} ONVIF devices on segment B, --wait {args.wait}")
    print(f"{'run':>3}  {'seconds':>7}  {'native':>9}  {'onvif':>9}")
    for n, (took, nat, onv) in enumerate(rows, 1):
        print(f"{n:>3}  {took:>7.2f}  {nat:>4}/{args.native:<4}  {onv:>4}/{args.onvif:<4}")
    lost = sum((args.native - nat) + (args.onvif - onv) for _, nat, onv in rows)
    median = statistics.median(r[0] for r in rows)
    print(f"median {median:.2f} s (goal < 2.5), devices lost over all runs: {lost} (goal 0)")


if __name__ == "__main__":
    main()
