#!/usr/bin/env python3
"""Writes the small WMF fixtures of tests/graphics/test_wmf.cpp into this folder.

Pictures without a placeable header name a window 0,0-100,100; the placeable
ones a bounding box of 1440 x 720 units at 1440 units per inch (96 x 48 pixels).
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RED, GREEN, BLUE, BLACK = 0x0000FF, 0x00FF00, 0xFF0000, 0x000000


def rec(function, params=b""):
    assert len(params) % 2 == 0
    return struct.pack("<IH", (6 + len(params)) // 2, function) + params


EOF_RECORD = rec(0)


def wmf(records, placeable=None, objects=8, eof=True, kind=1, header_words=9):
    body = b"".join(records) + (EOF_RECORD if eof else b"")
    longest = max([len(r) // 2 for r in records] + [3])
    data = struct.pack("<HHHIHIH", kind, header_words, 0x300, (18 + len(body)) // 2, objects, longest, 0) + body
    if placeable is not None:
        left, top, right, bottom, inch = placeable
        head = struct.pack("<IHhhhhHI", 0x9AC6CDD7, 0, left, top, right, bottom, inch, 0)
        checksum = 0
        for (word,) in struct.iter_unpack("<H", head):
            checksum ^= word
        data = head + struct.pack("<H", checksum) + data
    return data


def yx(function, x, y):
    return rec(function, struct.pack("<hh", y, x))


WINDOW = [yx(0x020B, 0, 0), yx(0x020C, 100, 100)]


def brush(color, style=0, hatch=0):
    return rec(0x02FC, struct.pack("<HIH", style, color, hatch))


def pen(color, width=0, style=0):
    return rec(0x02FA, struct.pack("<HhhI", style, width, 0, color))


def select(i):
    return rec(0x012D, struct.pack("<H", i))


def box(function, l, t, r, b):
    return rec(function, struct.pack("<hhhh", b, r, t, l))


def rectangle(l, t, r, b):
    return box(0x041B, l, t, r, b)


def ellipse(l, t, r, b):
    return box(0x0418, l, t, r, b)


def font(height, face=b"DejaVu Sans", charset=0):
    name = face + b"\0"
    name += b"\0" * (len(name) % 2)
    return rec(0x02FB, struct.pack("<hhhhh8B", height, 0, 0, 0, 400, 0, 0, 0, charset, 0, 0, 0, 0) + name)


def text_picture(face, charset, text):
    """Black text 60 units high at 5,5 over a transparent background."""
    return wmf(WINDOW + [font(-60, face, charset), select(0), rec(0x0209, struct.pack("<I", BLACK)),
                         rec(0x0102, struct.pack("<H", 1)), text_out(5, 5, text)])


def text_out(x, y, s):
    data = s + b"\0" * (len(s) % 2)
    return rec(0x0521, struct.pack("<h", len(s)) + data + struct.pack("<hh", y, x))


def stretch_dib(x, y, w, h):
    info = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0)
    rows = bytes([255, 0, 0, 255, 255, 255, 0, 0]) + bytes([0, 0, 255, 0, 255, 0, 0, 0])
    return rec(0x0F43, struct.pack("<IH8h", 0x00CC0020, 0, 2, 2, 0, 0, h, w, y, x) + info + rows)


def arc_like(function, box, start, end):
    l, t, r, b = box
    return rec(function, struct.pack("<8h", end[1], end[0], start[1], start[0], b, r, t, l))


def ext_text_out(x, y, s, options=0, rect=None, dx=None):
    data = struct.pack("<hhhH", y, x, len(s), options)
    if rect is not None:
        data += struct.pack("<4h", *rect)
    data += s + b"\0" * (len(s) % 2)
    if dx is not None:
        data += struct.pack("<%dh" % len(dx), *dx)
    return rec(0x0A32, data)


def dib_stretchblt(x, y, w, h):
    info = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, 16, 0, 0, 0, 0)
    rows = bytes([255, 0, 0, 255, 255, 255, 0, 0]) + bytes([0, 0, 255, 0, 255, 0, 0, 0])
    return rec(0x0B41, struct.pack("<I8h", 0x00CC0020, 2, 2, 0, 0, h, w, y, x) + info + rows)


def sampler():
    """Most record kinds in one picture, to look at and to seed the fuzzer."""
    return wmf([
        rec(0x0103, struct.pack("<H", 8)), yx(0x020B, 0, 0), yx(0x020C, 1000, 1000),
        pen(BLUE, 0, 1), select(0),                           # slot 0
        brush(GREEN, 2, 5), select(1),                         # slot 1
        rec(0x0102, struct.pack("<H", 1)),
        rec(0x061C, struct.pack("<6h", 100, 100, 300, 450, 50, 50)),
        brush(0x00FFFF), select(2),                            # slot 2
        arc_like(0x081A, (500, 50, 950, 450), (950, 250), (725, 50)),
        arc_like(0x0830, (50, 500, 450, 950), (450, 725), (50, 725)),
        pen(RED, 30), select(3),                               # slot 3
        arc_like(0x0817, (100, 350, 400, 650), (400, 500), (100, 500)),
        rec(0x01F0, struct.pack("<H", 1)),                     # frees slot 1
        brush(BLUE), select(1),                                # takes slot 1 again
        rec(0x0538, struct.pack("<H2h", 2, 3, 3) + struct.pack("<12h", 500, 500, 700, 500, 600, 650,
                                                                  750, 500, 950, 500, 850, 650)),
        rec(0x0325, struct.pack("<h6h", 3, 500, 700, 600, 800, 700, 700)),
        rec(0x001E), box(0x0416, 500, 800, 1000, 1000), ellipse(450, 750, 1100, 1100), rec(0x0127, struct.pack("<h", -1)),
        font(-120), select(4),                                 # slot 4
        rec(0x012E, struct.pack("<H", 24)), rec(0x0209, struct.pack("<I", 0xFF00FF)),
        rec(0x0201, struct.pack("<I", 0x00FFFF)),
        ext_text_out(600, 950, b"Ab\xe9", 2, (600, 850, 900, 960), [80, 80, 80]),
        dib_stretchblt(0, 900, 100, 100),
        rec(0x061D, struct.pack("<I4h", 0x00000042, 50, 50, 950, 150)),
        rec(0x041F, struct.pack("<I2h", RED, 10, 10)),
    ])


# Brush in slot 0, null pen in slot 1.
RED_BRUSH = [brush(RED), select(0), pen(0, style=5), select(1)]


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    ellipse_file = wmf(WINDOW + [brush(BLUE), select(0), pen(0, style=5), select(1), ellipse(0, 0, 100, 100)])
    write("ellipse_blue.wmf", ellipse_file)
    write("placeable_right_half.wmf", wmf(RED_BRUSH + [rectangle(720, 0, 1440, 720)],
                                          placeable=(0, 0, 1440, 720, 1440)))
    # The box starts at 1000,2000: the rectangle covers its left half.
    write("placeable_offset.wmf", wmf(RED_BRUSH + [rectangle(1000, 2000, 1720, 2720)],
                                      placeable=(1000, 2000, 2440, 2720, 1440)))
    # No window and no placeable header: the figures' extent is the picture.
    write("no_window.wmf", wmf(RED_BRUSH + [rectangle(0, 0, 50, 100), rec(0x0214, struct.pack("<hh", 100, 100))]))
    write("text.wmf", wmf(WINDOW + [font(-60), select(0), rec(0x0209, struct.pack("<I", BLACK)),
                                    rec(0x0102, struct.pack("<H", 1)), text_out(5, 5, b"Hi")]))
    write("stretchdib.wmf", wmf(WINDOW + [stretch_dib(0, 0, 100, 100)]))
    # Symbol-font text names Greek letters by Latin codes ("D" is Delta, "m"
    # mu), as the Greek code page does by its own; a picture font keeps its codes.
    write("symbol_text.wmf", text_picture(b"Symbol", 2, b"Dm"))
    write("greek_text.wmf", text_picture(b"DejaVu Sans", 161, b"\xc4\xec"))
    write("latin_text.wmf", text_picture(b"DejaVu Sans", 0, b"Dm"))
    write("wingdings_text.wmf", text_picture(b"Wingdings", 2, b"Dm"))
    # No window and nothing but text: the text's own extent is the picture.
    text_only = [font(-60), select(0), rec(0x0209, struct.pack("<I", BLACK)), rec(0x0102, struct.pack("<H", 1))]
    write("text_only.wmf", wmf(text_only + [text_out(10, 10, b"Hi")]))
    write("text_only_ext.wmf", wmf(text_only + [rec(0x012E, struct.pack("<H", 24)),
                                                ext_text_out(200, 300, b"Hi", dx=[40, 30])]))
    # Slot 50 of an eight-slot table does not exist: skipped, the red brush stays.
    write("object_out_of_range.wmf", wmf(WINDOW + RED_BRUSH + [select(50), rectangle(0, 0, 50, 100)]))
    write("restore_below_bottom.wmf", wmf(WINDOW + RED_BRUSH + [rec(0x0127, struct.pack("<h", -3)),
                                                                rectangle(0, 0, 50, 100)]))
    write("save_restore.wmf", wmf(WINDOW + RED_BRUSH + [rec(0x001E), brush(BLUE), select(2),
                                                        rec(0x0127, struct.pack("<h", -1)),
                                                        rectangle(0, 0, 50, 100)]))
    write("polygon_absurd_count.wmf", wmf(WINDOW + RED_BRUSH + [
        rec(0x0324, struct.pack("<h4h", 32767, 0, 0, 50, 50)), rectangle(0, 0, 50, 100)]))

    write("sampler.wmf", sampler())
    # A one-unit window: the figures span a million pixels and more, dashed and
    # wide, and are skipped; then an ordinary window and figure.
    write("huge_scale.wmf", wmf([yx(0x020B, 0, 0), yx(0x020C, 1, 1), pen(BLUE, 32767, 1), select(0),
                                 brush(BLUE), select(1), ellipse(-32768, -32768, 32767, 32767),
                                 rec(0x0325, struct.pack("<h4h", 2, -32768, 0, 32767, 1)),
                                 yx(0x020C, 100, 100)] + [brush(RED), select(2), pen(0, style=5), select(3),
                                                          rectangle(0, 0, 50, 100)]))

    write("zero_length.wmf", b"")
    write("truncated.wmf", ellipse_file[:len(ellipse_file) - 10])
    write("wrong_type.wmf", wmf(WINDOW, kind=3))
    write("wrong_header_size.wmf", wmf(WINDOW, header_words=8))
    write("record_size_zero.wmf", wmf(WINDOW + [struct.pack("<IH", 0, 0x041B) + b"\0" * 8]))
    write("record_size_two.wmf", wmf(WINDOW + [struct.pack("<IH", 2, 0x041B) + b"\0" * 8]))
    write("record_past_end.wmf", wmf(WINDOW + [struct.pack("<IH", 0x1000, 0x041B) + b"\0" * 8]))
    write("missing_eof.wmf", wmf(WINDOW + [rectangle(0, 0, 50, 100)], eof=False))
    write("placeable_inch_zero.wmf", wmf(RED_BRUSH + [rectangle(0, 0, 50, 50)], placeable=(0, 0, 1440, 720, 0)))


if __name__ == "__main__":
    main()
