#!/usr/bin/env python3
"""Figures for the Windows build under Wine, side by side with the Linux build in one run:
frame clock over 60 s, CPU while recording music (Wine's own server included), start-up to the
first frame with a 4-minute Ogg Vorbis (warm Wine), take_review.exe's start-up and CPU on a take over
that music against music_recorder.exe's, each .exe's size and imported DLLs, and the
music heard: drift corrections in the first 5 s and over the run, and the frame clock against the
music heard at presses, both builds on the same PulseAudio null sink (Wine through its PulseAudio
driver), each with the output it picks on a desktop.

Usage: bench/windows_bench.py [--clock-seconds 60] [--startup-runs 5] [--heard-seconds 60] [--only-heard]
                              [--keep-trace FOLDER]
Needs build/music_recorder (scripts/test) and build-windows/*.exe (scripts/build-windows).
Makes its own Wine prefix with scripts/wine-prefix and removes it at the end.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
import harness  # noqa: E402
from music_bench import music, proc_stat, timed_press  # noqa: E402

WINE = "/usr/lib/wine/wine64"
LINUX = os.path.join(ROOT, "build", "music_recorder")
WINDOWS = os.path.join(ROOT, "build-windows", "music_recorder.exe")
REVIEW = os.path.join(ROOT, "build-windows", "take_review.exe")
KEEP_TRACE = None  # --keep-trace: a folder for the heard runs' stderr


def use(system):
    """Points the harness at one build."""
    windows = system == "windows"
    harness.MUSIC_RECORDER = WINDOWS if windows else LINUX
    harness.COMMAND_PREFIX = [WINE] if windows else []
    harness.ON_WINDOWS = windows


def wineserver_cpu():
    """CPU seconds of the Wine servers running now (all of them belong to this run's prefix)."""
    total = 0.0
    for pid in subprocess.run(["pgrep", "wineserver"], capture_output=True, text=True).stdout.split():
        try:
            total += proc_stat(int(pid))[0]
        except OSError:
            pass
    return total


def frame_clock_and_cpu(system, seconds):
    use(system)
    rec = harness.Recorder(folder=music(seconds + 30))
    rec.start()
    time.sleep(2)
    cpu0, server0 = proc_stat(rec.proc.pid)[0], wineserver_cpu()
    t0 = timed_press()
    time.sleep(seconds - 0.1)
    t1 = timed_press()
    cpu1, server1 = proc_stat(rec.proc.pid)[0], wineserver_cpu()
    wall = time.monotonic() - t0
    harness.hold_key("Escape")
    rec.wait()
    frames = [f for f, _ in harness.records(rec.notes())]
    rate = (frames[1] - frames[0]) / (t1 - t0)
    own, server = 100 * (cpu1 - cpu0) / wall, 100 * (server1 - server0) / wall
    print("%s: frame clock %.3f iterations/s (%d frames in %.3f s); CPU %.1f %% of a core (program %.1f %%, "
          "wineserver %.1f %%)" % (system, rate, frames[1] - frames[0], t1 - t0, own + server, own, server))
    return own + server


def with_take(folder, seconds):
    """Puts a take into a music folder: a note every half second over `seconds`, lanes in turn."""
    with open(os.path.join(folder, "Normal_Easy.csv"), "w", newline="") as f:
        f.write("".join("%d,%d,\r\n" % (30 * k, k % 8 + 1) for k in range(1, int(seconds * 2))))
    return folder


def startup(system, runs, binary=None):
    """Start-up to the first frame; with binary (take_review.exe), of that program on a take."""
    use(system)
    folder = music(240)
    times = []
    for _ in range(runs):
        run_folder = harness.new_folder()
        os.link(os.path.join(folder, "音楽.ogg"), os.path.join(run_folder, "音楽.ogg"))
        if binary:
            with_take(run_folder, 240)
        begin = time.time()
        timed = harness.Recorder(binary=binary, folder=run_folder, env={"RECORDER_TRACE": "1"})
        shown = harness.first_frame_time(timed, timeout=60)
        timed.proc.kill()
        timed.wait()
        if shown is None:
            raise RuntimeError("no first frame traced: " + timed.stderr())
        times.append(shown - begin)
    median = statistics.median(times)
    if binary:
        system = os.path.basename(binary)
    print("%s: start-up to the first frame with a 4-minute Ogg Vorbis: %.0f ms (median of %d: %s)"
          % (system, median * 1000, runs, ", ".join("%.0f" % (t * 1000) for t in times)))
    return median


def review_cpu(seconds):
    """CPU of take_review.exe playing a take over the 4-minute Ogg, from 2 s after its start (the
    onset analysis of the whole music on its own thread included), Wine's server included."""
    use("windows")
    rec = harness.Recorder(binary=REVIEW, folder=with_take(music(seconds + 30), seconds + 30))
    rec.start()
    time.sleep(2)
    cpu0, server0 = proc_stat(rec.proc.pid)[0], wineserver_cpu()
    t0 = time.monotonic()
    time.sleep(seconds)
    cpu1, server1 = proc_stat(rec.proc.pid)[0], wineserver_cpu()
    wall = time.monotonic() - t0
    harness.tap_key("Escape")
    rec.wait()
    own, server = 100 * (cpu1 - cpu0) / wall, 100 * (server1 - server0) / wall
    print("take_review.exe: CPU playing a take %.1f %% of a core (program %.1f %%, wineserver %.1f %%)"
          % (own + server, own, server))
    return own + server


def music_heard(system, seconds):
    """Corrections (the drift check's moves) in the first 5 s and over the run, and the clock at
    presses every 2 s against the clicks the null sink's monitor recorded."""
    use(system)
    server = harness.PulseServer()
    try:
        folder = harness.new_folder()
        harness.make_click_track(os.path.join(folder, "音楽.wav"), seconds + 10)
        capture = server.start_stamped_capture()
        env = dict(server.client_env(), RECORDER_TRACE="1", SDL_AUDIODRIVER="")
        rec = harness.Recorder(folder=folder, env=env)
        rec.start()
        started = time.monotonic()
        presses = []
        while time.monotonic() - started < seconds:
            time.sleep(1.9)
            presses.append(harness.timed_press())
        harness.hold_key("Escape")
        rec.wait()
        samples, clock = capture.finish()
    finally:
        server.stop()
    stderr = rec.stderr()
    output = re.search(r"trace: audio output (\w+)", stderr)
    moved = [int(i) for i in re.findall(r"music: heard .* at iteration (\d+): moved", stderr)]
    found = harness.records(rec.notes())
    onsets = harness.click_onsets(samples, clock)
    ahead = harness.clock_ahead_ms(presses, found, onsets)
    if KEEP_TRACE:  # the trace, then each press's frame and how far the clock was ahead there
        with open(os.path.join(KEEP_TRACE, "heard-%s.stderr" % system), "w") as f:
            f.write(stderr)
            for when, record in zip(presses, found):
                one = harness.clock_ahead_ms([when], [record], onsets)
                f.write("press at frame %d (%.2f s): clock ahead %s\n"
                        % (record[0], record[0] / 60, "%+.1f ms" % one[0] if one else "unknown"))
    print("%s (%s output): corrections in the first 5 s %d, over %.0f s %d; clock ahead of the music at %d "
          "presses: mean %+.1f ms, median %+.1f ms, range %+.1f..%+.1f ms"
          % (system, output.group(1) if output else "?", len([i for i in moved if i < 300]), seconds, len(moved),
             len(ahead), statistics.mean(ahead), statistics.median(ahead), min(ahead), max(ahead)))
    return statistics.mean(ahead)


def exe_figures():
    for exe in sorted(f for f in os.listdir(os.path.dirname(WINDOWS)) if f.endswith(".exe")):
        path = os.path.join(os.path.dirname(WINDOWS), exe)
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path], capture_output=True, check=True).stdout
        dlls = sorted({d.decode() for d in re.findall(rb"DLL Name: (\S+)", dump)}, key=str.lower)
        print("%s: %.2f MB (%d bytes); imports %s" % (exe, os.path.getsize(path) / 2**20, os.path.getsize(path),
                                                     " ".join(dlls)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clock-seconds", type=float, default=60)
    parser.add_argument("--startup-runs", type=int, default=5)
    parser.add_argument("--heard-seconds", type=float, default=60)
    parser.add_argument("--only-heard", action="store_true", help="the music heard only")
    parser.add_argument("--keep-trace", metavar="FOLDER", help="keep the heard runs' traces there")
    args = parser.parse_args()
    global KEEP_TRACE
    KEEP_TRACE = args.keep_trace
    prefix_root = tempfile.mkdtemp(prefix="bench-wine-")
    os.environ.update(WINEPREFIX=os.path.join(prefix_root, "prefix"), WINEDEBUG="-all")
    harness.start_xvfb()
    try:
        subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix"), os.environ["WINEPREFIX"]], check=True)
        subprocess.run(["wineserver", "-p"], check=True)
        exe_figures()
        linux_ahead = music_heard("linux", args.heard_seconds)
        windows_ahead = music_heard("windows", args.heard_seconds)
        print("clock against the music heard, Windows less Linux: %+.1f ms" % (windows_ahead - linux_ahead))
        if args.only_heard:
            return
        use("windows")  # a first start loads Wine from disk; the figures want it warm
        warm = harness.Recorder(folder=music(5))
        warm.start()
        harness.tap_key("Escape")
        warm.wait()
        linux_start, windows_start = startup("linux", args.startup_runs), startup("windows", args.startup_runs)
        print("start-up difference: %+.0f ms" % ((windows_start - linux_start) * 1000))
        linux_cpu = frame_clock_and_cpu("linux", args.clock_seconds)
        windows_cpu = frame_clock_and_cpu("windows", args.clock_seconds)
        print("CPU difference: %+.1f %% of a core" % (windows_cpu - linux_cpu))
        review_start = startup("windows", args.startup_runs, binary=REVIEW)
        print("take_review.exe start-up against music_recorder.exe: %+.0f ms" % ((review_start - windows_start) * 1000))
        review = review_cpu(args.clock_seconds)
        print("take_review.exe CPU against music_recorder.exe: %+.1f %% of a core" % (review - windows_cpu))
    finally:
        harness.clean_up()
        subprocess.run(["wineserver", "-k"], capture_output=True)
        shutil.rmtree(prefix_root, ignore_errors=True)


if __name__ == "__main__":
    main()
