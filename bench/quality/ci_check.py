#!/usr/bin/python3
"""The scoreboard's CI subset: a handful of corpus files scored the way the scoreboard scores
them, failing when text F1 or table F1 drops more than TOLERANCE below the committed baseline.
Timings are never compared.

    ci_check.py --convert PATH/tavlo_convert [--baseline baseline.json] [--corpus DIR]

Exits 77 (a skip for ctest) with a message when the corpus, pdftotext or the baseline's figure
for a file is absent.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measures  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SKIP = 77
# An absolute drop in F1 (0..1). Wide enough for a peer tool's version to move a word or two,
# narrow enough that a lost line or a broken table shows.
TOLERANCE = 0.05
TIMEOUT = 60

# Small files: a damaged file, two columns, a form-like page, a table page and ICDAR pages.
TEXT_FILES = [
    "pdfminer-six/zen_of_python_corrupted.pdf",
    "tabula-java/tests/MultiColumn.pdf",
    "pdfplumber/issue-140-example.pdf",
    "camelot/column_span_2.pdf",
    "tabula-java/icdar2013/competition-dataset-us/us-005.pdf",
    "tabula-java/icdar2013/competition-dataset-us/us-039.pdf",
]
TABLE_FILES = [
    "tabula-java/icdar2013/competition-dataset-us/us-005.pdf",
    "tabula-java/icdar2013/competition-dataset-us/us-032.pdf",
    "tabula-java/icdar2013/competition-dataset-us/us-038.pdf",
    "tabula-java/icdar2013/competition-dataset-us/us-039.pdf",
]


def convert(prog, path, mode):
    env = dict(os.environ)
    env["TAVLO_PARSE_OPTIONS"] = json.dumps({"error_mode": "lenient"})
    p = subprocess.run(
        [prog, path, mode], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=TIMEOUT
    )
    if p.returncode != 0:
        sys.stderr.write(p.stderr.decode("utf-8", "replace"))
    return p.returncode, p.stdout.decode("utf-8", "replace")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--convert", required=True)
    ap.add_argument("--baseline", default=os.path.join(HERE, "baseline.json"))
    ap.add_argument("--corpus", default=os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus")))
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        print(f"SKIP: corpus not found at {args.corpus}")
        return SKIP
    if shutil.which("pdftotext") is None:
        print("SKIP: pdftotext not found (install poppler-utils)")
        return SKIP
    with open(args.baseline, encoding="utf-8") as f:
        base = json.load(f)
    base_text = base.get("text", {}).get("per_file", {})
    base_tables = base.get("tables", {}).get("per_document", {})

    failures, checked, skipped = [], 0, []
    for rel in TEXT_FILES:
        path = os.path.join(args.corpus, rel)
        if not os.path.exists(path) or rel not in base_text:
            skipped.append(f"text {rel}")
            continue
        ref = subprocess.run(
            ["pdftotext", "-q", "-enc", "UTF-8", path, "-"], stdout=subprocess.PIPE, timeout=TIMEOUT
        ).stdout.decode("utf-8", "replace")
        status, ours = convert(args.convert, path, "text")
        score = measures.bag_of_words_f1(ours, ref) if status == 0 else None
        f1 = score[2] if score else 0.0
        checked += 1
        verdict = "ok" if f1 >= base_text[rel] - TOLERANCE else "DROP"
        print(f"text   {verdict:4s} F1 {f1:.3f} (baseline {base_text[rel]:.3f})  {rel}")
        if verdict != "ok":
            failures.append(rel)
    for rel in TABLE_FILES:
        path = os.path.join(args.corpus, rel)
        truth = path[:-4] + "-str.xml"
        if not os.path.exists(path) or not os.path.exists(truth) or rel not in base_tables:
            skipped.append(f"tables {rel}")
            continue
        status, out = convert(args.convert, path, "tables")
        ours = measures.parse_tables_output(out) if status == 0 else []
        f1 = measures.table_scores(ours, measures.read_truth(truth))["f1"]
        want = base_tables[rel]["f1"]
        checked += 1
        verdict = "ok" if f1 >= want - TOLERANCE else "DROP"
        print(f"tables {verdict:4s} F1 {f1:.3f} (baseline {want:.3f})  {rel}")
        if verdict != "ok":
            failures.append(rel)
    for s in skipped:
        print(f"not checked (absent here or in the baseline): {s}")
    if checked == 0:
        print("SKIP: none of the CI files is present with a baseline figure")
        return SKIP
    if failures:
        print(f"FAILED: {len(failures)} figure(s) more than {TOLERANCE} below the baseline")
        return 1
    print(f"all {checked} figures within {TOLERANCE} of the baseline")
    return 0


if __name__ == "__main__":
    sys.exit(main())
