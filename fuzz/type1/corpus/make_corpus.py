#!/usr/bin/python3
# Writes the seed inputs of the Type 1 fuzz target: charstrings joined by FF 00. Piece i is
# both glyph i and subroutine i.
import os

def num(v):
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        v -= 108
        return bytes([v // 256 + 247, v % 256])
    if -1131 <= v <= -108:
        v = -v - 108
        return bytes([v // 256 + 251, v % 256])
    return b'\xff' + (v & 0xFFFFFFFF).to_bytes(4, 'big')

OPS = {'hstem': b'\x01', 'vmoveto': b'\x04', 'rlineto': b'\x05', 'hlineto': b'\x06',
       'vlineto': b'\x07', 'rrcurveto': b'\x08', 'closepath': b'\x09', 'callsubr': b'\x0a',
       'return': b'\x0b', 'hsbw': b'\x0d', 'endchar': b'\x0e', 'rmoveto': b'\x15',
       'hmoveto': b'\x16', 'vhcurveto': b'\x1e', 'hvcurveto': b'\x1f', 'seac': b'\x0c\x06',
       'sbw': b'\x0c\x07', 'div': b'\x0c\x0c', 'callothersubr': b'\x0c\x10', 'pop': b'\x0c\x11',
       'setcurrentpoint': b'\x0c\x21'}

def cs(*tokens):
    return b''.join(OPS[t] if isinstance(t, str) else num(t) for t in tokens)

SEP = b'\xff\x00'
seeds = {
    'square': [cs(20, 500, 'hsbw', 0, 0, 'rmoveto', 400, 'hlineto', 400, 'vlineto', -400,
                  'hlineto', 'closepath', 'endchar')],
    'curves': [cs(0, 600, 'hsbw', 100, 'vmoveto', 50, 50, 50, 50, 50, 50, 'rrcurveto', 10, 20,
                  30, 40, 'vhcurveto', 10, 20, 30, 40, 'hvcurveto', 7, 2, 'div', 'pop', 'endchar')],
    'flex': [cs(0, 500, 'hsbw', 100, 100, 'rmoveto', 10, 0, 'rlineto', 2, 'callsubr',
                *sum([[dx, dy, 'rmoveto', 3, 'callsubr'] for dx, dy in
                      [(20, 0), (-10, 5), (10, 5), (10, 0), (10, 0), (10, -5), (10, -5)]], []),
                50, 150, 100, 1, 'callsubr', 'endchar'),
             cs(3, 0, 'callothersubr', 'pop', 'pop', 'setcurrentpoint', 'return'),
             cs(0, 1, 'callothersubr', 'return'),
             cs(0, 2, 'callothersubr', 'return')],
    'seac': [cs(0, 600, 'hsbw', 0, 100, 500, 66, 66, 'seac'),
             cs(10, 500, 'hsbw', 0, 0, 'rmoveto', 100, 100, 'rlineto', 'endchar')],
    'hints': [cs(0, 500, 'hsbw', 5, 20, 'hstem', 2, 1, 'callsubr', 1, 2, 'rlineto', 'endchar'),
              cs(1, 3, 'callothersubr', 'pop', 'callsubr', 'return'),
              cs(10, 20, 'hstem', 'return')],
}


def encrypt(plain, key, lead=4):
    r, out = key, bytearray()
    for p in bytes(lead) + plain:
        c = p ^ (r >> 8)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
        out.append(c)
    return bytes(out)


def rd(charstring):
    data = encrypt(charstring, 4330)
    return b' %d RD ' % len(data) + data


# A whole program, so that the program reader runs too.
private = (b'dup /Private 8 dict dup begin /Subrs 1 array\ndup 0' + rd(cs('return')) +
           b' NP\nnoaccess def end\n/CharStrings 2 dict dup begin\n/.notdef' +
           rd(cs(0, 250, 'hsbw', 'endchar')) + b' ND\n/A' +
           rd(cs(10, 600, 'hsbw', 0, 0, 'rmoveto', 500, 700, 'rlineto', 0, 'callsubr',
                 'endchar')) + b' ND\nend end\n')
program = (b'%!PS-AdobeFont-1.0: Seed\n/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n'
           b'/Encoding 256 array dup 65 /A put readonly def\ncurrentfile eexec\n' +
           encrypt(private, 55665))
seeds['program'] = [program]

here = os.path.dirname(os.path.abspath(__file__))
for name, pieces in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(SEP.join(pieces))
