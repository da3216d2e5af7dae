#!/usr/bin/env python3
"""Draws the launcher's icon, 32 x 32 pixels, and writes it as
icons/tarvex.gif (Linux window icon) and icons/tarvex.ico (Windows).

The picture: two folders on a dark tile, an arrow from the left one (FROM)
to the right one (TO). Run from the top of the source tree."""
import struct

W = H = 32
PALETTE = [
    (0, 0, 0),        # 0 transparent corners
    (31, 58, 95),     # 1 tile
    (240, 196, 80),   # 2 FROM folder
    (120, 200, 120),  # 3 TO folder
    (255, 255, 255),  # 4 arrow
    (20, 35, 60),     # 5 folder outline
]


def pixel(x, y):
    # Rounded tile.
    r = 5
    cx = min(max(x, r), W - 1 - r)
    cy = min(max(y, r), H - 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return 0

    def folder(x0, colour):
        if x0 <= x <= x0 + 11 and 12 <= y <= 25:
            edge = x in (x0, x0 + 11) or y in (12, 25)
            return 5 if edge else colour
        if x0 <= x <= x0 + 5 and y in (10, 11):
            return 5 if y == 10 or x in (x0, x0 + 5) else colour
        return None

    for x0, colour in ((3, 2), (18, 3)):
        v = folder(x0, colour)
        if v is not None:
            return v
    # Arrow above the folders, pointing right.
    if 5 <= x <= 23 and 5 <= y <= 6:
        return 4
    if 23 <= x <= 27 and abs(y - 5.5) <= 27 - x:
        return 4
    return 1


PIXELS = [[pixel(x, y) for x in range(W)] for y in range(H)]


def gif():
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", W, H, 0xF2, 0, 0)  # global table of 8 colours
    for i in range(8):
        out += bytes(PALETTE[i] if i < len(PALETTE) else (0, 0, 0))
    out += b"\x21\xf9\x04\x01\x00\x00\x00\x00"  # colour 0 is transparent
    out += b"\x2c" + struct.pack("<HHHHB", 0, 0, W, H, 0)
    # LZW with a clear code before every few pixels, so that every code
    # stays 4 bits wide and no table is ever built.
    min_size = 3
    clear, stop = 1 << min_size, (1 << min_size) + 1
    codes = []
    flat = [p for row in PIXELS for p in row]
    for i in range(0, len(flat), 4):
        codes.append(clear)
        codes.extend(flat[i:i + 4])
    codes.append(stop)
    bits, nbits, data = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 4
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    out.append(min_size)
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out += b"\x00\x3b"
    return bytes(out)


def ico():
    rows = bytearray()
    for y in reversed(range(H)):  # bottom-up
        for x in range(W):
            p = PIXELS[y][x]
            r, g, b = PALETTE[p]
            rows += bytes((b, g, r, 0 if p == 0 else 255))
    mask = bytes(W // 8 * H)
    dib = struct.pack("<IiiHHIIiiII", 40, W, H * 2, 1, 32, 0, len(rows) + len(mask), 0, 0, 0, 0)
    image = dib + rows + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", W, H, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


with open("icons/tarvex.gif", "wb") as f:
    f.write(gif())
with open("icons/tarvex.ico", "wb") as f:
    f.write(ico())
