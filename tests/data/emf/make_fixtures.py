#!/usr/bin/env python3
"""Writes the small EMF fixtures of tests/graphics/test_emf.cpp into this folder.

Frame 0,0-1000,1000 (0.01 mm) on a reference device of 10 pixels per mm, so
the pictures are 100 x 100 device pixels; coordinates below are device
pixels unless a record changes the mapping.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RED, GREEN, BLUE, BLACK, WHITE = 0x0000FF, 0x00FF00, 0xFF0000, 0x000000, 0xFFFFFF


def rec(kind, payload=b""):
    data = struct.pack("<II", kind, 8 + len(payload)) + payload
    assert len(data) % 4 == 0
    return data


def header(nbytes, nrecords, handles=4, signature=0x464D4520, size=88, frame=(0, 0, 1000, 1000)):
    return struct.pack("<II4i4iIIIIHHIII2i2i", 1, size, 0, 0, 99, 99, *frame, signature, 0x10000,
                       nbytes, nrecords, handles, 0, 0, 0, 0, 1000, 1000, 100, 100)


EOF_RECORD = rec(14, struct.pack("<III", 0, 16, 20))


def emf(records, eof=True, **kw):
    body = b"".join(records) + (EOF_RECORD if eof else b"")
    return header(88 + len(body), len(records) + 2, **kw) + body


def brush(ih, color, style=0, hatch=0):
    return rec(39, struct.pack("<IIII", ih, style, color, hatch))


def pen(ih, color, width=0, style=0):
    return rec(38, struct.pack("<IIiiI", ih, style, width, 0, color))


def select(ih):
    return rec(37, struct.pack("<I", ih))


def stock(n):
    return select(0x80000000 | n)


NULL_PEN = stock(8)


def rectangle(l, t, r, b):
    return rec(43, struct.pack("<4i", l, t, r, b))


def ellipse(l, t, r, b):
    return rec(42, struct.pack("<4i", l, t, r, b))


def u32(kind, value):
    return rec(kind, struct.pack("<I", value))


def pair(kind, x, y):
    return rec(kind, struct.pack("<ii", x, y))


def font(ih, height, face="DejaVu Sans", charset=0):
    name = face.encode("utf-16-le").ljust(64, b"\0")
    return rec(82, struct.pack("<Iiiiii8B", ih, height, 0, 0, 0, 400, 0, 0, 0, charset, 0, 0, 0, 0) + name)


def text_w(x, y, s):
    chars = s.encode("utf-16-le")
    chars += b"\0" * (-len(chars) % 4)
    return rec(84, struct.pack("<4iIff", 0, 0, 0, 0, 1, 0.0, 0.0)
               + struct.pack("<iiIII4iI", x, y, len(s), 76, 0, 0, 0, 0, 0, 0) + chars)


def text_a(x, y, s):
    chars = s + b"\0" * (-len(s) % 4)
    return rec(83, struct.pack("<4iIff", 0, 0, 0, 0, 1, 0.0, 0.0)
               + struct.pack("<iiIII4iI", x, y, len(s), 76, 0, 0, 0, 0, 0, 0) + chars)


def text_picture(face, charset, text):
    """Black text 60 units high at 5,5 over a transparent background."""
    shown = text_w(5, 5, text) if isinstance(text, str) else text_a(5, 5, text)
    return emf([font(1, -60, face, charset), select(1), u32(24, BLACK), u32(18, 1), shown])


def dib_2x2():
    # Bottom-up, 24 bits: the bottom row (blue, white) is stored first.
    info = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0)
    rows = bytes([255, 0, 0, 255, 255, 255, 0, 0]) + bytes([0, 0, 255, 0, 255, 0, 0, 0])
    return info, rows


def stretch_dibits(x, y, w, h):
    info, bits = dib_2x2()
    fixed = struct.pack("<4i6i4I2I2i", 0, 0, 0, 0, x, y, 0, 0, 2, 2, 80, len(info), 80 + len(info),
                        len(bits), 0, 0x00CC0020, w, h)
    return rec(81, fixed + info + bits)


def polygon16(points, count=None):
    n = len(points) if count is None else count
    data = struct.pack("<4iI", 0, 0, 0, 0, n) + b"".join(struct.pack("<hh", *p) for p in points)
    data += b"\0" * (-len(data) % 4)
    return rec(86, data)


def polyline16(points):
    data = struct.pack("<4iI", 0, 0, 0, 0, len(points)) + b"".join(struct.pack("<hh", *p) for p in points)
    data += b"\0" * (-len(data) % 4)
    return rec(87, data)


def scribble(n, seed):
    """n points over the 100 x 100 frame, from a fixed congruential sequence."""
    points, x = [], seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2**31
        a = x % 101
        x = (x * 1103515245 + 12345) % 2**31
        points.append((a, x % 101))
    return points


def polygon32_absurd():
    return rec(3, struct.pack("<4iI", 0, 0, 0, 0, 0xFFFFFFFF) + struct.pack("<4i", 0, 0, 50, 50))


def xform(kind, m, mode=None):
    data = struct.pack("<6f", *m)
    if mode is not None:
        data += struct.pack("<I", mode)
    return rec(kind, data)


RED_BRUSH = [brush(1, RED), select(1), NULL_PEN]


def ext_pen(ih, color, width, style):
    return rec(95, struct.pack("<5I5I", ih, 0, 0, 0, 0, style, width, 0, color, 0) + struct.pack("<I", 0))


def arc_like(kind, box, start, end):
    return rec(kind, struct.pack("<4i2i2i", *box, *start, *end))


def bezier16(kind, points):
    data = struct.pack("<4iI", 0, 0, 0, 0, len(points)) + b"".join(struct.pack("<hh", *p) for p in points)
    data += b"\0" * (-len(data) % 4)
    return rec(kind, data)


def sampler():
    """Most record kinds in one picture, to look at and to seed the fuzzer."""
    return emf([
        u32(17, 8), pair(10, 0, 0), pair(9, 1000, 1000), pair(12, 0, 0), pair(11, 100, 100),
        pen(1, BLUE, 0, 1), select(1),
        brush(2, GREEN, 2, 5), select(2), u32(18, 1),
        rec(44, struct.pack("<4i2i", 50, 50, 450, 300, 100, 100)),
        brush(3, 0x00FFFF), select(3),
        arc_like(47, (500, 50, 950, 450), (950, 250), (725, 50)),
        arc_like(46, (50, 500, 450, 950), (450, 725), (50, 725)),
        ext_pen(4, RED, 30, 0x00010000 | 0x200), select(4),
        arc_like(45, (100, 350, 400, 650), (400, 500), (100, 500)),
        bezier16(85, [(500, 500), (600, 300), (800, 900), (950, 500)]),
        rec(33), rec(30, struct.pack("<4i", 500, 550, 1000, 1000)), stock(5),
        ellipse(450, 450, 1100, 1100), u32(34, 0xFFFFFFFF),
        font(5, -120), select(5), u32(22, 6 | 24), u32(24, 0xFF00FF), u32(25, 0x00FFFF), u32(18, 2),
        text_w(750, 800, "Ab"),
        rec(59), pair(27, 600, 900), bezier16(88, [(700, 950), (800, 850), (900, 950)]), rec(61), rec(60),
        brush(6, BLUE), select(6), stock(7), rec(63, b"\0" * 16),
        stretch_dibits(0, 900, 100, 100),
        xform(36, (0.866, 0.5, -0.5, 0.866, 0, 0), 2), stock(4), rectangle(300, 0, 400, 40),
    ], handles=8)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    left_red = emf(RED_BRUSH + [rectangle(0, 0, 50, 100)])
    write("left_half_red.emf", left_red)
    write("ellipse_blue.emf", emf([brush(1, BLUE), select(1), NULL_PEN, ellipse(0, 0, 100, 100)]))
    # 10 logical units map onto 100 pixels: a rectangle 5 wide covers the left half.
    write("anisotropic.emf", emf([u32(17, 8), pair(9, 10, 10), pair(11, 100, 100)] + RED_BRUSH
                                 + [rectangle(0, 0, 5, 10)]))
    # A world transform halving x: the full-width rectangle lands on the left half.
    write("world_transform.emf", emf([xform(35, (0.5, 0, 0, 1, 0, 0))] + RED_BRUSH
                                     + [rectangle(0, 0, 100, 100)]))
    # The saved red brush comes back after the blue one is selected and restored.
    write("save_restore.emf", emf(RED_BRUSH + [rec(33), brush(2, BLUE), select(2), u32(34, 0xFFFFFFFF),
                                               rectangle(0, 0, 50, 100)]))
    # RestoreDC(1) goes back past two saves to the first, with the red brush.
    write("restore_absolute.emf", emf(RED_BRUSH + [rec(33), brush(2, BLUE), select(2), rec(33), brush(3, GREEN),
                                                   select(3), u32(34, 1), rectangle(0, 0, 50, 100)]))
    write("clip_rect.emf", emf(RED_BRUSH + [rec(30, struct.pack("<4i", 0, 0, 50, 100)),
                                            rectangle(0, 0, 100, 100)]))
    write("restore_below_bottom.emf", emf(RED_BRUSH + [u32(34, 0xFFFFFFFB), rectangle(0, 0, 50, 100)]))
    # Index 999 names no slot of a four-slot table: skipped, the red brush stays.
    write("object_out_of_range.emf", emf(RED_BRUSH + [select(999), rectangle(0, 0, 50, 100)]))
    write("polygon_absurd_count.emf", emf(RED_BRUSH + [polygon32_absurd(), rectangle(0, 0, 50, 100)]))
    write("path_fill.emf", emf(RED_BRUSH + [rec(59), pair(27, 0, 0), pair(54, 50, 0), pair(54, 50, 100),
                                            pair(54, 0, 100), rec(61), rec(60), rec(62, b"\0" * 16)]))
    write("polygon16.emf", emf(RED_BRUSH + [polygon16([(0, 0), (50, 0), (50, 100), (0, 100)])]))
    write("stretchdibits.emf", emf([stretch_dibits(0, 0, 100, 100)]))
    write("text.emf", emf([font(1, -60), select(1), u32(24, BLACK), u32(18, 1), text_w(5, 5, "Hi")]))

    # Symbol-font text names Greek letters by Latin codes ("D" is Delta, "m" mu),
    # by byte or by the private-use codes; a picture font keeps its codes.
    write("symbol_text_a.emf", text_picture("Symbol", 2, b"Dm"))
    write("symbol_text_w.emf", text_picture("Symbol", 2, "\uf044\uf06d"))
    write("greek_text.emf", text_picture("DejaVu Sans", 0, "\u0394\u03bc"))
    write("latin_text.emf", text_picture("DejaVu Sans", 0, "Dm"))
    write("wingdings_text.emf", text_picture("Wingdings", 2, b"Dm"))

    # Letters a hundred times the picture's height: the box would show a
    # fragment of one, at the cost of its whole outline.
    write("text_huge.emf", emf([font(1, -10000), select(1), u32(24, BLACK), u32(18, 1), text_w(5, 5, "Hi")]))

    write("sampler.emf", sampler())
    # Figures millions of pixels across are skipped; the ordinary one is drawn.
    write("huge_coordinates.emf", emf([pen(2, BLUE, 1 << 30, 1), select(2), brush(1, BLUE), select(1),
                                       rectangle(-2000000000, -2000000000, 2000000000, 2000000000),
                                       ellipse(-2000000000, 0, 2000000000, 10),
                                       xform(35, (1e30, 0, 0, 1e30, 0, 0)),
                                       xform(35, (1, 0, 0, 1, 0, 0))] + RED_BRUSH
                                      + [rectangle(0, 0, 50, 100)], handles=3))

    write("zero_length.emf", b"")
    write("truncated.emf", left_red[:len(left_red) - 30])
    write("wrong_signature.emf", emf(RED_BRUSH, signature=0x12345678))
    write("header_too_small.emf", emf(RED_BRUSH, size=40))
    zero = struct.pack("<II", 43, 0) + b"\0" * 16
    write("record_size_zero.emf", emf(RED_BRUSH + [zero]))
    unaligned = struct.pack("<II", 43, 10) + b"\0" * 16
    write("record_size_unaligned.emf", emf(RED_BRUSH + [unaligned]))
    past = struct.pack("<II", 43, 0x1000) + b"\0" * 16
    write("record_past_end.emf", emf(RED_BRUSH + [past]))
    write("missing_eof.emf", emf(RED_BRUSH + [rectangle(0, 0, 50, 100)], eof=False))
    bad_nbytes = bytearray(left_red)
    struct.pack_into("<I", bad_nbytes, 48, len(left_red) + 100)
    write("nbytes_past_end.emf", bytes(bad_nbytes))
    # Slow to draw large: a long scribble with a pen 40 pixels wide, whose
    # joins Qt strokes one by one.
    write("slow_wide_pen_polyline.emf", emf([pen(1, BLUE, 40), select(1), polyline16(scribble(20000, 7))]))


if __name__ == "__main__":
    main()
