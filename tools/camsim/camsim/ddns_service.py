"""The maker's DDNS service (TCP 3495) and the four check-IP web services.

A sibling of the device simulator for the lab's "Internet" (snav-inet). The
DDNS service speaks the line protocol: on connect it sends a salt message
(10 characters and LF, unless told otherwise), reads one encoded request
line, decodes it and answers with a "retc=" text, then closes. The check-IP
services answer an HTTP GET with the caller's address in each provider's
reply format. Every request is journaled; a key is never written in clear.
"""

import asyncio
import random
import string

from . import ddns_codec

# Reply formats of the check-IP providers; {ip} is the caller's address.
CHECKIP_FORMATS = {
    "noip": "{ip}",
    "dnspark": "<html><head><title>DNSPark IP Detect</title></head>"
               "<body>Current Address: {ip}</body></html>\n",
    "dyndns": "<html><head><title>Current IP Check</title></head>"
              "<body>Current IP Address: {ip}</body></html>\r\n",
    "tzo": "IPAddress:{ip},Expiration:2030-12-31\r\n",
}

# Default DDNS replies by request type; "{host}" and "{ip}" are filled in.
DEFAULT_REPLIES = {
    "register": "retc=0:{host}:{ip}\n",
    "request-key": "retc=0\n",
    "checkip": "retc=0:{ip}\n",
}

SILENT = "silent"     # never answer; hold the connection until the client goes
CLOSE = "close"       # close without a reply
HOLD_SECONDS = 120


def _mask(fields):
    out = dict(fields)
    if "key" in out:
        out["key"] = "***" if out["key"] else ""
    return out


def parse_request(text):
    """The decoded request text as (type, fields)."""
    if text.startswith("checkIP&"):
        return "checkip", {"salt": text[len("checkIP&"):]}
    kind = "register"
    if text.startswith("forgetpassword&"):
        kind = "request-key"
        text = text[len("forgetpassword&"):]
    fields = {}
    for part in text.split("&"):
        name, sep, value = part.partition("=")
        if not sep:
            return "unknown", {}
        fields[name] = value
    if kind == "register" and "MAC" not in fields:
        kind = "unknown"
    return kind, fields


class DdnsService:
    """config: {"bind", "port", "salt_bytes", "replies": {type: text|"silent"|"close"},
    "silent": bool (no salt either), "expect_key": text}"""

    def __init__(self, config, journal):
        self.config = config
        self.journal = journal
        self.server = None
        self.held = set()

    async def start(self):
        self.server = await asyncio.start_server(self._client, self.config.get("bind", "0.0.0.0"),
                                                 self.config.get("port", 3495), reuse_address=True)

    async def stop(self):
        if self.server:
            self.server.close()
        for w in list(self.held):
            w.close()

    async def _hold(self, reader, writer):
        self.held.add(writer)
        try:
            await asyncio.wait_for(reader.read(), HOLD_SECONDS)
        except (asyncio.TimeoutError, ConnectionError):
            pass
        finally:
            self.held.discard(writer)

    async def _client(self, reader, writer):
        peer = writer.get_extra_info("peername")[0]
        cfg = self.config
        record = {"event": "ddns", "src": peer}
        try:
            if cfg.get("silent"):
                record["reply"] = None
                self.journal.write(**record)
                await self._hold(reader, writer)
                return
            n = int(cfg.get("salt_bytes", 11))
            salt = "".join(random.choice(string.ascii_letters + string.digits) for _ in range(10))
            message = (salt + "\n").encode()
            message = message[:n] if n <= len(message) else message + b"x" * (n - len(message))
            writer.write(message)
            await writer.drain()
            try:
                line = await asyncio.wait_for(reader.readline(), 30)
            except asyncio.TimeoutError:
                line = b""
            record["salt_bytes"] = n
            record["raw_length"] = len(line)
            record["crlf"] = line.endswith(b"\r\n")
            encoded = line.rstrip(b"\r\n").decode("ascii", "replace")
            try:
                text = ddns_codec.decode(encoded).decode("utf-8", "replace")
            except ValueError as e:
                record.update(type="undecodable", error=str(e))
                self.journal.write(**record)
                return
            kind, fields = parse_request(text)
            record["type"] = kind
            record["fields"] = _mask(fields)
            record["length"] = len(text)
            record["salt_ok"] = fields.get("salt") == salt
            if "expect_key" in cfg and "key" in fields:
                record["key_matches"] = fields["key"] == cfg["expect_key"]
            reply = cfg.get("replies", {}).get(kind, DEFAULT_REPLIES.get(kind, "retc=9\n"))
            record["reply"] = reply
            self.journal.write(**record)
            if reply == SILENT:
                await self._hold(reader, writer)
                return
            if reply == CLOSE:
                return
            ip = cfg.get("public_ip") or peer
            writer.write(reply.format(host=fields.get("hostname", ""), ip=ip).encode())
            await writer.drain()
        except ConnectionError as e:
            record["error"] = str(e)
            self.journal.write(**record)
        finally:
            writer.close()


class CheckIpService:
    """config: {"name" (noip|dnspark|dyndns|tzo), "bind", "port", "mode": "ok" |
    "status:NNN" | "no_marker" | "long_digits" | "empty" | "silent", "public_ip"}"""

    def __init__(self, config, journal):
        self.config = config
        self.journal = journal
        self.server = None
        self.held = set()

    async def start(self):
        self.server = await asyncio.start_server(self._client, self.config["bind"], self.config["port"],
                                                 reuse_address=True)

    async def stop(self):
        if self.server:
            self.server.close()
        for w in list(self.held):
            w.close()

    async def _client(self, reader, writer):
        peer = writer.get_extra_info("peername")[0]
        name = self.config["name"]
        mode = self.config.get("mode", "ok")
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 30)
        except (asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError,
                ConnectionError):
            writer.close()
            return
        lines = head.decode("latin-1").split("\r\n")
        request = lines[0].split(" ")
        headers = {}
        for line in lines[1:]:
            k, sep, v = line.partition(":")
            if sep:
                headers[k.strip().lower()] = v.strip()
        self.journal.write(event="checkip", service=name, src=peer, method=request[0],
                           path=request[1] if len(request) > 1 else "",
                           user_agent=headers.get("user-agent"), host=headers.get("host"), mode=mode)
        try:
            if mode == "silent":
                self.held.add(writer)
                try:
                    await asyncio.wait_for(reader.read(), HOLD_SECONDS)
                except asyncio.TimeoutError:
                    pass
                self.held.discard(writer)
                return
            ip = self.config.get("public_ip") or peer
            status = "200 OK"
            body = CHECKIP_FORMATS[name].format(ip=ip)
            if mode.startswith("status:"):
                code = mode.split(":", 1)[1]
                status = f"{code} Status {code}"
            elif mode == "no_marker":
                body = "<html><body>Your address: " + ip + "</body></html>"
                if name == "noip":
                    body = "no address here"
            elif mode == "long_digits":
                body = CHECKIP_FORMATS[name].format(ip="1234567890.1234567890.1")
            elif mode == "empty":
                body = ""
            data = body.encode()
            writer.write((f"HTTP/1.1 {status}\r\nContent-Type: text/html\r\n"
                          f"Content-Length: {len(data)}\r\nConnection: close\r\n\r\n").encode() + data)
            await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()
