#!/usr/bin/python3
"""Pictures for the GNOME test, through GdkPixbuf:
  pixels.py pattern OUT.png W H         a picture no two of whose nearby pixels are alike
  pixels.py same CUT.png WHOLE.png X Y  whether CUT.png is WHOLE.png's part at (X, Y), pixel for
                                        pixel (colour channels only); says where they differ"""
import sys

import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib


def rows(pixbuf, x, y, w, h):
    data = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    for row in range(y, y + h):
        start = row * stride + x * channels
        line = data[start:start + w * channels]
        yield bytes(b for i, b in enumerate(line) if i % channels < 3)


def pattern(out, w, h):
    data = bytearray()
    for y in range(h):
        for x in range(w):
            data += bytes(((x * 7 + y * 3) % 256, (x * 13 ^ y * 5) % 256, (x * y + x + y * 11) % 256))
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(data)), GdkPixbuf.Colorspace.RGB, False, 8, w, h, w * 3)
    pixbuf.savev(out, "png", [], [])


def same(cut_path, whole_path, x, y):
    cut = GdkPixbuf.Pixbuf.new_from_file(cut_path)
    whole = GdkPixbuf.Pixbuf.new_from_file(whole_path)
    w, h = cut.get_width(), cut.get_height()
    if x + w > whole.get_width() or y + h > whole.get_height():
        sys.exit("%dx%d at (%d, %d) lies outside the %dx%d picture" % (w, h, x, y, whole.get_width(), whole.get_height()))
    for row, (a, b) in enumerate(zip(rows(cut, 0, 0, w, h), rows(whole, x, y, w, h))):
        if a != b:
            column = next(i for i in range(len(a)) if a[i] != b[i]) // 3
            sys.exit("first difference at (%d, %d) of the cut" % (column, row))


if sys.argv[1] == "pattern":
    pattern(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
else:
    same(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
