#!/usr/bin/python3
"""The quality scoreboard: runs tavlo_convert and its peers over the shared corpus and over the
reading-order documents made by make_columns.py, prints one scoreboard and writes it as JSON.

    scoreboard.py --convert BUILD/tavlo_convert [--corpus DIR] [--out FILE.json] [--jobs N]
                  [--sections text,robust,tables,speed,order]

Sections:
  text    bag-of-words F1 of our `text` mode against pdftotext, per file
  robust  every file through the json, md, text and tables modes in lenient mode: crashes
          (signals), hangs (over the timeout) and failures on files pdftotext reads
  tables  ICDAR 2013 files: adjacency-relation precision/recall/F1 pooled per document and the
          share of true tables found, on the tables we detect ourselves
  speed   pages per second of text extraction and of 150 dpi rendering against pdftotext,
          mutool and pdftoppm (printed and recorded, never compared)
  order   word-bigram F1 against the source text on 1/2/3-column pages, with peers
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measures  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LENIENT = json.dumps({"error_mode": "lenient"})
MODES = ("text", "json", "md", "tables")
ICDAR = os.path.join("tabula-java", "icdar2013", "competition-dataset-us")


def run(cmd, timeout, env=None, keep=True):
    """Runs a command; returns (status, stdout text, seconds). status is the exit code, a
    negative signal number, or "timeout"."""
    start = time.monotonic()
    try:
        p = subprocess.run(
            cmd,
            stdout=subprocess.PIPE if keep else subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            timeout=timeout,
            env=env,
        )
        out = p.stdout.decode("utf-8", "replace") if keep else ""
        return p.returncode, out, time.monotonic() - start
    except subprocess.TimeoutExpired:
        return "timeout", "", time.monotonic() - start


def run_measured(cmd, timeout, env):
    """Like run, discarding output, and also gives the command's peak RSS in KiB. GNU time
    measures it: a child forked from this Python process would inherit the interpreter's
    resident size as its high-water mark."""
    if not os.access("/usr/bin/time", os.X_OK):
        status, _, secs = run(cmd, timeout, env, keep=False)
        return status, "", secs, 0
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as rss:
        status, _, secs = run(["/usr/bin/time", "-q", "-f", "%M", "-o", rss.name] + cmd, timeout, env, keep=False)
        try:
            peak = int(rss.read().strip().splitlines()[-1])
        except (ValueError, IndexError):
            peak = 0
    return status, "", secs, peak


def ours_env():
    env = dict(os.environ)
    env["TAVLO_PARSE_OPTIONS"] = LENIENT
    return env


def corpus_files(corpus):
    out = []
    for dirpath, _, names in os.walk(corpus):
        for n in names:
            if n.lower().endswith(".pdf"):
                out.append(os.path.join(dirpath, n))
    return sorted(out)


def have(tool):
    return shutil.which(tool) is not None


def pdftotext(path, timeout):
    status, out, secs = run(["pdftotext", "-q", "-enc", "UTF-8", path, "-"], timeout)
    return status, out, secs


def page_count(path):
    status, out, _ = run(["pdfinfo", path], 30)
    if status != 0:
        return None
    for line in out.splitlines():
        if line.startswith("Pages:"):
            try:
                return int(line.split()[1])
            except ValueError:
                return None
    return None


# ---- per-file work ---------------------------------------------------------------------------


def expected_csvs(path, corpus):
    """The camelot and tabula expected tables of a corpus file (any of their extraction
    settings: we are scored against each)."""
    folder, name = os.path.split(path)
    stem = name[:-4]
    out = []
    rel = os.path.relpath(folder, corpus)
    if rel == "camelot":
        d = os.path.join(folder, "expected")
        if os.path.isdir(d):
            out = [os.path.join(d, n) for n in os.listdir(d) if n.startswith(stem + ".") and n.endswith(".csv")]
    elif rel == os.path.join("tabula-java", "tests"):
        e = os.path.join(folder, "expected", "csv", stem + ".csv")
        out = [e] if os.path.exists(e) else []
    return sorted(out)


def examine(convert, path, corpus, timeout, modes):
    """Everything the text, robustness and table sections need from one file."""
    rel = os.path.relpath(path, corpus)
    rec = {"file": rel, "modes": {}}
    tables_out = ""
    status, ref, _ = pdftotext(path, timeout)
    rec["pdftotext"] = status
    env = ours_env()
    for mode in modes:
        keep = mode in ("text", "tables")
        status, out, secs = run([convert, path, mode], timeout, env, keep)
        rec["modes"][mode] = {"status": status, "seconds": round(secs, 3)}
        if mode == "text" and rec["pdftotext"] == 0 and measures.words(ref):
            # A file the peer reads but we fail on scores zero: lost text is lost text.
            score = measures.bag_of_words_f1(out if status == 0 else "", ref)
            rec["text_f1"] = round(score[2], 4)
            rec["text_precision"] = round(score[0], 4)
            rec["text_recall"] = round(score[1], 4)
            rec["words_ref"] = len(measures.words(ref))
            rec["text_failed"] = status != 0
        if mode == "tables":
            tables_out = out
        if mode == "tables" and status == 0 and rel.startswith(ICDAR):
            truth = path[:-4] + "-str.xml"
            if os.path.exists(truth):
                scores = measures.table_scores(
                    measures.parse_tables_output(out), measures.read_truth(truth)
                )
                rec["tables"] = {k: round(v, 4) if isinstance(v, float) else v for k, v in scores.items()}
    expected = expected_csvs(path, corpus)
    if expected and "tables" in modes:
        ok = rec["modes"]["tables"]["status"] == 0
        ours = measures.parse_tables_output(tables_out) if ok else []
        rec["expected_csv"] = {
            os.path.relpath(e, corpus): round(measures.best_cell_f1(ours, measures.read_csv_table(e)), 4)
            for e in expected
        }
    if rel.startswith(ICDAR) and "tables" not in rec and "tables" in modes:
        truth = path[:-4] + "-str.xml"
        if os.path.exists(truth):
            # A failed run found nothing: it scores zero rather than dropping out of the pool.
            scores = measures.table_scores([], measures.read_truth(truth))
            rec["tables"] = {k: round(v, 4) if isinstance(v, float) else v for k, v in scores.items()}
    return rec


def examine_all(convert, files, corpus, timeout, jobs, modes):
    recs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(examine, convert, f, corpus, timeout, modes) for f in files]
        for i, fut in enumerate(concurrent.futures.as_completed(futures), 1):
            recs.append(fut.result())
            if i % 25 == 0:
                print(f"  ... {i}/{len(files)} files", file=sys.stderr, flush=True)
    return sorted(recs, key=lambda r: r["file"])


# ---- sections --------------------------------------------------------------------------------


def text_section(recs):
    scored = [r for r in recs if "text_f1" in r]
    f1s = [r["text_f1"] for r in scored]
    worst = sorted(scored, key=lambda r: r["text_f1"])[:10]
    return {
        "files_scored": len(scored),
        "median_f1": measures.percentile(f1s, 0.5),
        "p10_f1": measures.percentile(f1s, 0.1),
        "mean_f1": sum(f1s) / len(f1s) if f1s else None,
        "files_failed": sum(1 for r in scored if r["text_failed"]),
        "median_f1_where_read": measures.percentile(
            [r["text_f1"] for r in scored if not r["text_failed"]], 0.5
        ),
        "p10_f1_where_read": measures.percentile(
            [r["text_f1"] for r in scored if not r["text_failed"]], 0.1
        ),
        "worst": [
            {"file": r["file"], "f1": r["text_f1"], "words_ref": r["words_ref"], "failed": r["text_failed"]}
            for r in worst
        ],
        "per_file": {r["file"]: r["text_f1"] for r in scored},
    }


def robust_section(recs, modes):
    crashes, hangs, failures = [], [], []
    for r in recs:
        for mode in modes:
            st = r["modes"][mode]["status"]
            if st == "timeout":
                hangs.append({"file": r["file"], "mode": mode})
            elif isinstance(st, int) and st < 0:
                crashes.append({"file": r["file"], "mode": mode, "signal": -st})
            elif st != 0 and r["pdftotext"] == 0:
                failures.append({"file": r["file"], "mode": mode, "status": st})
    return {
        "files": len(recs),
        "runs": len(recs) * len(modes),
        "crashes": crashes,
        "hangs": hangs,
        "failures_peer_reads": failures,
        "peer_reads": sum(1 for r in recs if r["pdftotext"] == 0),
    }


def tables_section(recs):
    docs = [r for r in recs if "tables" in r]
    if not docs:
        return {"documents": 0}
    t = [r["tables"] for r in docs]
    common = sum(x["relations_common"] for x in t)
    ours = sum(x["relations_ours"] for x in t)
    truth = sum(x["relations_truth"] for x in t)
    return {
        "documents": len(docs),
        # The competition's figure: per-document precision and recall averaged over documents.
        "mean_precision": sum(x["precision"] for x in t) / len(t),
        "mean_recall": sum(x["recall"] for x in t) / len(t),
        "mean_f1": sum(x["f1"] for x in t) / len(t),
        "pooled_precision": common / ours if ours else 0.0,
        "pooled_recall": common / truth if truth else 0.0,
        "pooled_f1": 2 * common / (ours + truth) if ours + truth else 0.0,
        "tables_truth": sum(x["tables_truth"] for x in t),
        "tables_found": sum(x["tables_found"] for x in t),
        "tables_detected": sum(x["tables_ours"] for x in t),
        "per_document": {r["file"]: r["tables"] for r in docs},
    }


def expected_section(recs):
    scores = {}
    for r in recs:
        scores.update(r.get("expected_csv", {}))
    if not scores:
        return {"tables": 0}
    v = list(scores.values())
    return {
        "tables": len(v),
        "mean_cell_f1": sum(v) / len(v),
        "at_least_0_9": sum(1 for x in v if x >= 0.9),
        "per_table": scores,
    }


def speed_section(convert, recs, corpus, timeout, limit):
    """Sequential, so the tools do not compete with one another for the machine."""
    candidates = [r for r in recs if r["pdftotext"] == 0 and r["modes"].get("text", {}).get("status") == 0]
    # The slowest files for pdftotext are not known up front; the largest files carry most pages.
    candidates.sort(key=lambda r: -os.path.getsize(os.path.join(corpus, r["file"])))
    chosen = candidates[:limit]
    pages = {}
    for r in chosen:
        pages[r["file"]] = page_count(os.path.join(corpus, r["file"])) or 0
    total_pages = sum(pages.values())
    env = ours_env()
    tmp = tempfile.mkdtemp(prefix="tavlo-score-")
    one_worker = dict(env)
    one_worker["TAVLO_PARSE_OPTIONS"] = json.dumps({"error_mode": "lenient", "parallel": False})
    tools = {
        "tavlo text": (lambda p: [convert, p, "text"], env),
        "tavlo text, 1 worker": (lambda p: [convert, p, "text"], one_worker),
        "pdftotext": (lambda p: ["pdftotext", "-q", p, "-"], None),
    }
    if have("mutool"):
        tools["mutool draw -F txt"] = (lambda p: ["mutool", "draw", "-q", "-F", "txt", "-o", "-", p], None)
    out = {
        "files": len(chosen),
        "pages": total_pages,
        "text_pages_per_second": {},
        "text_peak_rss_mb": {},
        "render_pages_per_second": {},
    }
    for name, (cmd, tool_env) in tools.items():
        secs, rss = 0.0, 0
        for r in chosen:
            _, _, s, peak = run_measured(cmd(os.path.join(corpus, r["file"])), timeout, tool_env)
            secs += s
            rss = max(rss, peak)
        out["text_pages_per_second"][name] = round(total_pages / secs, 2) if secs else None
        out["text_peak_rss_mb"][name] = round(rss / 1024, 1)
    png = os.path.join(tmp, "page.png")
    render_tools = {
        "tavlo render": lambda p: [convert, p, "render", "1", png],
        "pdftoppm -r 150": lambda p: ["pdftoppm", "-r", "150", "-f", "1", "-l", "1", "-png", p, os.path.join(tmp, "pp")],
    }
    if have("mutool"):
        render_tools["mutool draw -r 150"] = lambda p: ["mutool", "draw", "-q", "-r", "150", "-o", png, p, "1"]
    for name, cmd in render_tools.items():
        secs, ok = 0.0, 0
        for r in chosen:
            st, _, s = run(cmd(os.path.join(corpus, r["file"])), timeout, env, keep=False)
            secs += s
            ok += st == 0
        # Failed runs are quick: a tool that renders nothing has no rate.
        out["render_pages_per_second"][name] = round(ok / secs, 2) if secs and ok else None
        out.setdefault("render_ok", {})[name] = ok
    shutil.rmtree(tmp, ignore_errors=True)
    return out


def order_section(convert, timeout):
    tmp = tempfile.mkdtemp(prefix="tavlo-order-")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "make_columns.py"), tmp], check=True)
    tools = {
        "tavlo": lambda p: ([convert, p, "text"], ours_env()),
        "pdftotext": lambda p: (["pdftotext", "-q", "-enc", "UTF-8", p, "-"], None),
    }
    if have("mutool"):
        tools["mutool"] = lambda p: (["mutool", "draw", "-q", "-F", "txt", "-o", "-", p], None)
    out = {}
    for name in sorted(os.listdir(tmp)):
        if not name.endswith(".pdf"):
            continue
        doc = name[:-4]
        with open(os.path.join(tmp, doc + ".txt"), encoding="utf-8") as f:
            source = f.read()
        row = {}
        for tool, make in tools.items():
            cmd, env = make(os.path.join(tmp, name))
            st, text, _ = run(cmd, timeout, env)
            score = measures.bigram_f1(text, source) if st == 0 else None
            row[tool] = round(score[2], 4) if score else 0.0
        out[doc] = row
    shutil.rmtree(tmp, ignore_errors=True)
    return out


# ---- printing --------------------------------------------------------------------------------


def fmt(v):
    return "-" if v is None else f"{v:.3f}" if isinstance(v, float) else str(v)


def print_board(board):
    print("=== libtavlo quality scoreboard ===")
    t = board.get("text")
    if t:
        print(f"\n[text] bag-of-words F1 vs pdftotext over {t['files_scored']} files")
        print(f"  median {fmt(t['median_f1'])}   p10 {fmt(t['p10_f1'])}   mean {fmt(t['mean_f1'])}")
        print(
            f"  ({t['files_failed']} files failed and score 0; on the rest: median "
            f"{fmt(t['median_f1_where_read'])}, p10 {fmt(t['p10_f1_where_read'])})"
        )
        for w in t["worst"]:
            why = "failed" if w["failed"] else f"{w['words_ref']} words"
            print(f"  worst  {w['f1']:.3f}  {w['file']}  ({why})")
    r = board.get("robust")
    if r:
        print(f"\n[robustness] {r['files']} files x {len(board['modes'])} modes, lenient")
        print(
            f"  crashes {len(r['crashes'])}   hangs {len(r['hangs'])}   "
            f"failures on files pdftotext reads {len(r['failures_peer_reads'])} "
            f"(pdftotext reads {r['peer_reads']})"
        )
        for kind in ("crashes", "hangs", "failures_peer_reads"):
            by_file = {}
            for x in r[kind]:
                by_file.setdefault(x["file"], []).append(x["mode"])
            label = {"crashes": "crash", "hangs": "hang", "failures_peer_reads": "fails"}[kind]
            for i, (f, ms) in enumerate(sorted(by_file.items())):
                if i == 40:
                    print(f"  ... and {len(by_file) - 40} more files")
                    break
                print(f"  {label:6s} {f}  [{' '.join(ms)}]")
    tb = board.get("tables")
    if tb and tb.get("documents"):
        print(f"\n[tables] ICDAR 2013, {tb['documents']} documents, adjacency relations")
        print(
            f"  per-document mean: P {fmt(tb['mean_precision'])}  R {fmt(tb['mean_recall'])}  "
            f"F1 {fmt(tb['mean_f1'])}"
        )
        print(
            f"  pooled:            P {fmt(tb['pooled_precision'])}  R {fmt(tb['pooled_recall'])}  "
            f"F1 {fmt(tb['pooled_f1'])}"
        )
        print(
            f"  tables found {tb['tables_found']}/{tb['tables_truth']}   "
            f"detected {tb['tables_detected']}"
        )
    e = board.get("expected_tables")
    if e and e.get("tables"):
        print(
            f"\n[tables] camelot/tabula expected CSVs: {e['tables']} tables, best-match cell F1 "
            f"mean {fmt(e['mean_cell_f1'])}, {e['at_least_0_9']} at 0.9 or better"
        )
    s = board.get("speed")
    if s:
        print(f"\n[speed] {s['files']} files, {s['pages']} pages (timings: informative only)")
        for k, v in s["text_pages_per_second"].items():
            print(f"  text    {k:22s} {fmt(v)} pages/s   peak RSS {fmt(s['text_peak_rss_mb'][k])} MB")
        for k, v in s["render_pages_per_second"].items():
            print(f"  render  {k:22s} {fmt(v)} pages/s  ({s['render_ok'][k]}/{s['files']} ok)")
    o = board.get("order")
    if o:
        tools = list(next(iter(o.values())).keys())
        print("\n[reading order] word-bigram F1 vs source text")
        print("  " + "document".ljust(22) + "".join(t.rjust(11) for t in tools))
        for doc, row in o.items():
            print("  " + doc.ljust(22) + "".join(fmt(row[t]).rjust(11) for t in tools))
    print(f"\n(took {board['seconds']:.0f} s)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--convert", required=True)
    ap.add_argument("--corpus", default=os.path.normpath(os.path.join(ROOT, "..", "shared", "corpus")))
    ap.add_argument("--out", default=None)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--speed-files", type=int, default=15)
    ap.add_argument("--sections", default="text,robust,tables,speed,order")
    args = ap.parse_args()
    sections = set(args.sections.split(","))
    start = time.monotonic()
    board = {"modes": list(MODES)}
    if not os.path.isdir(args.corpus):
        print(f"corpus not found at {args.corpus}: corpus sections skipped", file=sys.stderr)
        sections -= {"text", "robust", "tables", "speed"}
    if not have("pdftotext"):
        sections -= {"text", "robust", "speed"}
        print("pdftotext not found: text, robustness and speed skipped", file=sys.stderr)
    recs = []
    if sections & {"text", "robust", "tables", "speed"}:
        modes = MODES if "robust" in sections else ("text", "tables")
        board["modes"] = list(modes)
        files = corpus_files(args.corpus)
        print(f"examining {len(files)} files ...", file=sys.stderr, flush=True)
        recs = examine_all(args.convert, files, args.corpus, args.timeout, args.jobs, modes)
    if "text" in sections:
        board["text"] = text_section(recs)
    if "robust" in sections:
        board["robust"] = robust_section(recs, board["modes"])
    if "tables" in sections:
        board["tables"] = tables_section(recs)
        board["expected_tables"] = expected_section(recs)
    if "speed" in sections:
        print("timing ...", file=sys.stderr, flush=True)
        board["speed"] = speed_section(args.convert, recs, args.corpus, args.timeout, args.speed_files)
    if "order" in sections:
        board["order"] = order_section(args.convert, args.timeout)
    board["seconds"] = round(time.monotonic() - start, 1)
    print_board(board)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            json.dump(board, f, indent=1, sort_keys=True)
            f.write("\n")


if __name__ == "__main__":
    main()
