#!/usr/bin/python3
"""Minimal PC side for testing camsim itself (runs inside snav-pc).

Broadcasts queries from one address, prints every datagram received as a JSON
line and acknowledges it, so the simulator can be checked without snav.
"""

import argparse
import json
import select
import socket
import struct
import time

PORT = 10000


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", required=True)
    p.add_argument("--mac", help="12 hex digits: search for this MAC only")
    p.add_argument("--txn", type=int, default=1)
    p.add_argument("--count", type=int, default=3)
    p.add_argument("--wait", type=float, default=1.0)
    p.add_argument("--no-ack", action="store_true")
    a = p.parse_args()

    query = struct.pack("<BI", 1, a.txn)
    if a.mac:
        query += bytes((2, 6)) + bytes.fromhex(a.mac)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind((a.bind, 0))
    for _ in range(a.count):
        s.sendto(query, ("255.255.255.255", PORT))
    end = time.monotonic() + a.wait
    while (left := end - time.monotonic()) > 0:
        if not select.select([s], [], [], left)[0]:
            break
        data, (ip, port) = s.recvfrom(65535)
        rec = {"src": ip, "sport": port, "hex": data.hex(), "acked": False}
        if not a.no_ack and len(data) >= 5:
            try:
                s.sendto(struct.pack("<BI", 3, struct.unpack_from("<I", data, 1)[0]), (ip, port))
                rec["acked"] = True
            except OSError:
                pass   # off-subnet device: no route from the PC, like a real one
        print(json.dumps(rec), flush=True)


if __name__ == "__main__":
    main()
