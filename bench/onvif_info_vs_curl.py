#!/usr/bin/python3
"""snav info of one ONVIF device against curl posting the same SOAP requests.

Run by hand as root (after scripts/build):
    /usr/bin/python3 bench/onvif_info_vs_curl.py [--runs 20]

One camsim ONVIF device that takes HTTP Digest (the scheme curl speaks). A
first `snav info` is journaled by camsim; the operations it had answered
become one curl process that posts the same requests, in the same order,
with the same credentials. Both are then run --runs times, alternating, each
timed as a whole process from outside; the medians and their ratio snav/curl
are reported (goal: at most 2).
"""

import argparse
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
import labkit  # noqa: E402
import netlab  # noqa: E402
from info_vs_curl import timed  # noqa: E402  (the same whole-process timing)

IP = "10.20.3.1"
NS = {"device": "http://www.onvif.org/ver10/device/wsdl", "media": "http://www.onvif.org/ver10/media/wsdl"}


def envelope(op, service, inner=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>'
            f'<{op} xmlns="{NS[service]}">{inner}</{op}></s:Body></s:Envelope>')


def curl_command(records, profiles):
    cmd = ["curl", "-s", "-S", "--fail-with-body"]
    stream_uris = iter(profiles)
    for n, r in enumerate(records):
        if n:
            cmd.append("--next")
        service = "media" if r["path"].endswith("media_service") else "device"
        inner = ""
        if r["op"] == "GetStreamUri":
            inner = ('<StreamSetup><Stream xmlns="http://www.onvif.org/ver10/schema">RTP-Unicast</Stream>'
                     '<Transport xmlns="http://www.onvif.org/ver10/schema"><Protocol>RTSP</Protocol>'
                     f'</Transport></StreamSetup><ProfileToken>{next(stream_uris)}</ProfileToken>')
        if r["op"] != "GetSystemDateAndTime":
            cmd += ["-u", "admin:pw", "--digest"]
        cmd += ["-o", "/dev/null", "-H", "Content-Type: application/soap+xml; charset=utf-8",
                "--data-binary", envelope(r["op"], service, inner), f"http://{IP}{r['path']}"]
    return cmd


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--runs", type=int, default=20)
    args = p.parse_args()
    labkit.require_root()
    snav = [str(labkit.require_snav()), "info", IP, "--protocol", "onvif", "--password", "pw"]

    labkit.lab_down()
    labkit.lab_up()
    netlab.set_scenario("base")
    cam = labkit.Camsim([], onvif=[dict(ip=IP, segment="b", password="pw", auth="digest")]).start()
    try:
        mark = cam.mark()
        timed(snav)
        records = [e for e in cam.settled_journal()[mark:]
                   if e.get("event") == "onvif" and e.get("status") == 200]
        curl = curl_command(records, ["Profile_1", "Profile_2"])
        timed(curl)
        snav_times, curl_times = [], []
        for _ in range(args.runs):
            snav_times.append(timed(snav))
            curl_times.append(timed(curl))
    finally:
        cam.cleanup()
        labkit.lab_down()

    snav_median, curl_median = statistics.median(snav_times), statistics.median(curl_times)
    print(f"operations: {len(records)} ({', '.join(r['op'] for r in records)})")
    print(f"snav info: median {snav_median * 1000:.1f} ms (min {min(snav_times) * 1000:.1f}, "
          f"max {max(snav_times) * 1000:.1f}) over {args.runs}")
    print(f"curl:      median {curl_median * 1000:.1f} ms (min {min(curl_times) * 1000:.1f}, "
          f"max {max(curl_times) * 1000:.1f}) over {args.runs}")
    print(f"ratio snav/curl: {snav_median / curl_median:.2f} (goal <= 2)")


if __name__ == "__main__":
    main()
