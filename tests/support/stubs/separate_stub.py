"""Stand-in for the separation script, run as the stub environment's python3:

    python3 separate.py --input-file IN --model htdemucs_6s --output-dir OUT [--ffmpeg-path F]

Reports progress on standard error as the real script does (JSON {"message": ...} lines and a
bar with percentages), writes six stereo 44.1 kHz WAV stems with ffmpeg into
OUT/htdemucs_6s/<track>/ as long as the input: the guitar a 440 Hz tone, the drums a sharp
click twice a second, the others silence; and prints the result document on standard output.

PEL_STUB_STEP_SECONDS: pause between progress lines (0.05 s by default).
PEL_STUB_HOLD_DIR: waits at 40 % for the file "working" there.
PEL_STUB_SEPARATE_FAIL: fails with exit 1 and a result document holding this error text.
PEL_STUB_LINGER=1: leaves a process outside the process group holding standard error open
until the file "linger" appears in PEL_STUB_HOLD_DIR, so that a killed run does not end at
once (its "Cancelling" state can be seen).
"""

import json
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import stub_common  # noqa: E402

STEMS = ("vocals", "drums", "bass", "guitar", "piano", "other")
TONE = "0.3*sin(2*PI*440*t)"
CLICKS = "0.6*lt(mod(t\\,0.5)\\,0.003)*sin(2*PI*3000*t)"


def message(text):
    print(json.dumps({"message": text}), file=sys.stderr, flush=True)


def bar(percent):
    # tqdm's look: the percentage first, then the bar and the count.
    filled = percent // 10
    print(f"{percent:3d}%|{'#' * filled}{' ' * (10 - filled)}| {percent}/100", end="\r",
          file=sys.stderr, flush=True)


def option(args, name):
    return args[args.index(name) + 1] if name in args and args.index(name) + 1 < len(args) else None


def duration(ffmpeg, path):
    probe = Path(ffmpeg).with_name("ffprobe")
    out = subprocess.run([str(probe) if probe.exists() else "ffprobe", "-v", "error", "-show_entries",
                          "format=duration", "-of", "default=nw=1:nk=1", path],
                         capture_output=True, text=True, stdin=subprocess.DEVNULL)
    try:
        return float(out.stdout.strip())
    except ValueError:
        return 20.0


def write_stem(ffmpeg, name, seconds, target):
    source = {"guitar": f"aevalsrc={TONE}:s=44100", "drums": f"aevalsrc={CLICKS}:s=44100"}.get(
        name, "anullsrc=r=44100:cl=stereo")
    subprocess.run([ffmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t",
                    f"{seconds:.3f}", "-ac", "2", "-c:a", "pcm_s16le", str(target)],
                   check=True, stdin=subprocess.DEVNULL)


def result(success, error, stems):
    print(json.dumps({"success": success, "error": error, "stems": stems}), flush=True)


def main(args):
    stub_common.log("python3", args)
    # args[0] is the real separate.py: the stub stands in for the interpreter running it.
    if len(args) < 7 or Path(args[0]).name != "separate.py":
        return stub_common.usage("python3", args)
    source, model, out = (option(args, n) for n in ("--input-file", "--model", "--output-dir"))
    if not source or not out or model != "htdemucs_6s":
        result(False, f"bad command line: {args}", None)
        return 2
    ffmpeg = option(args, "--ffmpeg-path") or "ffmpeg"

    if os.environ.get("PEL_STUB_LINGER") == "1":
        # Outside our process group a kill of the group misses it, and it keeps the pipe open.
        gate = Path(os.environ.get("PEL_STUB_HOLD_DIR", ".")) / "linger"
        subprocess.Popen(["sh", "-c", 'i=0; while [ -d "${1%/*}" ] && [ ! -e "$1" ] && '
                          '[ $i -lt 6000 ]; do sleep 0.1; i=$((i+1)); done', "linger", str(gate)],
                         start_new_session=True, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL)

    message(f"Loading model {model}")
    stub_common.step()
    message("Separating track")
    for percent in (0, 5, 12, 25, 40):
        bar(percent)
        stub_common.step()
    stub_common.hold("working")
    failure = os.environ.get("PEL_STUB_SEPARATE_FAIL")
    if failure:
        print(file=sys.stderr, flush=True)
        message("Separation failed")
        result(False, failure, None)
        return 1
    for percent in (55, 70, 85, 100):
        bar(percent)
        stub_common.step()
    print(file=sys.stderr, flush=True)

    message("Writing stems")
    seconds = duration(ffmpeg, source)
    folder = Path(out) / model / Path(source).stem
    folder.mkdir(parents=True, exist_ok=True)
    stems = {}
    for name in STEMS:
        target = folder / f"{name}.wav"
        write_stem(ffmpeg, name, seconds, target)
        stems[name] = str(target)
    message("Done")
    result(True, None, stems)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
