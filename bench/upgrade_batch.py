#!/usr/bin/python3
"""Batch firmware upload: 16 devices at once, snav against curl.

Run by hand as root from the repository root (after scripts/build):
    /usr/bin/python3 bench/upgrade_batch.py [--devices 16] [--size-mib 8]

Both runs send the same file to the same camsim FTP servers in the lab:
`snav upgrade` (every device at once, one worker each) and, as the
reference, one `curl -T` per device started together. The upload time of
each run is taken from camsim's journal (first STOR to the last completed
upload), so both are measured by the same clock; the ratio snav/curl is
reported (goal: at most 1.0), with snav's peak memory (GNU time) and the
spread of the STORs (how far apart the uploads started).

The second ratio sets the whole `snav upgrade` command against the slowest
device's own upgrade: from snav's first request to that device to the
device being up again with the file installed (camsim's journal). It shows
what the command adds around the devices' work: waits for devices it is not
talking to, serial steps, its start and end (goal: at most 1.2).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
import labkit  # noqa: E402
import netlab  # noqa: E402

OLD, NEW = "FD7131-ORNX-0100", "FD7131-ORNX-0200"


def devices(count, reboot_seconds=1):
    return [labkit.device(f"00-02-D1-B1-00-{n:02X}", f"10.20.2.{n}", "ORNX-QD1", segment="b", password="pw",
                          reboot_seconds=reboot_seconds, reboot_delay_ms=100, params={"system_info_firmwareversion": OLD})
            for n in range(1, count + 1)]


def upload_span(entries):
    """(first STOR to last completed upload, completed uploads, mean time per upload)."""
    stors = {e["device"]: e["ts"] for e in entries if e.get("event") == "ftp" and e.get("cmd") == "STOR"}
    done = {e["device"]: e["ts"] for e in entries if e.get("event") == "ftp_upload" and e.get("complete")}
    if not stors or not done:
        return None, len(done), None
    each = [done[d] - stors[d] for d in done if d in stors]
    return max(done.values()) - min(stors.values()), len(done), sum(each) / len(each)


def own_upgrades(entries):
    """Per device: its first request to its return after the install."""
    first, back, installed = {}, {}, set()
    for e in entries:
        d = e.get("device")
        if e.get("event") == "http":
            first.setdefault(d, e["ts"])
        elif e.get("event") == "upgrade" and e.get("phase") == "install":
            installed.add(d)
        elif e.get("event") == "reboot" and e.get("phase") == "up" and d in installed:
            back.setdefault(d, e["ts"])
    return {d: back[d] - first[d] for d in back if d in first}


def stor_spread(entries):
    stors = [e["ts"] for e in entries if e.get("event") == "ftp" and e.get("cmd") == "STOR"]
    return max(stors) - min(stors) if stors else None


def wait_back(cam, macs, mark, timeout=60):
    """Until every device that went down for the upgrade is up again."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ups = {e["device"] for e in cam.journal()[mark:] if e.get("event") == "reboot" and e.get("phase") == "up"}
        if macs <= ups:
            return
        time.sleep(0.2)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--devices", type=int, default=16)
    p.add_argument("--size-mib", type=int, default=8)
    # The wait for silence after the restart needs one unanswered echo (a
    # second): with devices back within a second it is most of the overhead.
    p.add_argument("--reboot-seconds", type=int, default=1)
    args = p.parse_args()
    labkit.require_root()
    snav = labkit.require_snav()
    mkfw = snav.parent / "mkfirmware"
    work = Path(tempfile.mkdtemp(prefix="snav-bench-"))
    image = work / "image.bin"
    image.write_bytes(os.urandom(args.size_mib << 20))
    firmware = work / "flash.bin"
    subprocess.run([str(mkfw), "-o", str(firmware), "--kind", "0", "--version", NEW, "--image", str(image)],
                   check=True)

    labkit.lab_down()
    labkit.lab_up()
    netlab.set_scenario("base")
    devs = devices(args.devices, args.reboot_seconds)
    macs = {d["mac"].replace("-", "") for d in devs}
    cam = labkit.Camsim(devs).start()
    try:
        ips = [d["ip"] for d in devs]
        # snav: connect and check each, then all uploads at once.
        mark = cam.mark()
        started, started_wall = time.monotonic(), time.time()
        run = labkit.ns_run(labkit.PC_NS, "/usr/bin/time", "-v", str(snav), "upgrade", str(firmware), *ips,
                            "--password", "pw", timeout=900)
        whole = time.monotonic() - started
        ended_wall = time.time()
        entries = cam.settled_journal()[mark:]
        snav_span, snav_done, snav_each = upload_span(entries)
        own = own_upgrades(entries)
        requests = [e["ts"] for e in entries if e.get("event") == "http"]
        ups = [e["ts"] for e in entries if e.get("event") == "reboot" and e.get("phase") == "up"]
        edges = (min(requests) - started_wall if requests else None, ended_wall - max(ups) if ups else None)
        spread = stor_spread(entries)
        peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr)
        wait_back(cam, macs, mark)

        # curl: the same file, one process per device, started together.
        mark = cam.mark()
        procs = [subprocess.Popen(["ip", "netns", "exec", labkit.PC_NS, "curl", "-s", "-S", "--ftp-pasv",
                                   "-T", str(firmware), f"ftp://root:pw@{ip}/flash.bin"])
                 for ip in ips]
        curl_rc = [pr.wait() for pr in procs]
        curl_span, curl_done, curl_each = upload_span(cam.settled_journal()[mark:])
        wait_back(cam, macs, mark)
    finally:
        cam.cleanup()
        labkit.lab_down()

    print(f"devices {args.devices}, file {firmware.stat().st_size} bytes")
    print(f"snav upgrade: exit {run.returncode}, {snav_done} uploads complete, upload span {snav_span:.2f} s, "
          f"mean per upload {snav_each:.2f} s, peak RSS {int(peak.group(1)) / 1024:.1f} MiB" if snav_span and peak else f"snav failed:\n{run.stderr}")
    print(f"curl -T x{args.devices}: exits {sorted(set(curl_rc))}, {curl_done} uploads complete, "
          f"upload span {curl_span:.2f} s, mean per upload {curl_each:.2f} s" if curl_span else "curl failed")
    if spread is not None:
        print(f"snav STORs spread over {spread:.2f} s")
    if snav_span and curl_span:
        print(f"ratio snav/curl: {snav_span / curl_span:.2f} (goal <= 1.0)")
    if own:
        slowest = max(own.values())
        print(f"whole snav upgrade {whole:.2f} s, slowest device's own upgrade {slowest:.2f} s "
              f"({len(own)} devices back): ratio {whole / slowest:.2f} (goal <= 1.2)")
    if None not in edges:
        print(f"  start to the first request {edges[0]:.2f} s, last device back to the end {edges[1]:.2f} s")


if __name__ == "__main__":
    main()
