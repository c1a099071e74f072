#!/usr/bin/env python3
"""Draws the scanner's icons and bitmaps and writes them as .ico and .bmp files.

Every picture is a function that draws on a square canvas of SIZE x SIZE units
(scaled up for smooth edges, then reduced). Icons carry 16 and 32 pixel images with
an alpha channel and an AND mask; bitmaps are 24-bit with a key colour as background
(black for the scan buttons, white for the logo), since the buttons draw them with a
transparent colour. Needs Pillow (Debian: python3-pil). The generated files are kept
in the repository, so building never runs this script.

    scanner/resources/art/make_art.py                  rewrites the files beside this script
    scanner/resources/art/make_art.py --preview X.png  draws a sheet of all pictures
"""
import os
import struct
import sys

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 64  # drawing units of every picture
SUPER = 8  # supersampling factor per output pixel


class Pen:
    """Drawing in picture units on a supersampled RGBA canvas."""

    def __init__(self, pixels):
        self.scale = pixels * SUPER / SIZE
        self.image = Image.new("RGBA", (pixels * SUPER, pixels * SUPER), (0, 0, 0, 0))
        self.draw = ImageDraw.Draw(self.image)
        self.pixels = pixels

    def _p(self, points):
        return [(x * self.scale, y * self.scale) for x, y in points]

    def _box(self, box):
        x0, y0, x1, y1 = box
        return [x0 * self.scale, y0 * self.scale, x1 * self.scale, y1 * self.scale]

    def _w(self, width):
        return max(1, int(round(width * self.scale)))

    def polygon(self, points, fill, outline=None, width=2):
        self.draw.polygon(self._p(points), fill=fill)
        if outline:
            self.line(points + [points[0]], outline, width)

    def rect(self, box, fill, outline=None, width=2, radius=0):
        self.draw.rounded_rectangle(self._box(box), radius=radius * self.scale, fill=fill,
                                    outline=outline, width=self._w(width) if outline else 0)

    def ellipse(self, box, fill, outline=None, width=2):
        self.draw.ellipse(self._box(box), fill=fill, outline=outline,
                          width=self._w(width) if outline else 0)

    def line(self, points, fill, width=2):
        self.draw.line(self._p(points), fill=fill, width=self._w(width), joint="curve")
        r = width * self.scale / 2
        for x, y in self._p([points[0], points[-1]]):
            self.draw.ellipse([x - r, y - r, x + r, y + r], fill=fill)

    def arc(self, box, start, end, fill, width=2):
        self.draw.arc(self._box(box), start, end, fill=fill, width=self._w(width))

    def result(self):
        return self.image.resize((self.pixels, self.pixels), Image.LANCZOS)


# ---------------------------------------------------------------- colours
OUTLINE = (40, 52, 70, 255)
BLUE = (38, 104, 196, 255)
BLUE_LIGHT = (92, 160, 236, 255)
BLUE_DARK = (22, 62, 128, 255)
GREEN = (46, 160, 67, 255)
GREEN_DARK = (24, 110, 42, 255)
YELLOW = (250, 196, 54, 255)
YELLOW_DARK = (196, 138, 18, 255)
RED = (214, 56, 48, 255)
GREY = (178, 186, 196, 255)
GREY_LIGHT = (222, 228, 234, 255)
GREY_DARK = (104, 114, 128, 255)
WHITE = (255, 255, 255, 255)
PAPER = (250, 251, 252, 255)


# ---------------------------------------------------------------- pictures
def shield(pen, x0=8, y0=4, x1=56, y1=60, mark=True):
    mid = (x0 + x1) / 2
    body = [(mid, y0), (x1, y0 + 8), (x1, y0 + 26), (mid + 14, y1 - 10), (mid, y1),
            (mid - 14, y1 - 10), (x0, y0 + 26), (x0, y0 + 8)]
    pen.polygon(body, BLUE, OUTLINE, 2.5)
    half = [(mid, y0 + 4), (x1 - 4, y0 + 11), (x1 - 4, y0 + 26), (mid + 11, y1 - 13), (mid, y1 - 5)]
    pen.polygon(half, BLUE_DARK)
    if mark:
        pen.line([(mid - 12, y0 + 27), (mid - 3, y0 + 36), (mid + 13, y0 + 17)], WHITE, 6)


def app_icon(pen):
    shield(pen)


def logo(pen):
    shield(pen, 6, 3, 58, 61)


