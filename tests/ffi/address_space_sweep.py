#!/usr/bin/env python3
"""The address-space sweep from a Python host: each child sets RLIMIT_AS, loads the library with
ctypes (which dlopens it, with libstdc++ and the rest, into a process that had none of them),
parses the document on the worker pool and with {"parallel":false}, converts it to Markdown (plain
and with the clean-up pass) and renders its first page. Each child must end with its results or
with library errors that carry a kind and a message; a signal, glibc's exit status 127 for
thread-local storage it could not allocate, or a timeout fails the sweep.

    address_space_sweep.py LIBRARY FILE FROM_MB TO_MB STEP_MB [JOBS]
"""
import ctypes
import os
import resource
import subprocess
import sys

ALL_RESULTS, SOME_ERRORS, BAD_FAILURE = 0, 10, 20


def child(library_path, pdf, megabytes):
    limit = megabytes << 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        lib = ctypes.CDLL(library_path)
    except OSError:
        return SOME_ERRORS  # the loader reported it: not a crash
    lib.tavlo_parse_file_with_options.restype = ctypes.c_void_p
    lib.tavlo_parse_file_with_options.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.tavlo_to_markdown.restype = ctypes.c_void_p
    lib.tavlo_to_markdown.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    lib.tavlo_render_page.restype = ctypes.c_void_p
    lib.tavlo_render_page.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p,
                                      ctypes.POINTER(ctypes.c_size_t),
                                      ctypes.POINTER(ctypes.c_void_p)]
    lib.tavlo_free_string.argtypes = [ctypes.c_void_p]
    lib.tavlo_free_bytes.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
    lib.tavlo_free_document.argtypes = [ctypes.c_void_p]
    lib.tavlo_last_error.restype = ctypes.c_char_p
    lib.tavlo_last_error_kind.restype = ctypes.c_int32

    outcome = ALL_RESULTS

    def failed():
        nonlocal outcome
        kind, message = lib.tavlo_last_error_kind(), lib.tavlo_last_error()
        if kind == 0 or not message:
            outcome = BAD_FAILURE
        elif outcome == ALL_RESULTS:
            outcome = SOME_ERRORS

    for options in (None, b'{"parallel":false}'):
        doc = lib.tavlo_parse_file_with_options(pdf.encode(), options)
        if not doc:
            failed()
            continue
        for flags in (0, 0x10):
            text = lib.tavlo_to_markdown(doc, flags)
            if not text:
                failed()
            lib.tavlo_free_string(text)
        size, report = ctypes.c_size_t(0), ctypes.c_void_p(None)
        png = lib.tavlo_render_page(doc, 1, b'{"dpi":72}', ctypes.byref(size), ctypes.byref(report))
        if not png:
            failed()
        lib.tavlo_free_bytes(png, size.value)
        lib.tavlo_free_string(report)
        lib.tavlo_free_document(doc)
    return outcome


def main(argv):
    if len(argv) >= 2 and argv[1] == "--child":
        # Python's own failures under the limit (MemoryError while starting) are not the
        # library's: they count as errors reported.
        try:
            code = child(argv[2], argv[3], int(argv[4]))
        except MemoryError:
            code = SOME_ERRORS
        os._exit(code)
    if len(argv) not in (6, 7):
        print(__doc__, file=sys.stderr)
        return 2
    library, pdf = argv[1], argv[2]
    start, stop, step = int(argv[3]), int(argv[4]), int(argv[5])
    jobs = int(argv[6]) if len(argv) == 7 else 4
    limits = list(range(start, stop + 1, step))
    bad, counts, running = 0, {ALL_RESULTS: 0, SOME_ERRORS: 0}, []

    def reap(entry):
        nonlocal bad
        megabytes, process = entry
        try:
            code = process.wait(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            print(f"{megabytes} MB: no end after 120 s")
            bad += 1
            return
        if code in counts:
            counts[code] += 1
            return
        print(f"{megabytes} MB: " +
              (f"killed by signal {-code}" if code < 0 else f"exit status {code}"))
        bad += 1

    for megabytes in limits:
        if len(running) == jobs:
            reap(running.pop(0))
        running.append((megabytes, subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--child", library, pdf, str(megabytes)])))
    for entry in running:
        reap(entry)
    print(f"{len(limits)} Python hosts from {start} MB to {stop} MB by {step} MB: "
          f"{counts[ALL_RESULTS]} gave every result, {counts[SOME_ERRORS]} ended with library "
          f"errors, {bad} ended otherwise")
    return 0 if bad == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
