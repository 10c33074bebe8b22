"""Scoring functions shared by the scoreboard and its CI subset.

Everything here is pure: it takes texts or parsed tables and returns numbers, so the CI check and
the full scoreboard score a file the same way.
"""

import collections
import csv
import io
import json
import re
import unicodedata
import xml.etree.ElementTree as ET

# Scripts written without spaces count character by character, or a CJK page would be a handful
# of line-long "words" that either extractor's line breaks change.
_CJK = "\u3000-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uff60"
_WORD = re.compile(f"[{_CJK}]|[^\\s{_CJK}]+")
# Cell contents are compared the way the table competition does: case, white space and
# punctuation do not count, so "1,234" and "1 234" differ but "Total:" and "total" do not.
_CELL_NOISE = re.compile(r"[\W_]+", re.UNICODE)


def words(text):
    """Words of a text after compatibility normalisation, so ligatures and full-width forms
    compare equal to what another extractor writes for the same glyphs."""
    return _WORD.findall(unicodedata.normalize("NFKC", text))


def multiset_f1(ours, theirs):
    """Precision, recall and F1 of two multisets (Counters); None when both are empty."""
    n_ours = sum(ours.values())
    n_theirs = sum(theirs.values())
    if n_ours == 0 and n_theirs == 0:
        return None
    common = sum((ours & theirs).values())
    p = common / n_ours if n_ours else 0.0
    r = common / n_theirs if n_theirs else 0.0
    f = 2 * common / (n_ours + n_theirs)
    return p, r, f


def bag_of_words_f1(ours, reference):
    return multiset_f1(collections.Counter(words(ours)), collections.Counter(words(reference)))


def bigrams(ws):
    return collections.Counter(zip(ws, ws[1:]))


def bigram_f1(ours, reference):
    return multiset_f1(bigrams(words(ours)), bigrams(words(reference)))


def percentile(values, q):
    """The q-quantile (0..1) by linear interpolation; None for no values."""
    if not values:
        return None
    v = sorted(values)
    pos = q * (len(v) - 1)
    lo = int(pos)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (pos - lo)


# ---- tables ----------------------------------------------------------------------------------


def norm_cell(text):
    return _CELL_NOISE.sub("", unicodedata.normalize("NFKC", text or "")).lower()


class Grid:
    """A table as cells with row/column spans: (row0, row1, col0, col1, text), inclusive."""

    def __init__(self, cells):
        self.cells = [c for c in cells if norm_cell(c[4])]

    def relations(self):
        """Adjacency relations: each non-empty cell with its nearest non-empty neighbour to the
        right (sharing a row) and below (sharing a column), as (from, to, direction)."""
        out = collections.Counter()
        for a in self.cells:
            right = [
                b for b in self.cells if b[2] > a[3] and b[0] <= a[1] and b[1] >= a[0]
            ]
            if right:
                nearest = min(b[2] for b in right)
                for b in right:
                    if b[2] == nearest:
                        out[(norm_cell(a[4]), norm_cell(b[4]), "h")] += 1
            below = [
                b for b in self.cells if b[0] > a[1] and b[2] <= a[3] and b[3] >= a[2]
            ]
            if below:
                nearest = min(b[0] for b in below)
                for b in below:
                    if b[0] == nearest:
                        out[(norm_cell(a[4]), norm_cell(b[4]), "v")] += 1
        return out

    def contents(self):
        return collections.Counter(norm_cell(c[4]) for c in self.cells)


def read_truth(path):
    """The tables of an ICDAR 2013 -str.xml file, one Grid per region (a table that runs over
    pages has one region per page)."""
    tables = []
    root = ET.parse(path).getroot()
    for table in root.iter("table"):
        cells = []
        for cell in table.iter("cell"):
            r0 = int(cell.get("start-row"))
            c0 = int(cell.get("start-col"))
            r1 = int(cell.get("end-row", r0))
            c1 = int(cell.get("end-col", c0))
            content = cell.findtext("content") or ""
            cells.append((r0, r1, c0, c1, content))
        tables.append(Grid(cells))
    return tables


def _rows_of(item):
    """Rows of one table as the converter prints it: a CSV string, or an object holding one, or
    a list of rows."""
    if isinstance(item, str):
        return list(csv.reader(io.StringIO(item)))
    if isinstance(item, list):
        return [[str(c) for c in row] for row in item]
    if isinstance(item, dict):
        for key in ("csv", "text", "data", "content"):
            if isinstance(item.get(key), str):
                return list(csv.reader(io.StringIO(item[key])))
        for key in ("rows", "cells"):
            if isinstance(item.get(key), list):
                rows = []
                for row in item[key]:
                    if isinstance(row, list):
                        rows.append([c if isinstance(c, str) else str(c.get("text", "")) for c in row])
                return rows
    return []


def parse_tables_output(text):
    """Grids of the converter's `tables` mode output (a JSON list)."""
    try:
        items = json.loads(text)
    except ValueError:
        return []
    if isinstance(items, dict):
        items = items.get("tables", [])
    grids = []
    for item in items if isinstance(items, list) else []:
        rows = _rows_of(item)
        cells = [(r, r, c, c, v) for r, row in enumerate(rows) for c, v in enumerate(row)]
        grids.append(Grid(cells))
    return grids


def table_scores(ours, truth):
    """Relations pooled over a document's tables: counts, precision/recall/F1 and the share of
    true tables found (a true table counts as found when one detected table holds at least half
    of its non-empty cell contents)."""
    ours_rel = collections.Counter()
    for g in ours:
        ours_rel += g.relations()
    truth_rel = collections.Counter()
    for g in truth:
        truth_rel += g.relations()
    common = sum((ours_rel & truth_rel).values())
    n_ours = sum(ours_rel.values())
    n_truth = sum(truth_rel.values())
    p = common / n_ours if n_ours else 0.0
    r = common / n_truth if n_truth else 0.0
    f = 2 * common / (n_ours + n_truth) if n_ours + n_truth else 0.0
    found = 0
    for t in truth:
        want = t.contents()
        total = sum(want.values())
        if total and any(sum((g.contents() & want).values()) * 2 >= total for g in ours):
            found += 1
    return {
        "relations_ours": n_ours,
        "relations_truth": n_truth,
        "relations_common": common,
        "precision": p,
        "recall": r,
        "f1": f,
        "tables_truth": len(truth),
        "tables_ours": len(ours),
        "tables_found": found,
    }


def read_csv_table(path):
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        rows = list(csv.reader(f))
    return Grid([(r, r, c, c, v) for r, row in enumerate(rows) for c, v in enumerate(row)])


def best_cell_f1(ours, expected):
    """F1 of the non-empty cell contents of an expected table against the detected table that
    matches it best; positions are not compared, so a shifted column still counts its cells."""
    want = expected.contents()
    best = 0.0
    for g in ours:
        score = multiset_f1(g.contents(), want)
        if score is not None:
            best = max(best, score[2])
    return best