def magnifier(pen, cx, cy, r, handle=True):
    pen.ellipse((cx - r, cy - r, cx + r, cy + r), (220, 236, 252, 235), OUTLINE, 3)
    pen.arc((cx - r + 4, cy - r + 4, cx + r - 4, cy + r - 4), 200, 260, WHITE, 2)
    if handle:
        d = r * 0.72
        pen.line([(cx + d, cy + d), (cx + d + 13, cy + d + 13)], OUTLINE, 7)
        pen.line([(cx + d + 2, cy + d + 2), (cx + d + 12, cy + d + 12)], GREY_DARK, 4)


def quick_scan(pen):
    shield(pen, 6, 4, 50, 58, mark=False)
    bolt = [(31, 10), (17, 35), (27, 35), (22, 54), (40, 27), (30, 27), (36, 10)]
    pen.polygon(bolt, YELLOW, YELLOW_DARK, 1.5)
    magnifier(pen, 44, 42, 9)


def drive_box(pen, x0, y0, x1, y1, led=GREEN):
    pen.rect((x0, y0, x1, y1), GREY, OUTLINE, 2.5, radius=4)
    pen.rect((x0 + 3, y0 + 3, x1 - 3, (y0 + y1) / 2), GREY_LIGHT, radius=2)
    pen.ellipse((x1 - 11, y1 - 10, x1 - 5, y1 - 4), led)
    for i in range(3):
        x = x0 + 6 + i * 5
        pen.line([(x, y1 - 9), (x, y1 - 5)], GREY_DARK, 2)


def full_scan(pen):
    drive_box(pen, 4, 10, 46, 28)
    drive_box(pen, 4, 32, 46, 50)
    magnifier(pen, 42, 36, 12)


def folder(pen, x0=4, y0=10, x1=60, y1=54, open_=False):
    pen.polygon([(x0, y0 + 4), (x0 + 4, y0), (x0 + 18, y0), (x0 + 22, y0 + 5), (x1 - 2, y0 + 5),
                 (x1, y0 + 8), (x1, y1), (x0, y1)], YELLOW_DARK, OUTLINE, 2)
    if open_:
        pen.rect((x0 + 5, y0 + 8, x1 - 5, y1 - 6), PAPER, GREY_DARK, 1.5)
        pen.polygon([(x0 + 9, y0 + 18), (x1 + 2, y0 + 18), (x1 - 6, y1), (x0, y1)],
                    YELLOW, OUTLINE, 2)
    else:
        pen.polygon([(x0, y0 + 12), (x1, y0 + 12), (x1, y1), (x0, y1)], YELLOW, OUTLINE, 2)
        pen.line([(x0 + 3, y0 + 15), (x1 - 3, y0 + 15)], (255, 226, 130, 255), 2)


def custom_scan(pen):
    folder(pen, 2, 10, 50, 50)
    magnifier(pen, 42, 40, 11)


def restore(pen):
    page(pen, 14, 8, 50, 56)
    pen.arc((6, 6, 58, 58), 200, 470, GREEN, 6)
    pen.polygon([(2, 22), (16, 26), (4, 38)], GREEN, GREEN_DARK, 1)


def page(pen, x0=12, y0=4, x1=52, y1=60, lines=True):
    fold = 12
    pen.polygon([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)], PAPER, OUTLINE, 2.5)
    pen.polygon([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)], GREY_LIGHT, OUTLINE, 2)
    if lines:
        for i in range(4):
            y = y0 + 20 + i * 8
            if y < y1 - 6:
                pen.line([(x0 + 7, y), (x1 - 7 - (8 if i == 3 else 0), y)], GREY, 3)


def document(pen):
    page(pen)


def document_arrow(pen):
    page(pen, 8, 4, 44, 60)
    pen.polygon([(30, 30), (46, 30), (46, 22), (62, 38), (46, 54), (46, 46), (30, 46)],
                GREEN, GREEN_DARK, 2)


def drive_fixed(pen):
    drive_box(pen, 4, 18, 60, 46)


def drive_network(pen):
    drive_box(pen, 4, 8, 60, 34)
    pen.line([(32, 34), (32, 48)], OUTLINE, 4)
    pen.line([(10, 50), (54, 50)], OUTLINE, 4)
    pen.rect((26, 44, 38, 56), BLUE, OUTLINE, 2, radius=2)


def drive_cdrom(pen):
    pen.ellipse((4, 4, 60, 60), (210, 218, 230, 255), OUTLINE, 2.5)
    pen.arc((10, 10, 54, 54), 200, 250, (150, 210, 250, 255), 5)
    pen.arc((10, 10, 54, 54), 20, 70, (250, 200, 150, 255), 5)
    pen.ellipse((22, 22, 42, 42), GREY, OUTLINE, 2)
    pen.ellipse((28, 28, 36, 36), (0, 0, 0, 0), OUTLINE, 2)
    pen.draw.ellipse(pen._box((29, 29, 35, 35)), fill=(0, 0, 0, 0))


