#!/usr/bin/python3
"""snav info of one device against curl fetching the same pages.

Run by hand as root from the repository root (after scripts/build):
    /usr/bin/python3 bench/info_vs_curl.py [--runs 20] [--auth basic|digest]

One camsim device in the lab. A first `snav info` is journaled by camsim;
the requests it made (method, path, query, body) become one curl process
that fetches the same pages with the same credentials and authentication
scheme. Both are then run --runs times, alternating, each timed as a whole
process from outside (`ip netns exec` included for both); the medians and
their ratio snav/curl are reported (goal: at most 3).
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "integration"))
import labkit  # noqa: E402
import netlab  # noqa: E402

IP = "10.20.2.1"


def curl_command(requests, auth):
    """One curl process, one transfer per request snav made, in its order."""
    cmd = ["curl", "-s", "-S", "--fail-with-body"]
    for n, r in enumerate(requests):
        if n:
            cmd.append("--next")
        cmd += ["-u", "root:pw", "--digest" if auth == "digest" else "--basic", "-o", "/dev/null"]
        url = f"http://{IP}{r['path']}" + (f"?{r['query']}" if r.get("query") is not None else "")
        if r["method"] == "POST":
            cmd += ["--data-binary", r.get("body") or ""]
        cmd.append(url)
    return cmd


def timed(cmd):
    started = time.monotonic()
    run = labkit.ns_run(labkit.PC_NS, *cmd, timeout=120)
    took = time.monotonic() - started
    if run.returncode != 0:
        sys.exit(f"{cmd[0]} failed ({run.returncode}):\n{run.stdout}\n{run.stderr}")
    return took


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--runs", type=int, default=20)
    p.add_argument("--auth", choices=("basic", "digest"), default="basic")
    args = p.parse_args()
    labkit.require_root()
    snav = [str(labkit.require_snav()), "info", IP, "--password", "pw"]

    labkit.lab_down()
    labkit.lab_up()
    netlab.set_scenario("base")
    cam = labkit.Camsim([labkit.device("00-02-D1-B2-00-01", IP, "ORNX-QD1", segment="b", password="pw",
                                       auth=args.auth)]).start()
    try:
        mark = cam.mark()
        timed(snav)
        # Only the answered ones: a 401 before the credentials is the scheme's handshake, which curl repeats.
        requests = [e for e in cam.settled_journal()[mark:] if e.get("event") == "http" and e.get("status") == 200]
        curl = curl_command(requests, args.auth)
        timed(curl)
        snav_times, curl_times = [], []
        for _ in range(args.runs):
            snav_times.append(timed(snav))
            curl_times.append(timed(curl))
    finally:
        cam.cleanup()
        labkit.lab_down()

    snav_median, curl_median = statistics.median(snav_times), statistics.median(curl_times)
    print(f"pages: {len(requests)} ({', '.join(r['method'] + ' ' + r['path'] for r in requests)}), auth {args.auth}")
    print(f"snav info: median {snav_median * 1000:.1f} ms (min {min(snav_times) * 1000:.1f}, "
          f"max {max(snav_times) * 1000:.1f}) over {args.runs}")
    print(f"curl:      median {curl_median * 1000:.1f} ms (min {min(curl_times) * 1000:.1f}, "
          f"max {max(curl_times) * 1000:.1f}) over {args.runs}")
    print(f"ratio snav/curl: {snav_median / curl_median:.2f} (goal <= 3)")


if __name__ == "__main__":
    main()
