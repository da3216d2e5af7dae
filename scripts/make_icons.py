#!/usr/bin/env python3
"""Draws the launcher's icon, 32 x 32 pixels, and writes it as
icons/tarvex.gif (Linux window icon), icons/tarvex.ico (Windows), and for
desktop menus icons/tarvex-32.png, icons/tarvex-64.png (each pixel doubled)
and icons/tarvex.svg (the same picture as shapes).

The picture: two folders on a dark tile, an arrow from the left one (FROM)
to the right one (TO). Run from the top of the source tree."""
import struct
import zlib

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


def png(scale):
    size = W * scale
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # no filter
        for x in range(size):
            p = PIXELS[y // scale][x // scale]
            raw += bytes(PALETTE[p]) + bytes((0 if p == 0 else 255,))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def svg():
    def colour(i):
        return "#%02x%02x%02x" % PALETTE[i]

    def folder(x0, i):
        # The body and its tab, outlined, as the pixels draw them.
        return (f'<rect x="{x0 + 0.5}" y="12.5" width="11" height="13" fill="{colour(i)}" '
                f'stroke="{colour(5)}"/>'
                f'<rect x="{x0 + 0.5}" y="10.5" width="5" height="2" fill="{colour(i)}" '
                f'stroke="{colour(5)}"/>')

    return ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">'
            f'<rect width="32" height="32" rx="5" fill="{colour(1)}"/>' + folder(3, 2) +
            folder(18, 3) + f'<rect x="5" y="5" width="18" height="2" fill="{colour(4)}"/>'
            f'<polygon points="23,1.5 28,6 23,10.5" fill="{colour(4)}"/></svg>\n').encode()


with open("icons/tarvex.gif", "wb") as f:
    f.write(gif())
with open("icons/tarvex.ico", "wb") as f:
    f.write(ico())
with open("icons/tarvex-32.png", "wb") as f:
    f.write(png(1))
with open("icons/tarvex-64.png", "wb") as f:
    f.write(png(2))
with open("icons/tarvex.svg", "wb") as f:
    f.write(svg())
