#!/usr/bin/env python3
# Writes the seed inputs of the png fuzz target beside this script: a 9-byte header (width and
# height as 2 bytes each, bits per component, colour selector, highest palette index, palette
# length as 2 bytes), the palette, then the samples.
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
GRAY, RGB, CMYK = 0, 1, 2
INDEXED, DECODE = 0x80, 0x40


def seed(name, width, height, bits, selector, samples, palette=b"", hival=0):
    head = struct.pack(">HHBBBH", width, height, bits, selector, hival, len(palette))
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(head + palette + samples)


# 4 x 2 pixels of 1-bit gray under a Decode array.
seed("gray1", 4, 2, 1, GRAY | DECODE, bytes([0xB0, 0x40]))
# A full 256-entry RGB palette indexed by 8-bit samples, every index once.
seed("indexed", 16, 16, 8, RGB | INDEXED, bytes(range(256)),
     bytes((i * 7 + c * 85) & 0xFF for i in range(256) for c in range(3)), hival=255)
# A CMYK palette of 4 entries read by 2-bit samples, one index past the palette.
seed("indexed_cmyk", 5, 1, 2, CMYK | INDEXED, bytes([0b00011011, 0b11000000]),
     bytes(range(16)), hival=4)
# 16-bit RGB samples.
seed("rgb16", 2, 1, 16, RGB, bytes(range(12)))
# One pixel more than the bound allows: 10,000 x 10,001.
seed("over_pixel_bound", 10000, 10001, 8, GRAY, b"\x00" * 16)
