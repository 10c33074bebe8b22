"""Reads Adobe CMap resource files as poppler-data ships them."""

import os
import re

import common

_CIDRANGE = re.compile(r"begincidrange(.*?)endcidrange", re.S)
_CIDCHAR = re.compile(r"begincidchar(.*?)endcidchar", re.S)
_RANGE_ROW = re.compile(r"<([0-9a-fA-F]+)>\s*<([0-9a-fA-F]+)>\s*(\d+)")
_CHAR_ROW = re.compile(r"<([0-9a-fA-F]+)>\s*(\d+)")


def path(collection, name):
    return os.path.join(common.POPPLER_CMAPS, "Adobe-" + collection, name)


def code_to_cid(collection, name, own_rows_only=False):
    """{(byte length, code): CID} of every code the CMap maps, later rows winning.

    A CMap that names a parent is read only when own_rows_only is set, and then gives just its
    own rows (for a vertical CMap: the codes whose CID differs from the horizontal one).
    """
    p = path(collection, name)
    common.require(p, "poppler-data")
    with open(p, encoding="latin-1") as f:
        text = f.read()
    if re.search(r"\busecmap\b", text) and not own_rows_only:
        raise ValueError(f"{p}: parent CMaps are not followed here")
    out = {}
    for block in _CIDRANGE.findall(text):
        for lo, hi, cid in _RANGE_ROW.findall(block):
            assert len(lo) == len(hi)
            first = int(cid)
            for i, code in enumerate(range(int(lo, 16), int(hi, 16) + 1)):
                out[(len(lo) // 2, code)] = first + i
    for block in _CIDCHAR.findall(text):
        for code, cid in _CHAR_ROW.findall(block):
            out[(len(code) // 2, int(code, 16))] = int(cid)
    return out
