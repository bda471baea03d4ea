"""Minimal ONVIF test client run inside the lab PC's namespace.

Reads a JSON list of requests on stdin, writes a JSON list of results. Kinds:
  {"kind": "soap", "url", "op", "ns", "inner", "soap": "1.2"|"1.1", "action": bool,
   "auth": "none"|"token"|"digest", "user", "password", "created_offset": s, "timeout"}
    -> {"status", "content_type", "body", "challenges"}
  {"kind": "post", "url", "data_text"} -> {"status"}
  {"kind": "probe", "iface_addr", "types", "wait", "message_id", "to"}
    -> {"answers": [{"src", "at", "body"}]}
Digest answers come from the standard library's urllib digest handler (MD5), or
from curl ("auth": "curl-digest", SHA-256 too).
"""

import base64
import hashlib
import json
import os
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request

SOAP_NS = {"1.2": "http://www.w3.org/2003/05/soap-envelope",
           "1.1": "http://schemas.xmlsoap.org/soap/envelope/"}
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
TOKEN_PROFILE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0"


def token_header(user, password, offset):
    nonce = os.urandom(16)
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + offset))
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode())
                              .digest()).decode()
    return (f'<Security xmlns="{WSSE}"><UsernameToken><Username>{user}</Username>'
            f'<Password Type="{TOKEN_PROFILE}#PasswordDigest">{digest}</Password>'
            f'<Nonce EncodingType="http://docs.oasis-open.org/wss/2004/01/'
            f'oasis-200401-soap-message-security-1.0#Base64Binary">'
            f'{base64.b64encode(nonce).decode()}</Nonce>'
            f'<Created xmlns="{WSU}">{created}</Created></UsernameToken></Security>')


def soap(r):
    version = r.get("soap", "1.2")
    header = ""
    if r.get("auth") == "token":
        header = f"<s:Header>{token_header(r['user'], r['password'], r.get('created_offset', 0))}</s:Header>"
    body = (f'<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="{SOAP_NS[version]}">'
            f'{header}<s:Body><{r["op"]} xmlns="{r["ns"]}">{r.get("inner", "")}</{r["op"]}>'
            f"</s:Body></s:Envelope>").encode()
    action = f'{r["ns"]}/{r["op"]}'
    headers = {}
    if version == "1.2":
        ctype = "application/soap+xml; charset=utf-8"
        if r.get("action"):
            ctype += f'; action="{action}"'
    else:
        ctype = "text/xml; charset=utf-8"
        headers["SOAPAction"] = f'"{action}"'
    headers["Content-Type"] = ctype
    if r.get("auth") == "curl-digest":
        return curl_digest(r, body, headers)
    handlers = []
    if r.get("auth") == "digest":
        mgr = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        mgr.add_password(None, r["url"], r["user"], r["password"])
        handlers.append(urllib.request.HTTPDigestAuthHandler(mgr))
    opener = urllib.request.build_opener(*handlers)
    req = urllib.request.Request(r["url"], data=body, headers=headers, method="POST")
    try:
        with opener.open(req, timeout=r.get("timeout", 10)) as resp:
            status, hdrs, data = resp.status, resp.headers, resp.read()
    except urllib.error.HTTPError as e:
        status, hdrs, data = e.code, e.headers, e.read()
    except (urllib.error.URLError, OSError) as e:
        return {"status": None, "error": str(e)}
    return {"status": status, "content_type": hdrs.get("Content-Type"),
            "challenges": hdrs.get_all("WWW-Authenticate") or [],
            # urllib's own refusal (a digest it gave up on) has a text body
            "body": data if isinstance(data, str) else data.decode("utf-8", "replace")}


def curl_digest(r, body, headers):
    """curl's RFC 7616 Digest (urllib's handler knows only MD5 and SHA-1)."""
    cmd = ["curl", "-s", "-S", "--digest", "-u", f"{r['user']}:{r['password']}",
           "--max-time", str(r.get("timeout", 10)), "--data-binary", "@-", "-D", "/dev/stderr",
           "-o", "-"]
    for k, v in headers.items():
        cmd += ["-H", f"{k}: {v}"]
    p = subprocess.run(cmd + [r["url"]], input=body, capture_output=True)
    heads = p.stderr.decode("latin-1").split("\r\n\r\n")
    last = [h for h in heads if h.startswith("HTTP/")][-1].split("\r\n")
    fields = [line.split(":", 1) for line in last[1:] if ":" in line]
    return {"status": int(last[0].split()[1]),
            "content_type": next((v.strip() for k, v in fields if k.lower() == "content-type"), None),
            "challenges": [v.strip() for k, v in fields if k.lower() == "www-authenticate"],
                        "body": p.stdout.decode("utf-8", "replace")}


def post(r):
    req = urllib.request.Request(r["url"], data=r["data_text"].encode(), method="POST",
                                 headers={"Content-Type": "application/octet-stream"})
    try:
        with urllib.request.urlopen(req, timeout=10) as resp:
            return {"status": resp.status}
    except urllib.error.HTTPError as e:
        return {"status": e.code}
    except (urllib.error.URLError, OSError) as e:
        return {"status": None, "error": str(e)}


def probe(r):
    mid = r["message_id"]
    types = r.get("types", "dn:NetworkVideoTransmitter")
    msg = ('<?xml version="1.0" encoding="utf-8"?>'
           '<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" '
           'xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
           'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
           'xmlns:dn="http://www.onvif.org/ver10/network/wsdl" '
           'xmlns:dp0="http://www.onvif.org/ver10/network/wsdl">'
           f"<e:Header><w:MessageID>{mid}</w:MessageID>"
           "<w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
           "<w:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>"
           f"</e:Header><e:Body><d:Probe><d:Types>{types}</d:Types></d:Probe></e:Body>"
           "</e:Envelope>").encode()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((r["iface_addr"], 0))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(r["iface_addr"]))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    start = time.monotonic()
    s.sendto(msg, (r.get("to", "239.255.255.250"), 3702))
    answers = []
    while True:
        left = r.get("wait", 1.5) - (time.monotonic() - start)
        if left <= 0:
            break
        s.settimeout(left)
        try:
            data, addr = s.recvfrom(65535)
        except socket.timeout:
            break
        answers.append({"src": addr[0], "at": time.monotonic() - start,
                        "body": data.decode("utf-8", "replace")})
    return {"answers": answers}


def main():
    out = []
    for r in json.load(sys.stdin):
        out.append({"soap": soap, "post": post, "probe": probe}[r["kind"]](r))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
