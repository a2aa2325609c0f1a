#!/usr/bin/env python3
"""Figures for take_review's waveform, zoom and overview under Xvfb.

1. The waveform of a 4-minute song made once (`waveform_bench`, `waveform_bench.cpp`): CPU.
2. A 4-minute song with a 5,000-note take in a 1920 x 1080 window on a 1920 x 1080 screen (the
   size a maximised window has there): the music plays while the wheel zooms in and out, Right
   and Left move it 5 s, and clicks in the overview move it about, for --seconds: blanks missed
   (a blank that passed with no new present, from RECORDER_TRACE) and the CPU.
3. The same song and take playing at 640 x 480 with no input: the CPU (TAKE_REVIEW=another build
   measures that one: a build from before the waveform ignores the window size and the trace).

Usage: bench/waveform_bench.py [--seconds 60] [--quiet-seconds 30] [--only waveform,busy,quiet]
Needs a build (build/review/take_review, build/bench/waveform_bench, or TAKE_REVIEW /
WAVEFORM_BENCH = paths), fluidsynth for the song (scripts/install-deps --test).
Prints one line per figure.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
TAKE_REVIEW = os.environ.get("TAKE_REVIEW", os.path.join(ROOT, "build", "review", "take_review"))
WAVEFORM_BENCH = os.environ.get("WAVEFORM_BENCH", os.path.join(ROOT, "build", "bench", "waveform_bench"))
import harness  # noqa: E402
from music_bench import proc_stat  # noqa: E402

LATE = re.compile(r"trace: present (\d+) blanks late at (\d+\.\d+), its frame's work ([\d.]+) ms")


def song_folder():
    """A 4-minute band song (drums, bass, chords at 120 BPM) as 音楽.ogg and a take of 5,000 notes."""
    folder = harness.new_folder()
    wav = os.path.join(folder, "band.wav")
    subprocess.run([os.path.join(ROOT, "scripts", "make-test-song"), "band", "120", "120", wav],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", wav, "-c:a", "libvorbis", "-q:a", "5",
                    os.path.join(folder, "音楽.ogg")], check=True)
    os.remove(wav)
    frames = [round(k * 240 * 60 / 5000) for k in range(1, 5001)]
    with open(os.path.join(folder, harness.NOTE_FILE), "w", newline="") as f:
        f.write("".join("%d,%d,\r\n" % (fr, i % 8 + 1) for i, fr in enumerate(frames)))
    return folder


def waveform_cpu(folder):
    out = subprocess.run([WAVEFORM_BENCH, os.path.join(folder, "音楽.ogg")], check=True,
                         capture_output=True, text=True).stdout.strip()
    print("waveform of the 4-minute song: " + out)


def run_review(folder, size, seconds, busy):
    run = harness.Recorder(binary=TAKE_REVIEW, folder=folder,
                           env={"TAKE_REVIEW_WINDOW": size, "RECORDER_TRACE": "1"})
    run.start()
    time.sleep(2)  # the analysis and the waveform are made by now
    cpu_before, _ = proc_stat(run.proc.pid)
    start = time.monotonic()
    actions = 0
    width, height = (int(v) for v in size.split("x"))
    rng = random.Random(1)
    sent = []  # (wall time, what) of each input
    while time.monotonic() - start < seconds:
        if busy:
            step = actions % 20
            sent.append((time.time(), "zoom in" if step < 6 else "zoom out" if step < 12 else
                         "Right" if step == 12 else "Left" if step == 16 else "overview click" if step == 18 else "none"))
            if step < 6:
                harness.xdotool("mousemove", "--window", run.wid, "320", "300", "click", "4")  # closer
            elif step < 12:
                harness.xdotool("mousemove", "--window", run.wid, "320", "300", "click", "5")  # further
            elif step in (12, 16):
                harness.tap_key("Right" if step == 12 else "Left")
            elif step == 18:
                x = rng.randrange(160, width - 8)
                harness.xdotool("mousemove", "--window", run.wid, str(x), str(height - 20), "click", "1")
            actions += 1
            time.sleep(0.1)
        else:
            time.sleep(0.5)
    elapsed = time.monotonic() - start
    cpu_after, peak = proc_stat(run.proc.pid)
    wall_from, wall_to = time.time() - elapsed, time.time()
    harness.tap_key("Escape")
    run.wait(timeout=30)
    late = [(int(n), float(at), float(work)) for n, at, work in LATE.findall(run.stderr())]
    measured = [x for x in late if wall_from <= x[1] <= wall_to]
    worst = max((work for _, _, work in measured), default=0)
    for n, at, work in measured:
        before = [x for x in sent if x[0] <= at and x[1] != "none"]
        print("  %d blanks late at +%.1f s (work %.1f ms), after %s" % (
            n, at - wall_from, work, "%s %.0f ms before" % (before[-1][1], 1000 * (at - before[-1][0])) if before else "no input"))
    what = "scrolling and zooming" if busy else "playing, no input"
    trace = re.search(r"trace: presents .*", run.stderr())
    print("%s at %s for %.0f s: CPU %.1f %% of one core, blanks missed %d (in %d presents late; "
          "the worst frame's work %.1f ms), peak memory %.1f MB, %d inputs; over the whole run: %s"
          % (what, size, elapsed, 100 * (cpu_after - cpu_before) / elapsed, sum(n for n, _, _ in measured),
             len(measured), worst, peak / 1024, actions,
             trace.group(0) if trace else "no present trace (a build from before it)"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--quiet-seconds", type=float, default=30)
    parser.add_argument("--only", default="waveform,busy,quiet", help="which figures: waveform, busy, quiet")
    args = parser.parse_args()
    only = args.only.split(",")
    try:
        harness.start_xvfb("1920x1080x24")
        folder = song_folder()
        if "waveform" in only:
            waveform_cpu(folder)
        if "busy" in only:
            run_review(folder, "1920x1080", args.seconds, busy=True)
        if "quiet" in only:
            run_review(folder, "640x480", args.quiet_seconds, busy=False)
    finally:
        harness.clean_up()


if __name__ == "__main__":
    main()
