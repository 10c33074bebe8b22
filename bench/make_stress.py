#!/usr/bin/python3
"""Writes the generated stress documents of the whole-document benchmark into a folder.

  make_stress.py OUTDIR

- many-pages.pdf: 60,000 pages of one word each under a flat page tree; whole-document work that
  grows faster than the page count shows here first.
- glyph-by-glyph.pdf: one page showing 3,000,000 glyphs, each placed on its own (a move and a
  one-glyph string, as LuaTeX writes some documents); memory that follows the number of content
  operations rather than the visible text shows here.

Both use the standard Helvetica without embedding, so they stay small on disk apart from the
compressed content stream. Files that already exist are kept.
"""
import os
import sys
import zlib

PAGES = 60_000
GLYPHS = 3_000_000


def write_pdf(path, objects):
    """objects: list of bytes, object i+1 is objects[i]; object 1 is the catalog."""
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(out)
    os.replace(tmp, path)


def stream(data, compress=False):
    if compress:
        data = zlib.compress(data, 6)
        return b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream"
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
WORDS = [b"alpha", b"bravo", b"charlie", b"delta", b"echo", b"foxtrot", b"golf", b"hotel"]


def many_pages(path):
    # 1 catalog, 2 pages node, 3 font, then page and content pairs.
    first_page = 4
    kids = b" ".join(b"%d 0 R" % (first_page + 2 * i) for i in range(PAGES))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Count %d /Kids [%s] /Resources << /Font << /F1 3 0 R >> >>"
        b" /MediaBox [0 0 612 792] >>" % (PAGES, kids),
        FONT,
    ]
    for i in range(PAGES):
        content = b"BT /F1 12 Tf 72 720 Td (%s) Tj ET" % WORDS[i % len(WORDS)]
        objects.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (first_page + 2 * i + 1))
        objects.append(stream(content))
    write_pdf(path, objects)


def glyph_by_glyph(path):
    # 2,000 lines of 1,500 glyphs in words of five, at half a point: the page holds all 3,000,000
    # glyphs side by side, and every glyph is its own positioned show operation.
    per_line = 1_500
    parts = [b"BT /F1 0.5 Tf"]
    letters = b"abcdefghijklmnopqrstuvwxyz"
    for g in range(GLYPHS):
        column = g % per_line
        line = g // per_line
        x = 20 + column * 0.3 + (column // 5) * 0.3
        y = 772 - line * 0.37
        parts.append(b"1 0 0 1 %.2f %.2f Tm (%c) Tj" % (x, y, letters[g % 26]))
    parts.append(b"ET")
    content = b"\n".join(parts)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Count 1 /Kids [4 0 R] >>",
        FONT,
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]"
        b" /Resources << /Font << /F1 3 0 R >> >> /Contents 5 0 R >>",
        stream(content, compress=True),
    ]
    write_pdf(path, objects)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_stress.py OUTDIR")
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    for name, make in (("many-pages.pdf", many_pages), ("glyph-by-glyph.pdf", glyph_by_glyph)):
        path = os.path.join(outdir, name)
        if not os.path.exists(path):
            make(path)


if __name__ == "__main__":
    main()
