#!/usr/bin/env python3
"""Compares a screenshot of the program (an uncompressed 24- or 32-bit BMP)
with its reference (a PNG in tests/e2e/reference/), loosely: a pixel differs
when one of its channels is off by more than 15 % of full scale, and the
pair differs when more than 5 % of the pixels do (or the sizes differ).

  compare_screenshot.py SHOT.bmp REFERENCE.png           exit 0 alike, 1 not
  compare_screenshot.py --update SHOT.bmp REFERENCE.png  writes the reference
"""
import struct
import sys
import zlib

FUZZ = 255 * 15 // 100
MOST_DIFFERING = 0.05


def read_bmp(path):
    data = open(path, "rb").read()
    if data[:2] != b"BM":
        raise ValueError(f"{path}: not a BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height, _, bits, compression = struct.unpack_from("<iiHHI", data, 18)
    if bits not in (24, 32) or compression not in (0, 3):
        raise ValueError(f"{path}: {bits}-bit, compression {compression}: not read here")
    step = bits // 8
    row_bytes = (width * step + 3) & ~3
    rows = []
    for y in range(abs(height)):
        source = y if height < 0 else abs(height) - 1 - y
        start = offset + source * row_bytes
        row = bytearray()
        for x in range(width):
            b, g, r = data[start + x * step:start + x * step + 3]
            row += bytes((r, g, b))
        rows.append(bytes(row))
    return width, abs(height), rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack_from(">IIBB", body)
            if depth != 8 or colour != 2:
                raise ValueError(f"{path}: only 8-bit RGB references are read")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, previous = [], bytes(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up = previous[i]
            corner = previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def main(arguments):
    update = arguments[:1] == ["--update"]
    if update:
        arguments = arguments[1:]
    if len(arguments) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    shot, reference = arguments
    width, height, rows = read_bmp(shot)
    if update:
        write_png(reference, width, height, rows)
        return 0
    ref_width, ref_height, ref_rows = read_png(reference)
    if (width, height) != (ref_width, ref_height):
        print(f"{shot}: {width} x {height}, the reference {ref_width} x {ref_height}", file=sys.stderr)
        return 1
    differing = 0
    for row, ref_row in zip(rows, ref_rows):
        for x in range(0, width * 3, 3):
            if max(abs(row[x] - ref_row[x]), abs(row[x + 1] - ref_row[x + 1]), abs(row[x + 2] - ref_row[x + 2])) > FUZZ:
                differing += 1
    share = differing / float(width * height)
    if share > MOST_DIFFERING:
        print(f"{shot}: {share:.1%} of the pixels differ from {reference} (at most {MOST_DIFFERING:.0%})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
