#!/usr/bin/env python3
"""Turns a 178 x 25 binary greymap (PGM) into the logo's pixel rows.

Each grey is mapped to the nearest of the logo palette's 38 levels, whose
pixel characters run from '!' to 'F'. Prints one C string literal a row.
Usage: pgm2rows.py logo.pgm > ../../src/logo_rows.inc
"""
import sys

LEVELS = [0, 5, 14, 16, 25, 36, 45, 50, 59, 64, 65, 68, 73, 77, 88, 92, 94,
          97, 103, 107, 116, 121, 127, 131, 136, 145, 149, 154, 157, 165, 169,
          174, 182, 183, 186, 189, 191, 192]
WIDTH, HEIGHT = 178, 25


def read_pgm(path):
    """Returns (width, height, maxval, pixel bytes) of a binary PGM file."""
    data = open(path, "rb").read()
    fields, pos = [], 2
    if data[:2] != b"P5":
        sys.exit(f"{path}: not a binary PGM (P5) file")
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(int(data[pos:end]))
        pos = end
    return fields[0], fields[1], fields[2], data[pos + 1:]


def nearest_char(grey):
    """Returns the pixel character of the palette level nearest to grey."""
    best = min(range(len(LEVELS)), key=lambda i: abs(LEVELS[i] - grey))
    return chr(ord("!") + best)


def main():
    width, height, maxval, pixels = read_pgm(sys.argv[1])
    if (width, height, maxval) != (WIDTH, HEIGHT, 255):
        sys.exit(f"{sys.argv[1]}: want {WIDTH}x{HEIGHT}, 8-bit; got "
                 f"{width}x{height}, maxval {maxval}")
    print("// Logo rows, made by tools/logo/pgm2rows.py from tools/logo/logo.pgm.")
    for y in range(HEIGHT):
        row = "".join(nearest_char(pixels[y * WIDTH + x]) for x in range(WIDTH))
        print('"' + row.replace("\\", "\\\\").replace('"', '\\"') + '",')


main()
