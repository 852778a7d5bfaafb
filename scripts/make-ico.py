#!/usr/bin/env python3
"""Packs the icon PNGs the Linux build renders (build/packaging/icons/NxN/apps/
tolvane.png, drawn by the window's own artwork code) into one Windows .ico:

    scripts/make-ico.py build/packaging/icons packaging/windows/tolvane.ico

An .ico is a 6-byte header, a 16-byte directory entry per image, then the
images. Sizes up to 48 go in as 32-bit bottom-up DIBs (BGRA, with the 1-bit
AND mask after the pixels, and the height doubled for it), which every
Windows and Wine reads; 256 goes in as the PNG itself, which Windows reads
from Vista on. Only the standard library: the PNGs are decoded here (8-bit
RGBA, non-interlaced, as the renderer writes them).
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES_AS_DIB = (16, 24, 32, 48)
SIZES_AS_PNG = (256,)


def read_png(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour == 6 and interlace == 0, "want 8-bit RGBA, not interlaced"
    raw, stride, rows, prev = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def dib(width, height, rows):
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        for x in range(width):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(width):
            if row[x * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def main(icons, out):
    images = []
    for size in SIZES_AS_DIB + SIZES_AS_PNG:
        png = (Path(icons) / f"{size}x{size}" / "apps" / "tolvane.png").read_bytes()
        if size in SIZES_AS_PNG:
            images.append((size, png))
        else:
            width, height, rows = read_png(png)
            assert (width, height) == (size, size)
            images.append((size, dib(width, height, rows)))
    offset = 6 + 16 * len(images)
    directory, blobs = b"", b""
    for size, blob in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset + len(blobs))
        blobs += blob
    Path(out).write_bytes(struct.pack("<HHH", 0, 1, len(images)) + directory + blobs)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make-ico.py ICON_DIR OUT.ico")
    main(sys.argv[1], sys.argv[2])
