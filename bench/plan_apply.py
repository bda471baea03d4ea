#!/usr/bin/python3
"""snav plan apply on 12 devices: several at once against one after another.

Run by hand as root from the repository root (after scripts/build):
    flock -o /run/snav-lab.lock /usr/bin/python3 bench/plan_apply.py [--devices 12] [--parallel 4]

The same camsim fleet is set up twice with the same kind of plan (a new host
name and a new fixed address per device): once with --parallel 1, once with
--parallel N. Both runs wait for the devices' real reboots (camsim's
reboot_seconds), so the ratio shows what running devices side by side saves.
The program's own reboot waits are not shortened here (no SNAV_CLOCK_SCALE).
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
import labkit  # noqa: E402
import netlab  # noqa: E402


def mac(i):
    return f"00-02-D1-00-74-{i:02X}"


def plan(path, count, round_):
    # Each round moves the fleet to other addresses, so it is real work again.
    rows = ["mac,password,hostname,ip,netmask,gateway"]
    base = 140 if round_ == 1 else 170
    for i in range(1, count + 1):
        rows.append(f"{mac(i)},pw,bench-{round_}-{i:02d},192.168.0.{base + i},255.255.255.0,192.168.0.1")
    Path(path).write_text("\n".join(rows) + "\n")


def apply(path, parallel):
    cmd = [str(labkit.require_snav()), "plan", "apply", str(path), "--parallel", str(parallel), "--wait", "2"]
    started = time.monotonic()
    run = labkit.ns_run(labkit.PC_NS, *cmd, timeout=1800)
    took = time.monotonic() - started
    if run.returncode != 0:
        sys.exit(f"plan apply --parallel {parallel} failed ({run.returncode}):\n{run.stdout}\n{run.stderr}")
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--devices", type=int, default=12)
    parser.add_argument("--parallel", type=int, default=4)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("plan_apply: run as root (the lab's network namespaces)")

    labkit.lab_down()
    labkit.lab_up()
    cam = None
    try:
        netlab.set_scenario("base")
        cam = labkit.Camsim([labkit.device(mac(i), f"192.168.0.{100 + i}", "ORNX-QD1", password="pw",
                                           reboot_seconds=3, reboot_delay_ms=200)
                             for i in range(1, args.devices + 1)])
        cam.start()
        with tempfile.TemporaryDirectory(prefix="snav-plan-bench-") as folder:
            one, many = Path(folder) / "one.csv", Path(folder) / "many.csv"
            plan(one, args.devices, 1)
            plan(many, args.devices, 2)
            sequential = apply(one, 1)
            parallel = apply(many, args.parallel)
        print(f"{args.devices} devices, one after another: {sequential:6.1f} s")
        print(f"{args.devices} devices, {args.parallel} at once:      {parallel:6.1f} s")
        print(f"ratio: {sequential / parallel:.2f}x faster")
    finally:
        if cam is not None:
            cam.cleanup()
        labkit.lab_down()


if __name__ == "__main__":
    main()
