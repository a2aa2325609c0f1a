#!/usr/bin/env python3
"""Figures for movie_recorder under Xvfb: CPU against ffplay, picture lag, peak memory.

Usage: bench/movie_bench.py [--seconds 30]
Plays a 640 x 480, 30 frames per second MPEG-1 movie with MP2 sound (made here with ffmpeg)
in movie_recorder and in ffplay, one after the other on the same X server, for the same time.
"""
import argparse
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
os.environ.setdefault("MOVIE_RECORDER", os.path.join(ROOT, "build", "movie_recorder"))
import harness  # noqa: E402
from music_bench import proc_stat  # noqa: E402


def make_movie(path, seconds):
    harness._ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30:duration=%g" % seconds,
                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=%g" % seconds,
                     "-c:v", "mpeg1video", "-b:v", "2M", "-c:a", "mp2", "-ac", "2", "-f", "mpeg", path])


def measure(pid, seconds):
    """CPU % of one core and peak resident MB of a running process over the next `seconds`."""
    time.sleep(1)
    cpu0, _ = proc_stat(pid)
    begin = time.monotonic()
    time.sleep(seconds)
    cpu1, peak_kb = proc_stat(pid)
    return 100 * (cpu1 - cpu0) / (time.monotonic() - begin), peak_kb / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=30)
    args = parser.parse_args()
    harness.start_xvfb()
    try:
        folder = harness.new_folder()
        movie = os.path.join(folder, "背景動画.mpg")
        make_movie(movie, args.seconds + 10)

        rec = harness.Recorder(binary=harness.MOVIE_RECORDER, folder=folder, env={"RECORDER_TRACE": "1"})
        rec.start()
        ours_cpu, ours_peak = measure(rec.proc.pid, args.seconds)
        harness.hold_key("Escape")
        rec.wait()
        lag = re.search(r"trace: movie picture updates (\d+), more than one frame behind (\d+), worst lag (\d+) ms",
                        rec.stderr())

        env = harness.base_env(harness.private_runtime_dir())
        ffplay = subprocess.Popen(["ffplay", "-loglevel", "quiet", "-x", "640", "-y", "480", "-autoexit", movie],
                                  env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        harness._started.append(ffplay)
        ffplay_cpu, ffplay_peak = measure(ffplay.pid, args.seconds)
        ffplay.terminate()
        ffplay.wait()

        music_folder = harness.music_folder()
        harness.make_tone(os.path.join(music_folder, "音楽.ogg"), 440, seconds=args.seconds + 10, container="ogg")
        music = harness.Recorder(folder=music_folder)
        music.start()
        _, music_peak = measure(music.proc.pid, min(args.seconds, 5))
        harness.hold_key("Escape")
        music.wait()

        print("cpu playing a 640x480 30 fps MPEG-1 movie for %g s: movie_recorder %.1f %%, ffplay %.1f %% of one core"
              % (args.seconds, ours_cpu, ffplay_cpu))
        if lag:
            print("picture lag: %s updates, %s more than one frame behind the movie's clock, worst %s ms"
                  % lag.groups())
        print("peak memory: movie_recorder %.1f MB, music_recorder %.1f MB (difference %+.1f MB), ffplay %.1f MB"
              % (ours_peak, music_peak, ours_peak - music_peak, ffplay_peak))
    finally:
        for proc in reversed(harness._started):
            harness._stop(proc)


if __name__ == "__main__":
    main()
