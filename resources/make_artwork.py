#!/usr/bin/env python3
"""Draws the wizard's pictures and icon.

Everything is drawn from shapes and text here, with fixed colours and no
randomness, so that every build produces the same files.

usage: make_artwork.py OUTPUT_DIR
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

BLUE = (44, 95, 147)
DARK = (24, 52, 86)
STEEL = (157, 188, 200)  # the button panels' colour
GREY = (120, 120, 120)
LIGHT = (236, 242, 246)
WHITE = (255, 255, 255)
GREEN = (52, 150, 76)
RED = (196, 40, 40)
AMBER = (240, 170, 30)
BUTTON_FACE = (240, 240, 240)

FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def font(size, bold=False):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    try:
        return ImageFont.truetype(os.path.join(FONT_DIR, name), size)
    except OSError:
        return ImageFont.load_default()


def blend(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def vertical_gradient(size, top, bottom):
    w, h = size
    img = Image.new("RGB", size)
    d = ImageDraw.Draw(img)
    for y in range(h):
        d.line([(0, y), (w, y)], fill=blend(top, bottom, y / max(1, h - 1)))
    return img


def horizontal_gradient(size, left, right):
    w, h = size
    img = Image.new("RGB", size)
    d = ImageDraw.Draw(img)
    for x in range(w):
        d.line([(x, 0), (x, h)], fill=blend(left, right, x / max(1, w - 1)))
    return img


def camera(d, x, y, s, body=WHITE, outline=DARK):
    """A dome-less box camera on a bracket, s = body width."""
    h = s * 0.45
    d.rounded_rectangle([x, y, x + s, y + h], radius=s * 0.08, fill=body, outline=outline, width=max(1, int(s / 30)))
    d.polygon([(x + s, y + h * 0.25), (x + s * 1.18, y + h * 0.1), (x + s * 1.18, y + h * 0.9), (x + s, y + h * 0.75)],
              fill=body, outline=outline)
    r = h * 0.28
    cx, cy = x + s * 1.18 + r * 0.2, y + h / 2
    d.ellipse([cx - r * 0.2, cy - r, cx + r * 1.6, cy + r], fill=DARK, outline=outline)
    d.ellipse([cx + r * 0.3, cy - r * 0.45, cx + r * 1.2, cy + r * 0.45], fill=(90, 140, 190))
    d.rectangle([x + s * 0.4, y + h, x + s * 0.52, y + h + s * 0.22], fill=outline)
    d.rectangle([x + s * 0.2, y + h + s * 0.22, x + s * 0.72, y + h + s * 0.28], fill=outline)
    d.ellipse([x + s * 0.08, y + h * 0.3, x + s * 0.16, y + h * 0.45], fill=GREEN)


def monitor(d, x, y, w, fill=WHITE, outline=DARK):
    h = w * 0.62
    d.rounded_rectangle([x, y, x + w, y + h], radius=4, fill=outline)
    d.rectangle([x + 5, y + 5, x + w - 5, y + h - 5], fill=(120, 170, 215))
    d.polygon([(x + w * 0.42, y + h), (x + w * 0.58, y + h), (x + w * 0.64, y + h + w * 0.16),
               (x + w * 0.36, y + h + w * 0.16)], fill=outline)
    d.rectangle([x + w * 0.28, y + h + w * 0.16, x + w * 0.72, y + h + w * 0.2], fill=outline)


def router(d, x, y, w, outline=DARK):
    h = w * 0.3
    d.line([(x + w * 0.2, y), (x + w * 0.1, y - w * 0.3)], fill=outline, width=3)
    d.line([(x + w * 0.8, y), (x + w * 0.9, y - w * 0.3)], fill=outline, width=3)
    d.rounded_rectangle([x, y, x + w, y + h], radius=6, fill=(70, 90, 110), outline=outline)
    for i in range(5):
        cx = x + w * 0.18 + i * w * 0.14
        d.ellipse([cx - 3, y + h / 2 - 3, cx + 3, y + h / 2 + 3], fill=(120, 230, 140))


def globe(d, cx, cy, r, outline=DARK):
    d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(90, 160, 220), outline=outline, width=2)
    d.ellipse([cx - r * 0.45, cy - r, cx + r * 0.45, cy + r], outline=WHITE, width=2)
    d.line([(cx, cy - r), (cx, cy + r)], fill=WHITE, width=2)
    d.line([(cx - r, cy), (cx + r, cy)], fill=WHITE, width=2)
    d.arc([cx - r * 0.95, cy - r * 1.2, cx + r * 0.95, cy - r * 0.2], 20, 160, fill=WHITE, width=2)
    d.arc([cx - r * 0.95, cy + r * 0.2, cx + r * 0.95, cy + r * 1.2], 200, 340, fill=WHITE, width=2)


def dashed(d, a, b, fill, width=3, dash=8):
    (x0, y0), (x1, y1) = a, b
    length = max(1.0, ((x1 - x0) ** 2 + (y1 - y0) ** 2) ** 0.5)
    n = int(length // dash)
    for i in range(0, n, 2):
        t0, t1 = i / n, min(1.0, (i + 1) / n)
        d.line([(x0 + (x1 - x0) * t0, y0 + (y1 - y0) * t0), (x0 + (x1 - x0) * t1, y0 + (y1 - y0) * t1)],
               fill=fill, width=width)


def cross(d, cx, cy, r, width=6):
    d.ellipse([cx - r - 4, cy - r - 4, cx + r + 4, cy + r + 4], fill=WHITE, outline=RED, width=3)
    d.line([(cx - r * 0.6, cy - r * 0.6), (cx + r * 0.6, cy + r * 0.6)], fill=RED, width=width)
    d.line([(cx - r * 0.6, cy + r * 0.6), (cx + r * 0.6, cy - r * 0.6)], fill=RED, width=width)


def banner(size, title):
    w, h = size
    img = horizontal_gradient(size, WHITE, (205, 222, 232))
    d = ImageDraw.Draw(img)
    d.rectangle([0, h - 4, w, h], fill=BLUE)
    d.rectangle([0, h - 7, w, h - 5], fill=STEEL)
    # the product mark in the top-left corner; the dialogs paint their titles below it
    d.text((20, 8), title, font=font(13, bold=True), fill=BLUE)
    for i, r in enumerate((70, 52, 34)):
        d.arc([w - 150 - r, h / 2 - r, w - 150 + r, h / 2 + r], 300, 60, fill=blend(STEEL, BLUE, i / 2), width=3)
    camera(d, w - 128, h * 0.22, 70)
    return img


def scene(size, internet, public, reachable):
    """PC and camera behind a router (private) or directly (public), then the Internet."""
    w, h = size
    img = vertical_gradient(size, WHITE, LIGHT)
    d = ImageDraw.Draw(img)
    ground = h - 40
    d.line([(20, ground + 24), (w - 20, ground + 24)], fill=STEEL, width=2)
    monitor(d, 30, ground - 80, 90)
    camera(d, 40, 22, 60)
    gx, gy = w - 80, h / 2 - 10
    if public:
        hub_x = 200
        d.ellipse([hub_x - 18, h / 2 - 28, hub_x + 18, h / 2 + 8], fill=STEEL, outline=DARK, width=2)
        d.text((hub_x - 42, h / 2 + 14), "Public IP", font=font(12, bold=True), fill=BLUE)
        d.line([(120, ground - 50), (hub_x - 18, h / 2 - 10)], fill=DARK, width=3)
        d.line([(120, 50), (hub_x - 18, h / 2 - 10)], fill=DARK, width=3)
        link_from = (hub_x + 18, h / 2 - 10)
    else:
        rx = 180
        router(d, rx, h / 2 - 12, 90)
        d.text((rx - 6, h / 2 + 22), "Private IP", font=font(12, bold=True), fill=BLUE)
        d.line([(120, ground - 50), (rx, h / 2)], fill=DARK, width=3)
        d.line([(120, 50), (rx, h / 2 - 6)], fill=DARK, width=3)
        link_from = (rx + 90, h / 2)
    globe(d, gx, gy, 44)
    d.text((gx - 30, gy + 52), "Internet", font=font(12, bold=True), fill=BLUE)
    if internet:
        d.line([link_from, (gx - 44, gy)], fill=GREEN, width=4)
    else:
        dashed(d, link_from, (gx - 44, gy), fill=GREY)
        mx, my = (link_from[0] + gx - 44) / 2, (link_from[1] + gy) / 2
        cross(d, mx, my, 14)
    if reachable:
        d.ellipse([w - 40, 10, w - 14, 36], fill=GREEN)
        d.line([(w - 34, 24), (w - 28, 30), (w - 19, 16)], fill=WHITE, width=3)
    return img


def analyzing(size):
    w, h = size
    img = vertical_gradient(size, WHITE, LIGHT)
    d = ImageDraw.Draw(img)
    monitor(d, 40, 40, 130)
    for i, r in enumerate((40, 70, 100)):
        d.arc([170 - r + 60, h / 2 - r, 170 + r + 60, h / 2 + r], 300, 60, fill=blend(BLUE, STEEL, i / 2), width=4)
    globe(d, w - 110, h / 2, 52)
    # magnifier over the globe
    cx, cy, r = w - 70, h / 2 + 30, 30
    d.ellipse([cx - r, cy - r, cx + r, cy + r], outline=DARK, width=6)
    d.line([(cx + r * 0.7, cy + r * 0.7), (cx + r * 1.6, cy + r * 1.6)], fill=DARK, width=10)
    return img


def unplug(size):
    w, h = size
    img = vertical_gradient(size, WHITE, LIGHT)
    d = ImageDraw.Draw(img)
    y = h / 2
    d.line([(10, y), (w / 2 - 40, y)], fill=DARK, width=8)
    d.rectangle([w / 2 - 44, y - 16, w / 2 - 12, y + 16], fill=(60, 60, 60))
    d.rectangle([w / 2 - 12, y - 9, w / 2 - 2, y + 9], fill=(200, 180, 60))
    d.rectangle([w / 2 + 18, y - 20, w / 2 + 60, y + 20], fill=(70, 90, 110), outline=DARK, width=2)
    d.rectangle([w / 2 + 22, y - 11, w / 2 + 36, y + 11], fill=(20, 20, 20))
    d.line([(w / 2 + 60, y), (w - 10, y)], fill=DARK, width=8)
    cross(d, w / 2 + 6, y - 42, 12, width=5)
    return img


def product_label(size):
    w, h = size
    img = Image.new("RGB", size, WHITE)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([2, 2, w - 3, h - 3], radius=8, fill=(250, 250, 244), outline=GREY, width=2)
    d.text((12, 8), "Model: XQ-1234", font=font(12, bold=True), fill=DARK)
    d.text((12, 28), "MAC: 00-02-D1-XX-XX-XX", font=font(12), fill=DARK)
    for i in range(46):
        bar = 1 + (i * 7) % 3
        x = 12 + i * 4
        d.rectangle([x, h - 26, x + bar - 1, h - 10], fill=(20, 20, 20))
    d.ellipse([w - 44, h - 44, w - 14, h - 14], outline=RED, width=3)
    return img


def side(size, kind):
    w, h = size
    img = vertical_gradient(size, (208, 224, 232), BLUE)
    d = ImageDraw.Draw(img)
    for i in range(6):
        r = 40 + i * 36
        d.arc([w / 2 - r, h * 0.3 - r, w / 2 + r, h * 0.3 + r], 200, 340, fill=blend((220, 234, 240), BLUE, i / 6),
              width=2)
    cx = w / 2
    if kind == "smart":
        camera(d, cx - 50, h * 0.22, 80)
        for k in range(3):  # sparkles: the guided path
            sx, sy = cx - 40 + k * 34, h * 0.12 + (k % 2) * 14
            d.polygon([(sx, sy - 9), (sx + 3, sy - 3), (sx + 9, sy), (sx + 3, sy + 3), (sx, sy + 9), (sx - 3, sy + 3),
                       (sx - 9, sy), (sx - 3, sy - 3)], fill=AMBER)
        label = "Smart\nSetup"
    elif kind == "manual":
        camera(d, cx - 50, h * 0.22, 80)
        gear(d, cx + 22, h * 0.44, 22, DARK)
        label = "Manual\nSetup"
    elif kind == "access":
        globe(d, cx, h * 0.3, 44)
        monitor(d, cx - 40, h * 0.45, 80)
        label = "Access\nInformation"
    else:
        d.rounded_rectangle([cx - 34, h * 0.18, cx + 34, h * 0.42], radius=6, fill=(60, 70, 80), outline=WHITE, width=2)
        for i in range(4):
            d.rectangle([cx - 24, h * 0.22 + i * 14, cx + 24, h * 0.22 + i * 14 + 6], fill=(120, 230, 140))
        d.polygon([(cx, h * 0.46), (cx + 22, h * 0.52), (cx + 8, h * 0.52), (cx + 8, h * 0.6), (cx - 8, h * 0.6),
                   (cx - 8, h * 0.52), (cx - 22, h * 0.52)], fill=AMBER, outline=DARK)
        label = "Firmware\nUpgrade"
    d.multiline_text((14, h - 78), label, font=font(17, bold=True), fill=WHITE, spacing=4)
    return img


def gear(d, cx, cy, r, fill):
    import math
    pts = []
    teeth = 8
    for i in range(teeth * 2):
        a = math.pi * i / teeth
        rr = r if i % 2 == 0 else r * 0.75
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    d.polygon(pts, fill=fill)
    d.ellipse([cx - r * 0.32, cy - r * 0.32, cx + r * 0.32, cy + r * 0.32], fill=WHITE)


def arrow(size, up):
    w, h = size
    img = Image.new("RGB", size, BUTTON_FACE)
    d = ImageDraw.Draw(img)
    if up:
        d.polygon([(w / 2, 2), (w - 3, h - 3), (2, h - 3)], fill=BLUE)
    else:
        d.polygon([(2, 2), (w - 3, 2), (w / 2, h - 3)], fill=BLUE)
    return img


def warning(size):
    w, h = size
    img = Image.new("RGB", size, BUTTON_FACE)
    d = ImageDraw.Draw(img)
    d.polygon([(w / 2, 1), (w - 1, h - 2), (0, h - 2)], fill=AMBER, outline=(120, 80, 0))
    d.line([(w / 2, h * 0.35), (w / 2, h * 0.65)], fill=(0, 0, 0), width=2)
    d.point([(w / 2, h * 0.8), (w / 2 - 1, h * 0.8)], fill=(0, 0, 0))
    return img


def reset_button(size):
    w, h = size
    img = Image.new("RGB", size, WHITE)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([4, h * 0.2, w - 5, h * 0.8], radius=6, fill=(70, 80, 90))
    d.ellipse([w / 2 - 9, h / 2 - 9, w / 2 + 9, h / 2 + 9], fill=(20, 20, 20), outline=WHITE, width=2)
    d.line([(w / 2, h / 2), (w / 2, 2)], fill=AMBER, width=3)
    d.polygon([(w / 2 - 6, 8), (w / 2 + 6, 8), (w / 2, 0)], fill=AMBER)
    d.text((8, h * 0.8 + 2), "RESET", font=font(10, bold=True), fill=DARK)
    return img


def check(size):
    w, h = size
    img = Image.new("RGB", size, WHITE)
    d = ImageDraw.Draw(img)
    d.ellipse([1, 1, w - 2, h - 2], fill=GREEN)
    d.line([(w * 0.26, h * 0.52), (w * 0.44, h * 0.7), (w * 0.76, h * 0.32)], fill=WHITE, width=max(3, w // 10))
    return img


def logo(size, background=WHITE):
    w, h = size
    img = Image.new("RGB", size, background)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([1, 1, w - 2, h - 2], radius=w // 6, fill=BLUE)
    d.ellipse([w * 0.18, h * 0.18, w * 0.82, h * 0.82], fill=WHITE)
    d.ellipse([w * 0.3, h * 0.3, w * 0.7, h * 0.7], fill=DARK)
    d.ellipse([w * 0.4, h * 0.4, w * 0.56, h * 0.56], fill=(120, 180, 230))
    d.ellipse([w * 0.74, h * 0.08, w * 0.92, h * 0.26], fill=GREEN)
    return img


def setup_gear(size):
    w, h = size
    img = Image.new("RGB", size, WHITE)
    d = ImageDraw.Draw(img)
    gear(d, w / 2, h / 2, w * 0.46, BLUE)
    return img


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    pictures = {
        "bitmap_banner1.bmp": banner((681, 90), "Setup Navigator 4"),
        "bitmap_banner2.bmp": banner((520, 80), "Setup Navigator 4"),
        "bitmap_analyzing.bmp": analyzing((480, 220)),
        "bitmap_publicIP.bmp": scene((480, 220), internet=True, public=True, reachable=True),
        "bitmap_privateIP.bmp": scene((480, 220), internet=True, public=False, reachable=True),
        "bitmap_UNPublicIP.bmp": scene((480, 220), internet=False, public=True, reachable=False),
        "bitmap_UNPrivateIP.bmp": scene((480, 220), internet=False, public=False, reachable=False),
        "bitmap_unplugethernet.bmp": unplug((240, 140)),
        "bitmap_mac_no.bmp": product_label((220, 80)),
        "bitmap_leftside_smartsetup.bmp": side((150, 470), "smart"),
        "bitmap_leftside_manualsetup.bmp": side((150, 470), "manual"),
        "bitmap_leftside_accessinfo.bmp": side((150, 470), "access"),
        "bitmap_leftside_firmwareupgrade.bmp": side((150, 470), "upgrade"),
        "bitmap_arrowup.bmp": arrow((18, 12), up=True),
        "bitmap_arrowdown.bmp": arrow((18, 12), up=False),
        "bitmap_accessWarning.bmp": warning((18, 18)),
        "bitmap_reset.bmp": reset_button((64, 64)),
        "bitmap_check_48.bmp": check((48, 48)),
        "bitmap_logo.bmp": logo((64, 64)),
        "bitmap_setup2_32.bmp": setup_gear((32, 32)),
    }
    for name, img in pictures.items():
        img.save(os.path.join(out, name), format="BMP")
    icon = Image.new("RGBA", (48, 48), (0, 0, 0, 0))
    icon.paste(logo((48, 48)), (0, 0))
    mask = Image.new("L", (48, 48), 0)
    ImageDraw.Draw(mask).rounded_rectangle([1, 1, 46, 46], radius=8, fill=255)
    icon.putalpha(mask)
    icon.save(os.path.join(out, "zn4_logo.png"), format="PNG")
    # the desktop file's icon, at a size the launchers like
    icon.resize((128, 128), Image.LANCZOS).save(os.path.join(out, "setup-navigator.png"), format="PNG")


if __name__ == "__main__":
    main()
