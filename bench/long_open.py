#!/usr/bin/python3
# One measured open of a long file, by the app (over MPRIS) or by mpv, on the private desktop
# that bench/long_open.sh sets up. Prints one line:
#   first-sound SECONDS  playing-rss MIB  peak-rss MIB
# ("pacat" instead of a process id plays raw noise with pacat: the delay of the sound server
# and the recording themselves, which every figure includes)
# first-sound: from the open request (OpenUri, or mpv's start) to the first block of the null
#              sink's monitor that is not silence, read by parec with 10 ms of latency
# playing-rss: VmRSS after playing for `settle` seconds from 40 s before the end
# peak-rss:    VmHWM at that moment (everything the process ever held at once)
import os
import socket
import subprocess
import sys
import threading
import time
import json

SILENCE = 64  # s16 units: well above the null sink's own floor of exact zeros


class FirstSound:
    def __init__(self):
        self.at = None
        self.proc = subprocess.Popen(
            ["parec", "-d", "null.monitor", "--format=s16le", "--rate=48000", "--channels=2",
             "--latency-msec=10", "--raw"], stdout=subprocess.PIPE)
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        import array
        while True:
            chunk = self.proc.stdout.read(1920)
            if not chunk:
                return
            now = time.monotonic()
            a = array.array("h")
            a.frombytes(chunk[: len(chunk) // 2 * 2])
            if self.at is None and a and max(abs(min(a)), abs(max(a))) > SILENCE:
                self.at = now

    def wait(self, since, limit):
        end = since + limit
        while self.at is None and time.monotonic() < end:
            time.sleep(0.005)
        return None if self.at is None else self.at - since

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            fields[k] = v.strip()
    kib = lambda k: int(fields[k].split()[0]) / 1024.0
    return kib("VmRSS"), kib("VmHWM")


def mpris(method, *args):
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.pellorin",
                    "--object-path", "/org/mpris/MediaPlayer2",
                    "--method", f"org.mpris.MediaPlayer2.Player.{method}", *args],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def mpris_get(prop):
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.pellorin",
                          "--object-path", "/org/mpris/MediaPlayer2", "--method",
                          "org.freedesktop.DBus.Properties.Get",
                          "org.mpris.MediaPlayer2.Player", prop],
                         check=True, capture_output=True, text=True).stdout
    return out


def app(pid, path, seconds, settle):
    sound = FirstSound()
    time.sleep(0.5)
    t0 = time.monotonic()
    mpris("OpenUri", "file://" + path)
    # Play is refused until the file has loaded: ask until it plays.
    while "Playing" not in mpris_get("PlaybackStatus"):
        if time.monotonic() - t0 > 120:
            sys.exit("the app never started playing")
        mpris("Play")
        time.sleep(0.02)
    first = sound.wait(t0, 60)
    sound.stop()
    # Near the end, as a musician drilling the last solo of a concert would.
    pos = int(mpris_get("Position").split()[-1].rstrip(",)>"))
    mpris("Seek", str(int((seconds - 40) * 1e6) - pos))
    time.sleep(settle)
    return first, status(pid)


def mpv(path, seconds, settle):
    sock = os.path.join(os.environ.get("DESK", "/tmp"), "mpv.sock")
    sound = FirstSound()
    time.sleep(0.5)
    t0 = time.monotonic()
    proc = subprocess.Popen(["mpv", "--no-config", "--no-video", "--vo=null", "--ao=pulse",
                             "--really-quiet", f"--input-ipc-server={sock}", path])
    first = sound.wait(t0, 60)
    sound.stop()
    for _ in range(200):
        if os.path.exists(sock):
            break
        time.sleep(0.02)
    s = socket.socket(socket.AF_UNIX)
    s.connect(sock)
    s.sendall((json.dumps({"command": ["seek", seconds - 40, "absolute"]}) + "\n").encode())
    time.sleep(settle)
    figures = status(proc.pid)
    proc.kill()
    proc.wait()
    return first, figures


def pacat(path):
    # The measuring path's own delay: a raw stream straight to the sound server, no decoding.
    sound = FirstSound()
    time.sleep(0.5)
    t0 = time.monotonic()
    proc = subprocess.Popen(["pacat", "--latency-msec=10", "--format=s16le", "--rate=48000",
                             "--channels=2", "--raw", path])
    first = sound.wait(t0, 60)
    sound.stop()
    proc.kill()
    proc.wait()
    return first


def main():
    kind, path, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    settle = 8.0
    if kind == "pacat":
        first = pacat(path)
        print(f"first-sound {'none' if first is None else f'{first:.3f}'} playing-rss 0 peak-rss 0")
        return
    if kind == "mpv":
        first, (rss, hwm) = mpv(path, seconds, settle)
    else:
        first, (rss, hwm) = app(int(kind), path, seconds, settle)
    print(f"first-sound {'none' if first is None else f'{first:.3f}'} "
          f"playing-rss {rss:.0f} peak-rss {hwm:.0f}")


if __name__ == "__main__":
    main()
