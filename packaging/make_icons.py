#!/usr/bin/env python3
"""Draws the desktop icon in the hicolor theme's usual sizes.

The picture is the wizard's own logo (resources/make_artwork.py), drawn large
and scaled down to each size so that small icons stay clean.

usage: make_icons.py OUTPUT_DIR   (writes OUTPUT_DIR/NxN/apps/setup-navigator.png)
"""
import os
import sys

from PIL import Image, ImageDraw

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources"))
import make_artwork  # noqa: E402

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
MASTER = 512


def master():
    picture = make_artwork.logo((MASTER, MASTER)).convert("RGBA")
    # transparent outside the rounded square, like the window icon
    mask = Image.new("L", (MASTER, MASTER), 0)
    ImageDraw.Draw(mask).rounded_rectangle([8, 8, MASTER - 9, MASTER - 9], radius=MASTER // 6, fill=255)
    picture.putalpha(mask)
    return picture


def main():
    out = sys.argv[1]
    big = master()
    for size in SIZES:
        folder = os.path.join(out, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        big.resize((size, size), Image.LANCZOS).save(os.path.join(folder, "setup-navigator.png"), format="PNG")


if __name__ == "__main__":
    main()
