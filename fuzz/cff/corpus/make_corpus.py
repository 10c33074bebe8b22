#!/usr/bin/python3
# Writes the seed inputs of the CFF fuzz target: small bare programs built here, with a custom
# encoding (format 0 or 1, with supplements) and a custom charset (formats 0 to 2).
import os
import struct

def index(items):
    if not items:
        return b'\x00\x00'
    out = struct.pack('>HB', len(items), 4)
    off = 1
    out += struct.pack('>I', off)
    for item in items:
        off += len(item)
        out += struct.pack('>I', off)
    return out + b''.join(items)

def int29(v):
    return b'\x1d' + struct.pack('>i', v)

def program(glyphs, encoding, charset, strings, weight_sid=None):
    head = bytes([1, 0, 4, 1])
    names = index([b'Seed'])
    string_index = index(strings)
    charstrings = index([b'\x0e'] * glyphs)
    prefix = (int29(weight_sid) + b'\x04') if weight_sid is not None else b''
    dict_size = len(prefix) + 18
    top_size = len(index([b'\x00' * dict_size]))
    cs_at = len(head) + len(names) + top_size + len(string_index)
    enc_at = cs_at + len(charstrings)
    cset_at = enc_at + len(encoding)
    top = prefix + int29(cs_at) + b'\x11' + int29(enc_at) + b'\x10' + int29(cset_at) + b'\x0f'
    return head + names + index([top]) + string_index + charstrings + encoding + charset

seeds = {
    'format0': program(4, bytes([0x80, 3, 65, 66, 67, 1, 68, 0x01, 0x87]),
                       bytes([0, 0, 34, 0, 35, 0x01, 0x87]), [b'custom'], 390),
    'format1': program(8, bytes([1, 2, 65, 2, 250, 10]), bytes([1, 0, 34, 6]), []),
    'format2': program(8, bytes([0, 7, 97, 98, 99, 100, 101, 102, 103]),
                       bytes([2, 0, 66, 0, 6]), [b'Bold'], 391),
}
here = os.path.dirname(os.path.abspath(__file__))
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
