#!/usr/bin/python3
"""snav inventory of a large fleet: the whole command's time.

Run by hand as root from the repository root (after scripts/build):
    /usr/bin/python3 bench/inventory_fleet.py [--devices 250] [--wait 2] [--parallel 8]

camsim serves --devices cameras on segment B; `snav inventory --wait N`
searches for them and reads each one. The whole command is timed from
outside (goal: under 10 s for 250 devices with --wait 2), with how many
devices were read and the time from the end of the search window to the
end of the command (the reading).
"""

import argparse
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
import labkit  # noqa: E402
import netlab  # noqa: E402


def fleet(count):
    return [labkit.device(f"00-02-D1-B3-{n >> 8:02X}-{n & 0xFF:02X}", f"10.20.{3 + (n - 1) // 250}.{(n - 1) % 250 + 1}",
                          "ORNX-QD1", segment="b", password="pw",
                          params={"system_hostname": f"fleet-{n:03d}"})
            for n in range(1, count + 1)]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--devices", type=int, default=250)
    p.add_argument("--wait", default="2")
    p.add_argument("--parallel", default="8")
    args = p.parse_args()
    labkit.require_root()
    snav = labkit.require_snav()

    labkit.lab_down()
    labkit.lab_up()
    netlab.set_scenario("base")
    cam = labkit.Camsim(fleet(args.devices))
    cam.READY_TIMEOUT = 120
    cam.start()
    try:
        started = time.monotonic()
        run = labkit.ns_run(labkit.PC_NS, snav, "--json", "inventory", "--wait", args.wait, "--parallel",
                            args.parallel, "--password", "pw", timeout=900)
        took = time.monotonic() - started
    finally:
        cam.cleanup()
        labkit.lab_down()
    if run.returncode != 0:
        sys.exit(f"snav inventory failed ({run.returncode}):\n{run.stderr}")
    devices = json.loads(run.stdout)["devices"]
    ok = sum(d["status"] == "ok" for d in devices)
    print(f"snav inventory --wait {args.wait} --parallel {args.parallel}: {len(devices)} of {args.devices} "
          f"devices listed, {ok} read")
    print(f"whole command {took:.2f} s (goal < 10 s), after the search window {took - float(args.wait):.2f} s")


if __name__ == "__main__":
    main()
