#!/usr/bin/env python3
"""take_review's editor under Xvfb on a 5,000-note take: frames presented late while editing and
scrolling, CPU while editing against CPU while only playing, and an edit's way to its recovery file.

Usage: bench/editor_ui_bench.py [--seconds 60] [--notes 5000] [--recovery-edits 20]
Needs a build (build/review/take_review or TAKE_REVIEW = path) and the test packages
(scripts/install-deps --test). Prints one line per figure. A present is late when it comes after
its own 60 Hz blank (RECORDER_TRACE=1 prints each stall: "present N blanks late at ...").
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
os.environ.setdefault("TAKE_REVIEW", os.path.join(ROOT, "build", "review", "take_review"))
os.environ.setdefault("TAKE_REVIEW_WINDOW", "640x480")  # the figures' window, whatever the platform would pick
import harness  # noqa: E402
from music_bench import proc_stat  # noqa: E402

TAKE_REVIEW = os.environ["TAKE_REVIEW"]
LATE = re.compile(r"trace: present (\d+) blanks late at ")
RECOVERY = harness.NOTE_FILE + ".recovery"


def take_folder(notes, seconds):
    """The demo click track and a take of `notes` notes spread over it, lanes by the recorders' rule."""
    folder = harness.new_folder()
    subprocess.run([os.path.join(ROOT, "scripts", "make-demo-track"), os.path.join(folder, "音楽.ogg"),
                    str(int(seconds)), "120"], check=True)
    frames = sorted(random.Random(1).sample(range(30, int(seconds * 60) - 30), notes))
    lanes, text = [], []
    rng = random.Random(2)
    for f in frames:
        banned = set()
        if lanes:
            banned |= {lanes[-1], lanes[-1] % 8 + 1, (lanes[-1] + 6) % 8 + 1}
        if len(lanes) > 1:
            banned.add(lanes[-2])
        lane = rng.choice([p for p in range(1, 9) if p not in banned])
        lanes.append(lane)
        text.append("%d,%d,\r\n" % (f, lane))
    for name in (harness.NOTE_FILE, "take.csv"):  # the second to start again from
        with open(os.path.join(folder, name), "w", newline="") as f:
            f.write("".join(text))
    return folder


def start(folder):
    run = harness.Recorder(binary=TAKE_REVIEW, folder=folder, env={"RECORDER_TRACE": "1"})
    run.start()
    time.sleep(1.0)
    return run


def missed(run):
    """Blanks passed with no new frame shown so far."""
    return sum(int(m.group(1)) for m in LATE.finditer(run.stderr()))


def editing_session(run, seconds):
    """Edits and scrolling for `seconds`: number keys, cursor moves, selections by key and mouse,
    moves, mirror, paste, undo and redo, Left/Right and playing stretches. Returns (presents missed,
    CPU share of one core)."""
    rng = random.Random(3)
    harness.tap_key("space")
    before, cpu0, t0 = missed(run), proc_stat(run.proc.pid)[0], time.monotonic()
    actions = [
        lambda: harness.tap_key(str(rng.randint(1, 8))),
        lambda: harness.tap_key(rng.choice(["Up", "Down", "shift+Up", "shift+Down"])),
        lambda: harness.tap_key(rng.choice(["Left", "Right"])),
        lambda: harness.click(run.wid, rng.randint(165, 475), rng.randint(20, 430)),
        lambda: harness.xdotool("mousemove", "--window", run.wid, "170", "420", "mousedown", "1",
                                "mousemove", "--window", run.wid, "470", "40", "mouseup", "1"),
        lambda: harness.tap_key(rng.choice(["ctrl+Up", "ctrl+Down", "ctrl+Left", "ctrl+Right", "m", "r"])),
        lambda: harness.tap_key(rng.choice(["ctrl+c", "ctrl+v", "ctrl+x", "ctrl+z", "ctrl+y", "Delete"])),
        lambda: (harness.tap_key("ctrl+a"), time.sleep(0.05), harness.tap_key("m"), time.sleep(0.1),
                 harness.tap_key("ctrl+z")),  # every note at once, and back
        lambda: (harness.tap_key("space"), time.sleep(0.8), harness.tap_key(str(rng.randint(1, 8))),
                 time.sleep(0.4), harness.tap_key("space")),  # a stretch of live tapping
    ]
    while time.monotonic() - t0 < seconds:
        rng.choice(actions)()
        time.sleep(0.08)
    wall = time.monotonic() - t0
    return missed(run) - before, (proc_stat(run.proc.pid)[0] - cpu0) / wall


def playing_only(run, seconds):
    harness.tap_key("Home")
    time.sleep(0.2)
    before, cpu0, t0 = missed(run), proc_stat(run.proc.pid)[0], time.monotonic()
    time.sleep(seconds)
    return missed(run) - before, (proc_stat(run.proc.pid)[0] - cpu0) / (time.monotonic() - t0)


def edit_to_recovery(run, edits):
    """ms from a number key sent to its recovery file on disk, paused, one edit every 1.2 s."""
    times = []
    path = run.path(RECOVERY)
    harness.tap_key("space")
    time.sleep(0.3)
    harness.tap_key("Home")
    time.sleep(0.3)
    for i in range(edits):
        old = os.stat(path).st_mtime_ns if os.path.exists(path) else 0
        harness.tap_key("Right" if i % 2 else "Left")
        time.sleep(0.2)
        sent = time.monotonic()
        harness.tap_key(str(i % 8 + 1))
        while (os.stat(path).st_mtime_ns if os.path.exists(path) else 0) == old:
            if time.monotonic() - sent > 5:
                raise AssertionError("no recovery file within 5 s")
            time.sleep(0.002)
        times.append((time.monotonic() - sent) * 1000)
        time.sleep(1.0)
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--notes", type=int, default=5000)
    parser.add_argument("--recovery-edits", type=int, default=20)
    args = parser.parse_args()
    harness.start_xvfb()
    try:
        folder = take_folder(args.notes, max(300, args.seconds * 2 + 30))
        run = start(folder)
        late, cpu = playing_only(run, args.seconds / 2)
        print("playing only, %g s: %d presents late, CPU %.1f %% of a core" % (args.seconds / 2, late, cpu * 100))
        late, cpu = editing_session(run, args.seconds)
        print("editing and scrolling %d notes, %g s: %d presents late, CPU %.1f %% of a core"
              % (args.notes, args.seconds, late, cpu * 100))
        harness._stop(run.proc, harness.signal.SIGKILL)
        for line in run.stderr().splitlines():
            if LATE.search(line):
                print("  " + line)
        # A fresh run on the take as it was, paused at the start, for the way to the recovery file.
        os.remove(os.path.join(folder, RECOVERY))
        harness.shutil.copyfile(os.path.join(folder, "take.csv"), os.path.join(folder, harness.NOTE_FILE))
        run = start(folder)
        times = edit_to_recovery(run, args.recovery_edits)
        print("edit to recovery file on disk (%d edits): median %.0f ms, worst %.0f ms"
              % (len(times), statistics.median(times), max(times)))
        harness._stop(run.proc, harness.signal.SIGKILL)
    finally:
        harness.clean_up()


if __name__ == "__main__":
    main()
