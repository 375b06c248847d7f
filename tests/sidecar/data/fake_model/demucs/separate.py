"""demucs.separate's entry point without a model: writes short silent stems where demucs
would, draws a progress bar on standard error and chatters on standard output, as the real
library does. FAKE_DEMUCS_MODE picks a failure; FAKE_DEMUCS_LOG receives what it was given."""

import json
import os
import shutil
import sys
import wave
from pathlib import Path

STEMS = ("vocals", "drums", "bass", "guitar", "piano", "other")


def main(opts=None):
    mode = os.environ.get("FAKE_DEMUCS_MODE", "ok")
    log = os.environ.get("FAKE_DEMUCS_LOG")
    if log:
        with open(log, "w") as f:
            json.dump({"opts": opts, "ffmpeg": shutil.which("ffmpeg")}, f)

    print("Selected model is a bag of 1 models.")  # Python-level standard output
    os.write(1, b"native library noise\n")  # and straight to the descriptor
    if mode == "raise":
        raise ValueError("model exploded")
    if mode == "exit":
        print("Could not load file", file=sys.stderr)
        sys.exit(1)

    sys.stderr.write("\r  0%|          | 0/10\r 50%|#####     | 5/10\r100%|##########| 10/10\n")
    sys.stderr.flush()

    name = opts[opts.index("-n") + 1]
    out = Path(opts[opts.index("-o") + 1]) / name
    pattern = opts[opts.index("--filename") + 1]
    stems = STEMS[:-1] if mode == "five" else STEMS
    for stem in stems:
        path = out / pattern.format(track="WRONG", trackext="WRONG", stem=stem, ext="wav")
        path.parent.mkdir(parents=True, exist_ok=True)
        with wave.open(str(path), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(b"\0\0\0\0" * 441)
