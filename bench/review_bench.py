#!/usr/bin/env python3
"""Figures for take_review under Xvfb: hit sounds against note times, CPU and start-up against
music_recorder, and the onset analysis of a 4-minute song.

Usage: bench/review_bench.py [--hit-seconds 30] [--cpu-seconds 30] [--startup-runs 5]
Needs a build (build/review/take_review, build/music_recorder, build/bench/onset_bench, or
TAKE_REVIEW / MUSIC_RECORDER = paths) and the test packages (scripts/install-deps --test).
Prints one line per figure.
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
sys.path.insert(0, os.path.join(ROOT, "tests", "review"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
os.environ.setdefault("TAKE_REVIEW", os.path.join(ROOT, "build", "review", "take_review"))
ONSET_BENCH = os.environ.get("ONSET_BENCH", os.path.join(ROOT, "build", "bench", "onset_bench"))
import harness  # noqa: E402
import test_review  # noqa: E402
from music_bench import proc_stat  # noqa: E402

TAKE_REVIEW = os.environ["TAKE_REVIEW"]


def song_folder(seconds):
    """A 4-minute-style folder: the demo click track as 音楽.ogg and a take with a note on every beat."""
    folder = harness.new_folder()
    subprocess.run([os.path.join(ROOT, "scripts", "make-demo-track"), os.path.join(folder, "音楽.ogg"),
                    str(int(seconds)), "120"], check=True)
    with open(os.path.join(folder, harness.NOTE_FILE), "w", newline="") as f:
        f.write(test_review.take_text([30 * k for k in range(1, int(seconds * 2))]))
    return folder


def run_folder(song):
    """A fresh folder with the song's music (linked) and its take: music_recorder replaces the take it finds."""
    folder = harness.new_folder()
    os.link(os.path.join(song, "音楽.ogg"), os.path.join(folder, "音楽.ogg"))
    harness.shutil.copyfile(os.path.join(song, harness.NOTE_FILE), os.path.join(folder, harness.NOTE_FILE))
    return folder


def hits(seconds):
    pulse = harness.PulseServer()
    frames = [30 * k for k in range(1, int(seconds * 2) - 1)]
    capture = pulse.start_capture()
    run = harness.Recorder(binary=TAKE_REVIEW, folder=test_review.review_folder(frames, seconds=seconds),
                           env=pulse.client_env())
    run.start()
    time.sleep(seconds + 1)
    harness.tap_key("Escape")
    run.wait()
    music, hit_sounds = test_review.music_and_hits(capture)
    pulse.stop()
    clicks = test_review.onsets(music, 5000)
    heard = test_review.onsets(hit_sounds, 5000)
    errors = [abs(h - min(clicks, key=lambda c: abs(c - h))) * 1000 / 44100 for h in heard]
    within = sum(1 for e in errors if e <= 1.0)
    print("hit sounds against the music's clicks through the PulseAudio null sink: %d of %d notes heard, "
          "%d within 1 ms (%.1f %%), largest %.2f ms" % (len(heard), len(frames), within,
                                                        100.0 * within / max(1, len(frames)), max(errors or [0])))


def cpu(seconds):
    song = song_folder(240)
    for name, binary in (("music_recorder", harness.MUSIC_RECORDER), ("take_review", TAKE_REVIEW)):
        run = harness.Recorder(binary=binary, folder=run_folder(song))
        run.start()
        time.sleep(3)  # past start-up and the onset analysis
        cpu0, _ = proc_stat(run.proc.pid)
        t0 = time.monotonic()
        time.sleep(seconds)
        cpu1, peak_kb = proc_stat(run.proc.pid)
        wall = time.monotonic() - t0
        harness.tap_key("Escape")
        run.wait()
        print("cpu %s: %.2f %% of one core over %.0f s; peak memory %.1f MB"
              % (name, 100 * (cpu1 - cpu0) / wall, wall, peak_kb / 1024))


def startup(runs):
    song = song_folder(240)
    times = {"music_recorder": [], "take_review": []}
    for _ in range(runs):
        for name, binary in (("music_recorder", harness.MUSIC_RECORDER), ("take_review", TAKE_REVIEW)):
            folder = run_folder(song)
            begin = time.time()
            run = harness.Recorder(binary=binary, folder=folder, env={"RECORDER_TRACE": "1"})
            shown = harness.first_frame_time(run)
            run.proc.terminate()
            run.wait()
            if name == "take_review" and "notes=479" not in run.stderr():
                raise AssertionError("take_review did not review the take: " + run.stderr())
            times[name].append(shown - begin)
    a, b = statistics.median(times["take_review"]), statistics.median(times["music_recorder"])
    print("start-up with a 4-minute Ogg Vorbis and 479 notes: take_review %.0f ms, music_recorder %.0f ms, "
          "difference %+.0f ms (medians of %d)" % (a * 1000, b * 1000, (a - b) * 1000, runs))


def onset_analysis():
    folder = song_folder(240)
    out = subprocess.run([ONSET_BENCH, os.path.join(folder, "音楽.ogg")], capture_output=True, text=True, check=True)
    print("onset analysis of a 4-minute Ogg Vorbis (120 BPM click track): " + out.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hit-seconds", type=float, default=30)
    parser.add_argument("--cpu-seconds", type=float, default=30)
    parser.add_argument("--startup-runs", type=int, default=5)
    args = parser.parse_args()
    harness.start_xvfb()
    try:
        onset_analysis()
        hits(args.hit_seconds)
        startup(args.startup_runs)
        cpu(args.cpu_seconds)
    finally:
        harness.clean_up()


if __name__ == "__main__":
    main()
