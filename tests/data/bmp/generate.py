#!/usr/bin/env python3
"""Writes the small BMP fixtures of this folder (run from anywhere).

Every valid file shows the same 5 x 3 picture (odd width, so rows carry
padding) in its own variant; test_bmp.cpp checks its pixels. The damaged
ones each show one fault.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

W, H = 5, 3
# Top row first.
PIXELS = [
    [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0)],
    [(10, 20, 30), (200, 100, 50), (255, 255, 0), (0, 255, 255), (128, 128, 128)],
    [(1, 2, 3), (250, 0, 250), (60, 70, 80), (90, 0, 0), (0, 0, 90)],
]
# For the indexed variants: a palette and the same layout as indexes.
PALETTE = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255),
           (10, 20, 30), (200, 100, 50), (255, 255, 0), (0, 255, 255), (128, 128, 128),
           (1, 2, 3), (250, 0, 250), (60, 70, 80), (90, 0, 0), (0, 0, 90)]
INDEXES = [[PALETTE.index(c) for c in row] for row in PIXELS]


def file_header(total, offbits, magic=b"BM"):
    return magic + struct.pack("<IHHI", total, 0, 0, offbits)


def info(w, h, bits, comp=0, size_image=0, clr_used=0, size=40, masks=None, extra=b""):
    hdr = struct.pack("<IiiHHIIiiII", size, w, h, 1, bits, comp, size_image, 2835, 2835, clr_used, 0)
    if size > 40:
        m = list(masks or [0, 0, 0, 0]) + [0] * 4
        hdr += struct.pack("<IIII", *m[:4])[: size - 40 if size < 56 else 16]
        if size > 56:
            hdr += extra.ljust(size - 56, b"\0")[: size - 56]
    return hdr


def core(w, h, bits):
    return struct.pack("<IHHHH", 12, w, h, 1, bits)


def pad(row):
    return row + b"\0" * (-len(row) % 4)


def rows(encode_row, top_down=False):
    order = PIXELS if top_down else list(reversed(PIXELS))
    return b"".join(pad(encode_row(r)) for r in order)


def index_rows(bits, top_down=False, indexes=INDEXES):
    order = indexes if top_down else list(reversed(indexes))
    out = b""
    for r in order:
        if bits == 8:
            row = bytes(r)
        else:
            per = 8 // bits
            row = bytearray((len(r) + per - 1) // per)
            for x, v in enumerate(r):
                row[x // per] |= v << (8 - bits * (x % per + 1))
            row = bytes(row)
        out += pad(row)
    return out


def palette(entries, quad=True):
    return b"".join(bytes((b, g, r, 0)) if quad else bytes((b, g, r)) for (r, g, b) in entries)


def bmp(dib_header, extra, pixels, offbits=None, magic=b"BM"):
    head_len = 14 + len(dib_header) + len(extra)
    if offbits is None:
        offbits = head_len
    body = dib_header + extra + b"\0" * max(0, offbits - head_len) + pixels
    return file_header(14 + len(body), offbits, magic) + body


def bgr24(r):
    return b"".join(bytes((b, g, rr)) for (rr, g, b) in r)


def bgrx32(alpha):
    return lambda r: b"".join(bytes((b, g, rr, alpha)) for (rr, g, b) in r)


def masked(bits, masks, alpha_of=lambda x, y: 0):
    """Rows encoded through arbitrary channel masks (values scaled down)."""
    def chan(v, mask):
        if mask == 0:
            return 0
        shift = (mask & -mask).bit_length() - 1
        width = bin(mask).count("1")
        return ((v * ((1 << width) - 1) + 127) // 255) << shift

    def enc_rows(top_down=False):
        out = b""
        ys = range(H) if top_down else range(H - 1, -1, -1)
        for y in ys:
            row = b""
            for x, (r, g, b) in enumerate(PIXELS[y]):
                v = chan(r, masks[0]) | chan(g, masks[1]) | chan(b, masks[2]) | chan(alpha_of(x, y), masks[3])
                row += struct.pack("<H" if bits == 16 else "<I", v)
            out += pad(row)
        return out
    return enc_rows


def alpha_of(x, y):
    return [255, 128, 0, 64, 255][x] if y == 0 else 255


def rle8_stream():
    # Bottom row first. Row 0 (bottom): run of 2 x idx10, absolute 3 (11,12,13).
    # Row 1: run 5 x idx5 then end of line. Row 2 (top): delta (2,0) then
    # run 3 x idx1; pixels 0 and 1 of the top row stay undrawn.
    s = bytes([2, 10, 0, 3, 11, 12, 13, 0])  # absolute run padded to 16 bits
    s += bytes([0, 0])
    s += bytes([5, 5, 0, 0])
    s += bytes([0, 2, 2, 0, 3, 1])
    s += bytes([0, 1])
    return s


def rle4_stream():
    # Bottom row: run of 5 alternating idx 1/2, end of line. Middle row:
    # absolute 5 nibbles 3,4,5,6,7 (3 bytes, padded to 4). Top row: run of
    # 4 x idx 8 then end of bitmap; its last pixel stays undrawn.
    s = bytes([5, 0x12, 0, 0])
    s += bytes([0, 5, 0x34, 0x56, 0x70, 0]) + bytes([0, 0])
    s += bytes([4, 0x88, 0, 1])
    return s


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    pal15 = palette(PALETTE)
    pal16 = palette(PALETTE + [(0, 0, 0)])
    write("rgb24.bmp", bmp(info(W, H, 24), b"", rows(bgr24)))
    write("rgb24_topdown.bmp", bmp(info(W, -H, 24), b"", rows(bgr24, top_down=True)))
    write("rgb24_offset.bmp", bmp(info(W, H, 24), b"", rows(bgr24), offbits=14 + 40 + 10))
    write("rgb32.bmp", bmp(info(W, H, 32), b"", rows(bgrx32(0))))
    write("rgb16.bmp", bmp(info(W, H, 16), b"", masked(16, (0x7C00, 0x3E0, 0x1F, 0))()))
    m565 = (0xF800, 0x7E0, 0x1F, 0)
    write("bitfields16_565.bmp", bmp(info(W, H, 16, comp=3), struct.pack("<III", *m565[:3]), masked(16, m565)()))
    m4444 = (0x0F00, 0x00F0, 0x000F, 0xF000)
    write("alphabitfields16_4444.bmp",
          bmp(info(W, H, 16, comp=6), struct.pack("<IIII", *m4444), masked(16, m4444, alpha_of)()))
    m10 = (0x3FF00000, 0x000FFC00, 0x000003FF, 0)
    write("bitfields32_101010.bmp",
          bmp(info(W, -H, 32, comp=3), struct.pack("<III", *m10[:3]), masked(32, m10)(top_down=True)))
    m8888 = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    write("v5_bitfields32_alpha.bmp", bmp(info(W, H, 32, comp=3, size=124, masks=m8888), b"",
                                           masked(32, m8888, alpha_of)()))
    write("v4_rgb32_alpha.bmp", bmp(info(W, H, 32, comp=0, size=108, masks=m8888), b"",
                                     masked(32, m8888, alpha_of)()))
    # The same with the alpha byte zero everywhere: shown opaque.
    write("v5_bitfields32_zero_alpha.bmp", bmp(info(W, H, 32, comp=3, size=124, masks=m8888), b"",
                                                rows(bgrx32(0))))
    write("v3_bitfields16_565.bmp", bmp(info(W, H, 16, comp=3, size=56, masks=m565), b"", masked(16, m565)()))
    write("v2_bitfields16_565.bmp", bmp(info(W, H, 16, comp=3, size=52, masks=m565), b"", masked(16, m565)()))
    write("pal8.bmp", bmp(info(W, H, 8, clr_used=15), pal15, index_rows(8)))
    write("pal4.bmp", bmp(info(W, H, 4, clr_used=15), pal15, index_rows(4)))
    bw = [[1 if (x + y) % 2 else 0 for x in range(W)] for y in range(H)]
    write("pal1.bmp", bmp(info(W, H, 1), palette([(0, 0, 0), (255, 255, 255)]), index_rows(1, indexes=bw)))
    write("pal8_full.bmp", bmp(info(W, H, 8), palette(PALETTE + [(0, 0, 0)] * (256 - len(PALETTE))),
                               index_rows(8)))
    # 8 bits with a 3-entry palette; index 2 is the last one, 3 and 200 are past it.
    short_idx = [[0, 1, 2, 3, 200], [0, 0, 0, 0, 0], [1, 1, 1, 1, 1]]
    write("pal8_index_past_palette.bmp",
          bmp(info(W, H, 8, clr_used=3), palette([(255, 0, 0), (0, 255, 0), (0, 0, 255)]),
              index_rows(8, indexes=short_idx)))
    # 8 bits, 256 colours declared, the pixel offset pointing at the start of
    # the palette: the pixels are the palette's first bytes, each an index of
    # a bright colour further on.
    into = [(12 + 3 * k, 11 + 3 * k, 10 + 3 * k) for k in range(6)] + [(0, 0, 0)] * 4
    into += [((i * 37) % 256, (i * 53) % 256, (i * 91) % 256) for i in range(10, 256)]
    write("pal8_offset_into_palette.bmp",
          bmp(info(W, H, 8, clr_used=256), palette(into), b"", offbits=14 + 40))
    write("core24.bmp", bmp(core(W, H, 24), b"", rows(bgr24)))
    write("core8.bmp", bmp(core(W, H, 8), palette(PALETTE + [(0, 0, 0)] * 241, quad=False), index_rows(8)))
    os2 = struct.pack("<IiiHHIIiiII", 64, W, H, 1, 4, 0, 0, 0, 0, 16, 0) + b"\0" * 24
    write("os2v2_pal4.bmp", bmp(os2, pal16, index_rows(4)))
    write("rle8.bmp", bmp(info(W, H, 8, comp=1, size_image=len(rle8_stream()), clr_used=15), pal15, rle8_stream()))
    write("rle4.bmp", bmp(info(W, H, 4, comp=2, size_image=len(rle4_stream()), clr_used=15), pal15, rle4_stream()))
    # Runs past the right edge, a delta past the top and no end of bitmap.
    over = bytes([200, 1]) + bytes([0, 0]) + bytes([0, 250, *([2] * 250)]) + bytes([0, 2, 0, 200]) + bytes([9, 3])
    write("rle8_overrun.bmp", bmp(info(W, H, 8, comp=1, clr_used=15), pal15, over))
    # An end of line after the last row, then more runs that must not land anywhere.
    past = bytes([5, 1, 0, 0, 5, 2, 0, 0, 5, 3, 0, 0]) + bytes([5, 4, 0, 0]) * 50
    write("rle8_past_last_row.bmp", bmp(info(W, H, 8, comp=1, clr_used=15), pal15, past))
    write("rle4_overrun.bmp", bmp(info(W, H, 4, comp=2, clr_used=15), pal15,
                                  bytes([255, 0x12, 0, 255]) + bytes([0x34]) * 128 + bytes([0, 1])))
    # Absolute run that claims more bytes than the stream has.
    write("rle8_absolute_truncated.bmp", bmp(info(W, H, 8, comp=1, clr_used=15), pal15, bytes([0, 200, 1, 2, 3])))

    # Damaged files.
    good = bmp(info(W, H, 24), b"", rows(bgr24))
    # Only the last row's padding missing, which some writers leave out: loads.
    write("rgb24_last_row_unpadded.bmp", good[:-1])
    write("empty.bmp", b"")
    write("truncated_file_header.bmp", good[:10])
    write("truncated_info_header.bmp", good[:30])
    write("truncated_pixels.bmp", good[:len(good) - 20])
    write("wrong_magic.bmp", b"BA" + good[2:])
    write("width_zero.bmp", bmp(info(0, H, 24), b"", rows(bgr24)))
    write("height_zero.bmp", bmp(info(W, 0, 24), b"", rows(bgr24)))
    write("width_negative.bmp", bmp(info(-W, H, 24), b"", rows(bgr24)))
    write("width_huge.bmp", bmp(info(40000, 1, 24), b"", b"\0" * 64))
    write("height_min_int.bmp", bmp(info(W, -2**31, 24), b"", rows(bgr24)))
    write("pixels_huge.bmp", bmp(info(30000, 30000, 1), palette([(0, 0, 0), (1, 1, 1)]), b"\0" * 64))
    write("rle_pixels_huge.bmp", bmp(info(20000, 20000, 8, comp=1), pal15, bytes([0, 1])))
    write("bitcount_7.bmp", bmp(info(W, H, 7), b"", rows(bgr24)))
    write("header_size_41.bmp", bmp(info(W, H, 24)[:0] + struct.pack("<I", 41) + info(W, H, 24)[4:] + b"\0",
                                    b"", rows(bgr24)))
    write("offset_past_end.bmp", bmp(info(W, H, 24), b"", rows(bgr24))[:10] + struct.pack("<I", 100000)
          + bmp(info(W, H, 24), b"", rows(bgr24))[14:])
    write("offset_into_header.bmp", good[:10] + struct.pack("<I", 20) + good[14:])
    write("offset_huge.bmp", good[:10] + struct.pack("<I", 0xFFFFFFF0) + good[14:])
    write("palette_past_end.bmp", bmp(info(W, H, 8, clr_used=0x40000000), pal15[:8], b"", offbits=0))
    write("rle8_topdown.bmp", bmp(info(W, -H, 8, comp=1, clr_used=15), pal15, rle8_stream()))
    write("rle8_with_24_bits.bmp", bmp(info(W, H, 24, comp=1), b"", rle8_stream()))
    write("rle8_size_past_end.bmp", bmp(info(W, H, 8, comp=1, size_image=5000, clr_used=15), pal15, rle8_stream()))
    write("bitfields_with_holes.bmp",
          bmp(info(W, H, 16, comp=3), struct.pack("<III", 0xF00F, 0x7E0, 0x1F), masked(16, m565)()))
    write("bitfields_mask_missing.bmp", file_header(14 + 40 + 4, 14 + 40 + 12) + info(W, H, 16, comp=3) + b"\0\0\0\0")
    write("jpeg_compression.bmp", bmp(info(W, H, 0, comp=4), b"", b"\xff\xd8\xff\xd9"))


if __name__ == "__main__":
    main()
