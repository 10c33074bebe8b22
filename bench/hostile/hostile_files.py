"""Time and peak memory of tavlo_convert on the hostile fixtures, mode by mode, next to pdftotext
and mutool draw on the same files. Run through bench/hostile/run."""

import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "hostile")
# Aims per run (not checked: printed beside each figure).
AIM_SECONDS = 1.0
AIM_MB = 256.0


def measured(cmd, timeout):
    """Runs a command with its output discarded; returns (status, seconds, peak RSS in MB).
    GNU time reads the peak: a child forked from this interpreter would start from its size."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as rss:
        start = time.monotonic()
        try:
            p = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", rss.name] + cmd,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=timeout)
            status = p.returncode
        except subprocess.TimeoutExpired:
            status = "timeout"
        seconds = time.monotonic() - start
        try:
            peak = int(rss.read().strip().splitlines()[-1]) / 1024.0
        except (ValueError, IndexError):
            peak = float("nan")
    return status, seconds, peak


def runs_for(convert, path, scratch):
    """(label, command) of every run on one file: our modes first, then the peers."""
    ours = [
        ("text", [convert, path, "text"]),
        ("md", [convert, path, "md"]),
        ("json", [convert, path, "json"]),
        ("tables", [convert, path, "tables"]),
        ("tsv", [convert, path, "tsv"]),
        ("quality", [convert, path, "quality"]),
        ("resources", [convert, path, "resources", os.path.join(scratch, "resources")]),
        ("render 1", [convert, path, "render", "1", os.path.join(scratch, "ours.png")]),
    ]
    peers = []
    if shutil.which("pdftotext"):
        peers.append(("pdftotext", ["pdftotext", path, os.path.join(scratch, "peer.txt")]))
    if shutil.which("mutool"):
        peers.append(("mutool txt", ["mutool", "draw", "-q", "-F", "txt", "-o",
                                     os.path.join(scratch, "peer.txt"), path]))
        peers.append(("mutool draw 1", ["mutool", "draw", "-q", "-r", "150", "-o",
                                        os.path.join(scratch, "peer.png"), path, "1"]))
    return ours, peers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--convert", required=True)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    files = args.files or sorted(glob.glob(os.path.join(FIXTURES, "*.pdf")))
    if not files:
        print("no hostile fixtures in " + FIXTURES, file=sys.stderr)
        return 1
    if not os.access("/usr/bin/time", os.X_OK):
        print("GNU time (/usr/bin/time) is needed for peak memory", file=sys.stderr)
        return 1

    env_note = "TAVLO_PARSE_OPTIONS=" + os.environ.get("TAVLO_PARSE_OPTIONS", "(defaults)")
    print("hostile files: seconds / peak MB per run; aim %.0f s and %.0f MB (%s)"
          % (AIM_SECONDS, AIM_MB, env_note))
    print("%-34s %-14s %8s %9s  %s" % ("file", "run", "seconds", "peak MB", "status"))
    over = 0
    for path in files:
        name = os.path.basename(path)
        with tempfile.TemporaryDirectory() as scratch:
            ours, peers = runs_for(args.convert, path, scratch)
            for label, cmd in ours + peers:
                status, seconds, peak = measured(cmd, args.timeout)
                mine = (label, cmd) in ours
                note = "" if status == 0 else "exit %s" % status
                if mine and (seconds > AIM_SECONDS or not peak <= AIM_MB):
                    note = (note + " over the aim").strip()
                    over += 1
                print("%-34s %-14s %8.2f %9.1f  %s" % (name, label if mine else "  " + label,
                                                        seconds, peak, note))
        print()
    print("%d of our runs over the aim" % over)
    return 0


if __name__ == "__main__":
    sys.exit(main())
