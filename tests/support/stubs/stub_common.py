"""What the stub programs share: the call log and the hold points."""

import json
import os
import sys
import time
from pathlib import Path


def log(program, args):
    """One JSON line per call, {"program": ..., "args": [...], "pid": ...}, when PEL_STUB_LOG
    names a file."""
    path = os.environ.get("PEL_STUB_LOG")
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps({"program": program, "args": args, "pid": os.getpid()}) + "\n")


def hold(point):
    """Waits until PEL_STUB_HOLD_DIR/<point> exists (for at most ten minutes, and no longer
    than the folder exists); at once when PEL_STUB_HOLD_DIR is not set. A screenshot script lets a stage go on by making the file."""
    folder = os.environ.get("PEL_STUB_HOLD_DIR")
    if not folder:
        return
    reached = Path(folder) / (point + ".reached")
    reached.touch()
    gate = Path(folder) / point
    deadline = time.monotonic() + 600
    # A folder that is gone (its test or script has ended) lets everything go.
    while Path(folder).is_dir() and not gate.exists() and time.monotonic() < deadline:
        time.sleep(0.05)


def step():
    """The pause between two progress lines: PEL_STUB_STEP_SECONDS, 0.05 s by default."""
    time.sleep(float(os.environ.get("PEL_STUB_STEP_SECONDS", "0.05")))


def usage(program, args):
    print(f"{program} (stub): unexpected arguments: {args}", file=sys.stderr)
    return 2
