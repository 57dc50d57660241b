#!/usr/bin/env python3
"""Writes the small ICO fixtures of this folder (run from anywhere).

multi.ico holds four entries of different sizes and depths; the others each
show one variant or one fault. test_ico.cpp checks their pixels and outcomes.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def colour(x, y):
    """The colour every entry shows at (x, y), top row first."""
    return ((x * 37) % 256, (y * 53) % 256, (x * y * 11) % 256)


def pad(row):
    return row + b"\0" * (-len(row) % 4)


def dib_header(w, h, bits, clr_used=0, size=40):
    # The height counts the XOR rows and the AND mask rows.
    return struct.pack("<IiiHHIIiiII", size, w, 2 * h, 1, bits, 0, 0, 0, 0, clr_used, 0)


def mask_rows(w, h, transparent):
    out = b""
    for y in range(h - 1, -1, -1):
        row = bytearray((w + 7) // 8)
        for x in range(w):
            if transparent(x, y):
                row[x // 8] |= 0x80 >> (x % 8)
        out += pad(bytes(row))
    return out


def dib24(w, h, transparent):
    px = b"".join(pad(b"".join(bytes(colour(x, y)[::-1]) for x in range(w))) for y in range(h - 1, -1, -1))
    return dib_header(w, h, 24) + px + mask_rows(w, h, transparent)


def dib32(w, h, alpha, transparent=lambda x, y: False):
    px = b"".join(b"".join(bytes(colour(x, y)[::-1]) + bytes([alpha(x, y)]) for x in range(w))
                  for y in range(h - 1, -1, -1))
    return dib_header(w, h, 32) + px + mask_rows(w, h, transparent)


def dib8(w, h, transparent, with_mask=True):
    # A palette of the colours used, in order of first appearance.
    cols = []
    for y in range(h):
        for x in range(w):
            if colour(x, y) not in cols:
                cols.append(colour(x, y))
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in cols)
    px = b"".join(pad(bytes(cols.index(colour(x, y)) for x in range(w))) for y in range(h - 1, -1, -1))
    return dib_header(w, h, 8, clr_used=len(cols)) + pal + px + (mask_rows(w, h, transparent) if with_mask else b"")


def dib1(w, h, transparent):
    pal = bytes((0, 0, 0, 0, 255, 255, 255, 0))
    px = b""
    for y in range(h - 1, -1, -1):
        row = bytearray((w + 7) // 8)
        for x in range(w):
            if (x + y) % 2:
                row[x // 8] |= 0x80 >> (x % 8)
        px += pad(bytes(row))
    return dib_header(w, h, 1, clr_used=2) + pal + px + mask_rows(w, h, transparent)


def png(w, h, alpha):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + b"".join(bytes(colour(x, y)) + bytes([alpha(x, y)]) for x in range(w)) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def ico(images, kind=1, dims=None, fix=None):
    """An icon file of `images` (bytes each). `fix(i, entry)` may alter entry fields."""
    count = len(images)
    offset = 6 + 16 * count
    head = struct.pack("<HHH", 0, kind, count)
    body = b""
    for i, data in enumerate(images):
        w, h = (dims[i] if dims else (0, 0))
        entry = [w % 256, h % 256, 0, 0, 1, 32, len(data), offset + len(body)]
        if fix:
            fix(i, entry)
        head += struct.pack("<BBBBHHII", *entry)
        body += data
    return head + body


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def corner(x, y):
    return x < 2 and y < 2


def main():
    half = lambda x, y: 255 if x >= 8 else (128 if x >= 4 else 0)
    opaque = lambda x, y: 255
    entries = [dib24(8, 8, corner), dib32(16, 16, half), png(32, 32, lambda x, y: 255 if y < 16 else 0),
               dib8(16, 16, corner)]
    write("multi.ico", ico(entries, dims=[(8, 8), (16, 16), (32, 32), (16, 16)]))
    write("dib1.ico", ico([dib1(5, 3, lambda x, y: x == 4)]))
    write("dib32_zero_alpha.ico", ico([dib32(4, 4, lambda x, y: 0, corner)]))
    write("dib8_no_mask.ico", ico([dib8(4, 4, corner, with_mask=False)]))
    write("png_only.ico", ico([png(3, 2, lambda x, y: 200)]))
    write("cursor.ico", ico([dib24(8, 8, corner)], kind=2))
    # A PNG entry whose chunks are sound but whose image data does not
    # inflate: it loads, and fails when drawn.
    crc_chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data
                                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    bad_data = (b"\x89PNG\r\n\x1a\n" + crc_chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 6, 0, 0, 0))
                + crc_chunk(b"IDAT", b"\x78\x9c\xff\xff\xff\xff\x00\x11") + crc_chunk(b"IEND", b""))
    write("png_bad_image_data.ico", ico([bad_data]))
    # The directory's byte count covers only the bitmap header; the file
    # holds the whole entry after it.
    write("dib_bytes_fewer_than_header.ico", ico([dib24(8, 8, corner)], fix=lambda i, e: e.__setitem__(6, 40)))
    # Two entries that share their bytes.
    shared = dib24(8, 8, corner)
    write("shared_bytes.ico", ico([shared, shared], fix=lambda i, e: e.__setitem__(7, 6 + 32)))

    one = dib24(8, 8, corner)
    good = ico([one])
    write("empty.ico", b"")
    write("truncated_directory.ico", good[:4])
    write("truncated_entry.ico", good[:14])
    write("zero_entries.ico", struct.pack("<HHH", 0, 1, 0))
    write("wrong_type.ico", good[:2] + struct.pack("<H", 3) + good[4:])
    write("reserved_nonzero.ico", struct.pack("<H", 1) + good[2:])
    write("bmp_renamed.ico", open(os.path.join(HERE, "..", "bmp", "rgb24.bmp"), "rb").read())
    write("count_past_directory.ico", good[:4] + struct.pack("<H", 40) + good[6:])
    write("entry_offset_past_end.ico", ico([one], fix=lambda i, e: e.__setitem__(7, 100000)))
    write("entry_offset_huge.ico", ico([one], fix=lambda i, e: e.__setitem__(7, 0xFFFFFFFF)))
    write("entry_size_past_end.ico", ico([one], fix=lambda i, e: e.__setitem__(6, len(one) + 1)))
    write("entry_size_zero.ico", ico([one], fix=lambda i, e: e.__setitem__(6, 0)))
    write("entry_offset_into_directory.ico", ico([one], fix=lambda i, e: e.__setitem__(7, 2)))
    write("second_entry_damaged.ico", ico([one, b"\x28" + b"\0" * 30]))
    write("dib_bad_header_size.ico", ico([struct.pack("<I", 7) + one[4:]]))
    write("dib_height_one.ico", ico([one[:8] + struct.pack("<i", 1) + one[12:]]))
    write("dib_pixels_truncated.ico", ico([one[:60]]))
    write("dib_huge.ico", ico([struct.pack("<IiiHHIIiiII", 40, 30000, 60000, 1, 1, 0, 0, 0, 0, 0, 0) + b"\0" * 64]))
    # Three 4096 x 4096 run-length entries of a few bytes each: together past
    # the pixels an icon may decode.
    rle = lambda n: struct.pack("<IiiHHIIiiII", 40, 4096, 8192, 1, 8, 1, 2, 0, 0, 1, 0) + bytes((n, 0, 0, 0)) + b"\0\1"
    write("too_many_pixels.ico", ico([rle(1), rle(2), rle(3)]))
    absurd = bytearray(png(3, 2, opaque))
    absurd[16:24] = struct.pack(">II", 100000, 1)
    write("png_absurd_size.ico", ico([bytes(absurd)]))
    damaged = png(3, 2, opaque)
    write("png_damaged.ico", ico([damaged[:33] + b"\x00\x11\x22\x33" * 8]))


if __name__ == "__main__":
    main()