def drive_floppy(pen):
    pen.polygon([(6, 6), (52, 6), (58, 12), (58, 58), (6, 58)], BLUE, OUTLINE, 2.5)
    pen.rect((18, 6, 46, 24), GREY_LIGHT, OUTLINE, 2)
    pen.rect((36, 9, 42, 21), GREY_DARK)
    pen.rect((14, 32, 50, 58), PAPER, OUTLINE, 2)
    for y in (40, 47):
        pen.line([(19, y), (45, y)], GREY, 2.5)


def drive_removable(pen):
    pen.rect((22, 4, 42, 18), GREY_LIGHT, OUTLINE, 2)
    pen.rect((27, 8, 31, 12), GREY_DARK)
    pen.rect((33, 8, 37, 12), GREY_DARK)
    pen.rect((16, 16, 48, 60), BLUE, OUTLINE, 2.5, radius=5)
    pen.rect((21, 22, 43, 38), BLUE_LIGHT, radius=3)
    pen.ellipse((29, 46, 35, 52), GREEN)


def folder_closed(pen):
    folder(pen)


def folder_open(pen):
    folder(pen, open_=True)


ICONS = {
    "mainframe": app_icon,
    "drive_cdrom": drive_cdrom,
    "drive_fixed": drive_fixed,
    "drive_floppy": drive_floppy,
    "drive_removable": drive_removable,
    "folder_closed": folder_closed,
    "folder_open": folder_open,
    "document": document,
    "drive_network": drive_network,
    "document_arrow": document_arrow,
}

# name: (picture, size in pixels, key colour of the background)
BITMAPS = {
    "logo": (logo, 48, (255, 255, 255)),
    "quick_scan": (quick_scan, 48, (0, 0, 0)),
    "full_scan": (full_scan, 48, (0, 0, 0)),
    "custom_scan": (custom_scan, 48, (0, 0, 0)),
    "restore": (restore, 32, (0, 0, 0)),
}

# The face colour a bitmap's soft edges are blended with before they are keyed out.
FACE = (240, 240, 240)


def render(picture, pixels):
    pen = Pen(pixels)
    picture(pen)
    return pen.result()


# ---------------------------------------------------------------- file formats
def ico_entry(image):
    """One icon image: BITMAPINFOHEADER, 32-bit BGRA rows bottom-up, AND mask."""
    w, h = image.size
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    mask_rows = []
    stride = ((w + 31) // 32) * 4
    for y in reversed(range(h)):
        row = bytearray()
        mask = bytearray(stride)
        for x in range(w):
            r, g, b, a = image.getpixel((x, y))
            if a < 128:
                mask[x // 8] |= 0x80 >> (x % 8)
            row += bytes((b, g, r, a)) if a else bytes(4)
        rows.append(bytes(row))
        mask_rows.append(bytes(mask))
    return header + b"".join(rows) + b"".join(mask_rows)


def write_ico(path, images):
    entries = [ico_entry(im) for im in images]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for im, data in zip(images, entries):
        w, h = im.size
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in entries:
        out += data
    with open(path, "wb") as f:
        f.write(out)


def write_bmp(path, image, key):
    """24-bit bottom-up BMP; pixels mostly transparent become the key colour."""
    w, h = image.size
    stride = (w * 3 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(h)):
        row = bytearray()
        for x in range(w):
            r, g, b, a = image.getpixel((x, y))
            if a < 96:
                r, g, b = key
            else:
                t = a / 255
                r, g, b = (round(c * t + f * (1 - t)) for c, f in zip((r, g, b), FACE))
                if (r, g, b) == key:  # never let the picture itself turn transparent
                    r = r + 1 if r < 255 else r - 1
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        pixels += row
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def preview(path):
    """A sheet of every picture at its sizes on the button face, for looking at them."""
    pictures = list(ICONS.values()) + [b[0] for b in BITMAPS.values()]
    sheet = Image.new("RGBA", (52 * len(pictures) + 8, 60 * 2), FACE + (255,))
    x = 4
    for picture in pictures:
        for row, pixels in enumerate((16, 48)):
            im = render(picture, pixels)
            sheet.alpha_composite(im, (x, 4 + row * 56))
        x += 52
    sheet.save(path)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--preview":
        preview(sys.argv[2])
        return
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    for name, picture in ICONS.items():
        write_ico(os.path.join(out, name + ".ico"), [render(picture, 16), render(picture, 32),
                                                     render(picture, 48)])
    for name, (picture, pixels, key) in BITMAPS.items():
        write_bmp(os.path.join(out, name + ".bmp"), render(picture, pixels), key)


if __name__ == "__main__":
    main()
