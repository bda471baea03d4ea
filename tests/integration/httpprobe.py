#!/usr/bin/python3
"""Minimal HTTP/1.0 client for testing camsim's CGI side (runs inside snav-pc).

Reads a JSON list of requests on stdin and prints a JSON list of results.
Request: {"ip", "port": 80, "method": "GET", "path", "query": "" (with its
"?"), "body": null, "user": null, "password": "", "auth": "auto"|"basic"|
"digest"|"none", "uri": "path"|"target", "timeout": 5, "raw": false}.

"auto" sends Basic at once and answers one Digest challenge, like a device
client does; "digest" starts without credentials and answers the challenge.
Digest is computed here (RFC 2617, MD5). "raw" sends one request and reports
the bytes that came back until close or timeout, for misbehaving devices.
"""

import base64
import hashlib
import json
import os
import re
import socket
import sys
import time

CHALLENGE_FIELD = re.compile(r'([A-Za-z-]+)\s*=\s*(?:"([^"]*)"|([^\s,]*))')


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def compose(r, authorization):
    method = r.get("method", "GET")
    query = r.get("query", "")
    target = r["path"] + (query if method == "GET" else "")
    body = r.get("body")
    if body is None and method == "POST":
        body = query.lstrip("?")
    lines = [f"{method} {target} HTTP/1.0", "User-Agent: httpprobe", "Accept: */*",
             f"Host: {r['ip']}"]
    if body:
        lines.append(f"Content-Length: {len(body.encode())}")
    if authorization:
        lines.append(f"Authorization: {authorization}")
    return ("\r\n".join(lines) + "\r\n\r\n" + (body or "")).encode("utf-8"), target


def exchange(r, authorization):
    data, _ = compose(r, authorization)
    timeout = r.get("timeout", 5)
    out = {"status": None, "head": "", "body": "", "closed": False, "timed_out": False}
    got = b""
    try:
        with socket.create_connection((r["ip"], r.get("port", 80)), timeout=timeout) as s:
            s.sendall(data)
            deadline = time.monotonic() + timeout
            while True:
                s.settimeout(max(0.01, deadline - time.monotonic()))
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    out["timed_out"] = True
                    break
                if not chunk:
                    out["closed"] = True
                    break
                got += chunk
    except OSError as e:
        out["error"] = f"{type(e).__name__}: {e}"
        return out
    out["received"] = len(got)
    head, sep, body = got.partition(b"\r\n\r\n")
    out["head_len"] = len(head) + len(sep) if sep else None
    out["head"] = head.decode("latin-1")[:400] if sep else got.decode("latin-1")[:400]
    out["first_line"] = got.split(b"\r\n", 1)[0].decode("latin-1")[:200]
    out["body"] = body.decode("utf-8", "replace")
    m = re.match(r"HTTP/1\.\d (\d{3})", out["first_line"])
    out["status"] = int(m.group(1)) if m else None
    challenge = re.search(r"^WWW-Authenticate: (.*)$", head.decode("latin-1"), re.M)
    out["challenge"] = challenge.group(1).strip() if challenge else None
    return out


def digest_header(r, challenge):
    fields = {m.group(1).lower(): m.group(2) if m.group(2) is not None else m.group(3)
              for m in CHALLENGE_FIELD.finditer(challenge.split(" ", 1)[1])}
    method = r.get("method", "GET")
    _, target = compose(r, None)
    uri = target if r.get("uri") == "target" else r["path"]
    user, password = r["user"], r.get("password", "")
    realm, nonce = fields["realm"], fields["nonce"]
    ha1 = md5(f"{user}:{realm}:{password}")
    ha2 = md5(f"{method}:{uri}")
    parts = [f'username="{user}"', f'realm="{realm}"', f'nonce="{nonce}"', f'uri="{uri}"']
    if "qop" in fields:
        cnonce, nc = os.urandom(8).hex(), "00000001"
        response = md5(f"{ha1}:{nonce}:{nc}:{cnonce}:auth:{ha2}")
        parts += ['qop="auth"', f"nc={nc}", f'cnonce="{cnonce}"']
    else:
        response = md5(f"{ha1}:{nonce}:{ha2}")
    parts.append(f'response="{response}"')
    return "Digest " + ",".join(parts)


def run(r):
    mode = r.get("auth", "auto") if r.get("user") is not None else "none"
    first = None
    if mode in ("auto", "basic"):
        token = base64.b64encode(f"{r['user']}:{r.get('password', '')}".encode()).decode()
        first = f"Basic {token}"
    exchanges = [exchange(r, first)]
    last = exchanges[-1]
    if (not r.get("raw") and mode in ("auto", "digest") and last["status"] == 401
            and (last["challenge"] or "").startswith("Digest ")):
        exchanges.append(exchange(r, digest_header(r, last["challenge"])))
    return {"exchanges": exchanges}


def main():
    requests = json.load(sys.stdin)
    print(json.dumps([run(r) for r in requests]))


if __name__ == "__main__":
    main()
