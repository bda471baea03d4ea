"""The request codec of the maker's DDNS service (the program's
ORVAStrCodec): byte i becomes c = (b + k + previous c) mod 256, written as
two lower-case hexadecimal digits; k comes from the 16-bit generator
s = s * 0x41C6 + 0x3039 started at 0x4F52 (its high byte), the chain from
0x5A."""

CHAIN_START = 0x5A
SEED = 0x4F52


def _keys(n):
    s = SEED
    for _ in range(n):
        yield (s >> 8) & 0xFF
        s = (s * 0x41C6 + 0x3039) & 0xFFFF


def encode(data: bytes) -> str:
    out = []
    prev = CHAIN_START
    for b, k in zip(data, _keys(len(data))):
        c = (b + k + prev) & 0xFF
        out.append(f"{c:02x}")
        prev = c
    return "".join(out)


def decode(text: str) -> bytes:
    if len(text) % 2:
        raise ValueError("odd length")
    try:
        raw = bytes.fromhex(text)
    except ValueError:
        raise ValueError("not hexadecimal") from None
    out = bytearray()
    prev = CHAIN_START
    for c, k in zip(raw, _keys(len(raw))):
        out.append((c - k - prev) & 0xFF)
        prev = c
    return bytes(out)
