#!/usr/bin/env python3
"""Figures for music_recorder under Xvfb: frame clock, drift corrections, start-up, CPU and memory.

Usage: bench/music_bench.py [--clock-seconds 60] [--drift-seconds 180] [--startup-runs 5]
Needs a build (build/music_recorder, or MUSIC_RECORDER=path) and the test packages
(scripts/install-deps --test). Prints one line per figure.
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
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
import harness  # noqa: E402


def proc_stat(pid):
    """(cpu seconds, peak resident kB) of a running process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    peak = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1])
    return cpu, peak


def timed_press():
    """Presses Space and returns the wall time the press was sent (the middle of the keydown call)."""
    before = time.monotonic()
    harness.xdotool("keydown", "space")
    after = time.monotonic()
    time.sleep(0.1)
    harness.xdotool("keyup", "space")
    return (before + after) / 2


def music(seconds, name="音楽.ogg"):
    folder = harness.new_folder()
    harness.make_tone(os.path.join(folder, name), 440, seconds=seconds, container="ogg")
    return folder


def frame_clock_cpu_memory(seconds):
    folder = music(seconds + 30)
    rec = harness.Recorder(folder=folder)
    rec.start()
    time.sleep(2)
    cpu0, _ = proc_stat(rec.proc.pid)
    t0 = timed_press()
    time.sleep(seconds - 0.1)
    t1 = timed_press()
    cpu1, peak_kb = proc_stat(rec.proc.pid)
    wall = time.monotonic() - t0
    harness.hold_key("Escape")
    rec.wait()
    frames = [f for f, _ in harness.records(rec.notes())]
    rate = (frames[1] - frames[0]) / (t1 - t0)
    decoded_mb = (seconds + 30) * 44100 * 4 / 2**20
    print("frame clock: %.3f iterations/s (%d frames in %.3f s between two presses)" % (rate, frames[1] - frames[0], t1 - t0))
    print("cpu while recording: %.2f %% of one core (%.2f s over %.1f s)" % (100 * (cpu1 - cpu0) / wall, cpu1 - cpu0, wall))
    print("peak memory: %.1f MB resident; decoded music %.1f MB; margin over the music %.1f MB"
          % (peak_kb / 1024, decoded_mb, peak_kb / 1024 - decoded_mb))


def drift(seconds):
    pulse = harness.PulseServer()
    folder = music(seconds + 30)
    env = pulse.client_env()
    env["RECORDER_TRACE"] = "1"
    capture = pulse.start_capture()
    rec = harness.Recorder(folder=folder, env=env)
    rec.start()
    time.sleep(seconds)
    harness.hold_key("Escape")
    rec.wait()
    samples = capture.finish()
    pulse.stop()
    moves = [line for line in rec.stderr().splitlines() if line.startswith("music:")]
    heard = len(harness.tone_blocks(samples)) * 0.1
    print("drift corrections in %d s through the PulseAudio null sink: %d (tone heard for %.1f s of the recording)"
          % (seconds, len(moves), heard))
    for line in moves[:5]:
        print("  " + line)


def startup(runs):
    folder = music(240)
    path = os.path.join(folder, "音楽.ogg")
    ours, oggdec = [], []
    for _ in range(runs):
        begin = time.time()
        subprocess.run(["oggdec", "-Q", "-o", "/dev/null", path], check=True)
        oggdec.append(time.time() - begin)

        rec_folder = harness.new_folder()
        os.link(path, os.path.join(rec_folder, "音楽.ogg"))
        begin = time.time()
        rec = harness.Recorder(folder=rec_folder, env={"RECORDER_TRACE": "1"})
        shown = harness.first_frame_time(rec)
        rec.proc.terminate()
        rec.wait()
        ours.append(shown - begin)
    a, b = statistics.median(ours), statistics.median(oggdec)
    print("start-up with a 4-minute Ogg Vorbis: %.0f ms to the first frame; oggdec %.0f ms; difference %+.0f ms "
          "(medians of %d)" % (a * 1000, b * 1000, (a - b) * 1000, runs))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clock-seconds", type=float, default=60)
    parser.add_argument("--drift-seconds", type=float, default=180)
    parser.add_argument("--startup-runs", type=int, default=5)
    args = parser.parse_args()
    harness.start_xvfb()
    try:
        startup(args.startup_runs)
        frame_clock_cpu_memory(args.clock_seconds)
        drift(args.drift_seconds)
    finally:
        harness.clean_up()


if __name__ == "__main__":
    main()
