#!/usr/bin/python3
"""Writes pdf_doc_encoding.cpp: PDFDocEncoding by byte, from pikepdf's pdfdoc codec (qpdf).

Bytes the codec rejects are the codes PDFDocEncoding leaves undefined; they keep the character
with the same number (Latin-1) so that every byte decodes.
"""

import sys

import common

NAME = "gen_pdf_doc_encoding.py"


def main():
    try:
        import pikepdf  # noqa: F401  (registers the "pdfdoc" codec)
    except ImportError:
        sys.stderr.write("source missing: pikepdf (Debian package python3-pikepdf)\n")
        sys.exit(common.MISSING_SOURCE)
    table = []
    for b in range(256):
        try:
            text = bytes([b]).decode("pdfdoc")
        except UnicodeDecodeError:
            text = chr(b)
        assert len(text) == 1
        table.append(ord(text))
    rows = [f"0x{v:04X}" for v in table]
    text = common.banner(NAME, "pikepdf's pdfdoc codec (python3-pikepdf, tables of qpdf)")
    text += '#include "tavlo/parser/fonts/data/pdf_doc_encoding.h"\n\n'
    text += "namespace tavlo::parser::data {\n\n"
    text += f"constexpr std::array<uint16_t, 256> PDF_DOC_ENCODING = {{\n{common.wrap(rows)}\n}};\n\n"
    text += "}  // namespace tavlo::parser::data\n"
    common.write("pdf_doc_encoding.cpp", text)


if __name__ == "__main__":
    main()
