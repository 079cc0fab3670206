"""The checks the fleet tests count: each prints "ok" or "FAIL" and its description, and
the last line of a test says how many of each there were ("N passed, N failed")."""

import os
import shutil
import sys
import tempfile
import time

passed = failed = 0


def check(condition, what, detail=""):
    global passed, failed
    if condition:
        passed += 1
        print("ok    " + what)
    else:
        failed += 1
        print("FAIL  " + what + (": " + str(detail) if detail != "" else ""))
    return condition


def finish(code=None):
    """Prints the counts and ends the test: with `code`, or 1 when a check failed."""
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(code if code is not None else (1 if failed else 0))


def run_in_folder(prefix, label, body):
    """Runs body(folder) in a new temporary folder (kept with FMX_KEEP_TEMP), prints how
    long it took, then the counts, and ends the test."""
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        body(work)
    finally:
        if os.environ.get("FMX_KEEP_TEMP"):
            print("kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("%s: %.0f s" % (label, time.monotonic() - started))
    finish()
