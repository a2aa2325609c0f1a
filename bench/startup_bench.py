#!/usr/bin/env python3
"""Start-up to the first presented frame against decoding the same song with the usual tools.

Usage: bench/startup_bench.py [--runs 5] [--record-seconds 20]
Each song is made once with ffmpeg; then, for every figure, the reference command and
music_recorder run one after the other, `runs` times, and the medians are printed side
by side. The recorder runs under Xvfb with the silent audio output (SDL_AUDIODRIVER=dummy)
so the sound server's start does not blur the figure; RECORDER_TRACE=1 gives the moment
the first frame was presented. The machine is shared: read the figures as noisy.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
import harness  # noqa: E402
import music_bench  # noqa: E402


def song(seconds, container):
    path = os.path.join(harness.new_folder(), "song." + container)
    harness.make_tone(path, 440, container=container, seconds=seconds)
    return path


def timed(command, shell=False):
    begin = time.time()
    subprocess.run(command, shell=shell, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.time() - begin


def first_frame(path):
    """Seconds from the recorder's launch to its first presented frame, with `path` as its music."""
    folder = harness.new_folder()
    os.link(path, os.path.join(folder, "音楽" + os.path.splitext(path)[1]))
    begin = time.time()
    rec = harness.Recorder(folder=folder, env={"RECORDER_TRACE": "1", "SDL_AUDIODRIVER": "dummy"})
    shown = harness.first_frame_time(rec)
    rec.proc.terminate()
    rec.wait()
    if shown is None:
        raise RuntimeError("no first frame within 30 s: " + rec.stderr())
    return shown - begin


def side_by_side(label, path, reference, runs, extra=0.0):
    ours, theirs = [], []
    for _ in range(runs):
        theirs.append(reference(path) + extra)
        ours.append(first_frame(path))
    a, b = statistics.median(ours) * 1000, statistics.median(theirs) * 1000
    print("%s: first frame %.0f ms; reference %.0f ms; ratio %.2f (medians of %d; ours %s)"
          % (label, a, b, a / b, runs, " ".join("%.0f" % (t * 1000) for t in ours)))
    return a


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--record-seconds", type=float, default=20)
    args = parser.parse_args()
    harness.start_xvfb()
    try:
        ogg4, ogg1, ogg10 = song(240, "ogg"), song(60, "ogg"), song(600, "ogg")
        mp3, wav = song(240, "mp3"), song(240, "wav")
        side_by_side("4-minute Ogg Vorbis vs oggdec to /dev/null", ogg4,
                     lambda p: timed(["oggdec", "-Q", "-o", "/dev/null", p]), args.runs)
        one = side_by_side("1-minute Ogg Vorbis vs oggdec", ogg1,
                           lambda p: timed(["oggdec", "-Q", "-o", "/dev/null", p]), args.runs)
        ten = side_by_side("10-minute Ogg Vorbis vs oggdec", ogg10,
                           lambda p: timed(["oggdec", "-Q", "-o", "/dev/null", p]), args.runs)
        print("10-minute song against 1-minute song: %+.0f %%" % (100 * (ten / one - 1)))
        side_by_side("4-minute MP3 vs ffmpeg -i F -f null -", mp3,
                     lambda p: timed(["ffmpeg", "-nostdin", "-v", "quiet", "-i", p, "-f", "null", "-"]), args.runs)
        side_by_side("4-minute PCM WAVE vs cat F > /dev/null + 100 ms", wav,
                     lambda p: timed("cat '%s' > /dev/null" % p, shell=True), args.runs, extra=0.1)
        music_bench.frame_clock_cpu_memory(args.record_seconds)
    finally:
        harness.clean_up()


if __name__ == "__main__":
    main()
