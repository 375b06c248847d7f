#!/usr/bin/env python3
"""Splits one audio file into six stems with the htdemucs_6s model.

    separate.py --input-file FILE --model htdemucs_6s --output-dir DIR [--ffmpeg-path FFMPEG]

Writes DIR/htdemucs_6s/<track>/{vocals,drums,bass,guitar,piano,other}.wav, where <track> is
the input's file name without its extension.

Standard error carries status messages, one JSON object a line ({"message": "..."}), and the
model's own progress bar with its percentages. Standard output carries only the result
document, {"success": bool, "error": str or null, "stems": {name: path} or null}. Exit status
0 means success; 1 a failed separation; 2 a bad command line.
"""

import argparse
import json
import os
import sys
from pathlib import Path

MODEL = "htdemucs_6s"
STEMS = ("vocals", "drums", "bass", "guitar", "piano", "other")


def message(text):
    print(json.dumps({"message": text}), file=sys.stderr, flush=True)


class UsageError(Exception):
    pass


class Parser(argparse.ArgumentParser):
    # argparse prints usage and exits on its own; the caller needs a result document instead.
    def error(self, text):
        raise UsageError(text)


def parse_args(argv):
    parser = Parser(prog="separate.py", add_help=False)
    parser.add_argument("--input-file", required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--output-dir", required=True)
    parser.add_argument("--ffmpeg-path")
    args = parser.parse_args(argv)
    if args.model != MODEL:
        raise UsageError(f"unsupported model: {args.model} (only {MODEL} is available)")
    return args


def run_model(input_file, output_dir, track, ffmpeg_path):
    if ffmpeg_path:
        # demucs decodes through the ffmpeg and ffprobe it finds on PATH.
        folder = str(Path(ffmpeg_path).parent)
        os.environ["PATH"] = folder + os.pathsep + os.environ.get("PATH", "")

    import demucs.separate

    # Our own track name, so the folder matches the one the app looks for; braces are
    # doubled because demucs formats this text.
    escaped = track.replace("{", "{{").replace("}", "}}")
    opts = ["-n", MODEL, "-o", str(output_dir), "--filename", escaped + "/{stem}.{ext}",
            str(input_file)]
    try:
        demucs.separate.main(opts)
    except SystemExit as stop:
        if stop.code not in (None, 0):
            raise RuntimeError(f"demucs stopped with status {stop.code}") from None


def separate(args):
    input_file = Path(args.input_file)
    if not input_file.is_file():
        raise RuntimeError(f"input file not found: {input_file}")
    output_dir = Path(args.output_dir)
    track = input_file.stem
    message(f"Separating {input_file.name} with {MODEL}")
    run_model(input_file, output_dir, track, args.ffmpeg_path)

    folder = output_dir / MODEL / track
    stems = {name: folder / f"{name}.wav" for name in STEMS}
    missing = [name for name, path in stems.items() if not path.is_file()]
    if missing:
        raise RuntimeError("the model did not write: " + ", ".join(missing))
    message("Separation finished")
    return {name: str(path) for name, path in stems.items()}


def main(argv=None):
    # Whatever a library prints on standard output goes to standard error instead, down to
    # the file descriptor, so the result document is all the caller reads there.
    sys.stdout.flush()
    result_out = os.fdopen(os.dup(1), "w", encoding="utf-8")
    os.dup2(2, 1)
    sys.stdout = sys.stderr

    status, doc = 1, {"success": False, "error": None, "stems": None}
    try:
        args = parse_args(sys.argv[1:] if argv is None else argv)
        doc["stems"] = separate(args)
        doc["success"] = True
        status = 0
    except UsageError as e:
        doc["error"] = str(e)
        status = 2
    except BaseException as e:  # noqa: B036 - a KeyboardInterrupt still owes a document
        doc["error"] = f"{type(e).__name__}: {e}"
        message(doc["error"])
    sys.stderr.flush()
    result_out.write(json.dumps(doc) + "\n")
    result_out.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
