#!/usr/bin/python3
"""Discovery under a burst: many devices answer at once on segment B.

Run by hand as root from anywhere:  /usr/bin/python3 bench/discovery_burst.py
For each --wait value it reports how many devices snav listed, how many answers
camsim sent and acknowledgements it received, and the time from the first
query to the last acknowledgement (camsim's clock, from its journal).
"""

import argparse
import os
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
import labkit  # noqa: E402


def scenario(count):
    return [labkit.device(f"00-02-D1-B0-{n >> 8:02X}-{n & 0xFF:02X}", f"10.20.1.{n}",
                          f"ORNX-QD{n}", segment="b")
            for n in range(1, count + 1)]


def measure(cam, wait, macs):
    mark = cam.mark()
    started = time.monotonic()
    devices, _ = labkit.discover(wait=wait)
    elapsed = time.monotonic() - started
    entries = cam.settled_journal()[mark:]
    qs = labkit.queries(entries)
    acks = labkit.acks(entries)
    span = (max(a["ts"] for a in acks) - min(q["ts"] for q in qs)) if qs and acks else None
    return {
        "wait": wait,
        "listed": sum(d["mac"] in macs for d in devices),
        "answers": len(labkit.answers(entries)),
        "acks": len(acks),
        "span": span,
        "run": elapsed,
        "drops": max((e.get("drops", 0) for e in entries), default=0),
    }


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--devices", type=int, default=250, help="devices on segment B (max 254)")
    p.add_argument("--waits", type=float, nargs="+", default=[0.5, 1.0, 2.0])
    args = p.parse_args()
    if os.geteuid() != 0:
        sys.exit("discovery_burst: needs root (network namespaces)")
    if not 1 <= args.devices <= 254:
        sys.exit("discovery_burst: --devices must be 1..254")
    labkit.require_snav()

    devices = scenario(args.devices)
    macs = {labkit.mac_dash(d["mac"]) for d in devices}
    cam = labkit.Camsim(devices)
    rows = []
    try:
        labkit.lab_down()
        labkit.lab_up()
        cam.start()
        for wait in args.waits:
            rows.append(measure(cam, wait, macs))
    finally:
        cam.cleanup()
        labkit.lab_down()

    print(f"{args.devices} devices on segment B, snav {labkit.snav_bin()}")
    print(f"{'wait s':>6}  {'listed':>9}  {'answers':>7}  {'acks':>5}  "
          f"{'query->last ack s':>17}  {'snav run s':>10}  {'rx drops':>8}")
    for r in rows:
        span = f"{r['span']:.3f}" if r["span"] is not None else "-"
        print(f"{r['wait']:>6.1f}  {r['listed']:>4}/{args.devices:<4}  {r['answers']:>7}  "
              f"{r['acks']:>5}  {span:>17}  {r['run']:>10.2f}  {r['drops']:>8}")


if __name__ == "__main__":
    main()
