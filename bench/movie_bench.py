#!/usr/bin/env python3
"""Figures for movie_recorder under Xvfb: CPU against ffplay, picture lag, peak memory; CPU while recording music.

Usage: bench/movie_bench.py [--seconds 15] [--rounds 1] [--only mpeg1,h264-mpg,h264-wmv,mpeg2,music]
                            [--build name=folder ...] [--cpus 0,1]

The movies (made here with ffmpeg into a cache folder, never committed):
  mpeg1     640 x 480, 30 fps MPEG-1 with MP2 sound in an MPEG program stream (.mpg)
  h264-mpg  1920 x 1080, 30 fps H.264 High with AAC sound in MP4, renamed .mpg (as users' files come)
  h264-wmv  the same H.264 picture with WMA sound in an ASF container (.wmv)
  mpeg2     1920 x 1080, 30 fps MPEG-2 with MP2 sound in an MPEG program stream (.mpg)
and `music`: the music recorder recording a 440 Hz Ogg Vorbis, its sound through the null sink.

Beside each program's CPU stands the X server's over the same seconds ("X"): what showing its window cost.
Every program plays through one PulseAudio null sink of our own on one Xvfb. Each round measures
every build and ffplay on each movie one after the other, so they share the machine's load; the
load average is printed beside each row. `--build name=folder` adds a build (its movie_recorder
and music_recorder) to compare, e.g. one made before a change; the default is build/ alone.
`--cpus` runs everything (Xvfb, the sound server, the programs) on those cores only, as on a machine
that has no more: FFmpeg sizes its thread pools by the cores it may use, ffplay's among them.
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

CACHE = os.path.join(os.environ.get("TMPDIR", "/tmp"), "movie_bench_movies")
TESTSRC = "testsrc2=size=%s:rate=30:duration=%g"
SINE = "sine=frequency=440:sample_rate=44100:duration=%g"

# name -> (file name in the recorder's folder, frame size, ffmpeg output options)
MOVIES = {
    "mpeg1": ("背景動画.mpg", "640x480",
              ["-c:v", "mpeg1video", "-b:v", "2M", "-c:a", "mp2", "-ac", "2", "-f", "mpeg"]),
    "h264-mpg": ("背景動画.mpg", "1920x1080",
                 ["-c:v", "libx264", "-preset", "faster", "-crf", "20", "-pix_fmt", "yuv420p",
                  "-c:a", "aac", "-ac", "2", "-f", "mp4"]),
    "h264-wmv": ("背景動画.wmv", "1920x1080", ["-c:a", "wmav2", "-ac", "2", "-f", "asf"]),  # h264-mpg's picture
    "mpeg2": ("背景動画.mpg", "1920x1080",
              ["-c:v", "mpeg2video", "-b:v", "15M", "-maxrate", "20M", "-bufsize", "9M", "-c:a", "mp2", "-ac", "2",
               "-f", "mpeg"]),
}
LAG = re.compile(r"trace: movie picture updates (\d+), more than one frame behind (\d+), worst lag (\d+) ms")
BLITS = re.compile(r"; blits whole (\d+), in part (\d+), none (\d+)")


def movie_file(name, seconds):
    """The movie, made once per length and kept in CACHE."""
    file_name, size, options = MOVIES[name]
    path = os.path.join(CACHE, "%s-%gs%s" % (name, seconds, os.path.splitext(file_name)[1]))
    if not os.path.exists(path):
        os.makedirs(CACHE, exist_ok=True)
        part = path + ".part"
        if name == "h264-wmv":  # the same H.264 picture as h264-mpg, in ASF: encoded once
            subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                            movie_file("h264-mpg", seconds), "-c:v", "copy"] + options + [part], check=True)
            os.rename(part, path)
            return path
        # No time limit: a 1080p encode on a busy machine takes minutes.
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        TESTSRC % (size, seconds), "-f", "lavfi", "-i", SINE % seconds] + options + [part], check=True)
        os.rename(part, path)
    return path


def xvfb_pid():
    return next(p.pid for p in harness._started if p.args[0] == "Xvfb")


def measure(pid, seconds):
    """CPU % of one core and peak resident MB of a running process over the next `seconds`, and the
    CPU % the X server spent meanwhile (showing its window, mostly)."""
    xvfb = xvfb_pid()
    time.sleep(1.5)
    cpu0, _ = proc_stat(pid)
    x0, _ = proc_stat(xvfb)
    begin = time.monotonic()
    time.sleep(seconds)
    cpu1, peak_kb = proc_stat(pid)
    x1, _ = proc_stat(xvfb)
    elapsed = time.monotonic() - begin
    return 100 * (cpu1 - cpu0) / elapsed, peak_kb / 1024, 100 * (x1 - x0) / elapsed


def load():
    return os.getloadavg()[0]


def run_recorder(binary, folder, pulse, seconds):
    """(cpu, peak, lag) of one run; None when the window did not come up (a saturated machine)."""
    env = pulse.client_env()
    env["RECORDER_TRACE"] = "1"
    rec = harness.Recorder(binary=binary, folder=folder, env=env)
    try:
        rec.start()
    except AssertionError as error:
        print("  did not start: %s" % str(error).splitlines()[0], flush=True)
        harness._stop(rec.proc)
        return None
    cpu, peak, x_cpu = measure(rec.proc.pid, seconds)
    harness.hold_key("Escape")
    rec.wait()
    lag = LAG.search(rec.stderr())
    blits = BLITS.search(rec.stderr())
    if blits:
        print("  the picture blitted whole %s times, in part %s, not at all %s" % blits.groups(), flush=True)
    return cpu, peak, x_cpu, lag.groups() if lag else None


def run_ffplay(path, pulse, seconds):
    env = harness.base_env(harness.private_runtime_dir())
    env.update(pulse.client_env())
    ffplay = subprocess.Popen(["ffplay", "-loglevel", "quiet", "-x", "640", "-y", "480", "-autoexit", path],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    harness._started.append(ffplay)
    cpu, peak, x_cpu = measure(ffplay.pid, seconds)
    harness._stop(ffplay)
    return cpu, peak, x_cpu


def movie_length(seconds):
    """Movies run well past the measurement; one length up to 15 s of measuring, so they are made once."""
    return max(seconds + 10, 25)


def movie_round(name, builds, pulse, seconds):
    path = movie_file(name, movie_length(seconds))
    for build, folder in builds:
        movie_folder = harness.new_folder()
        os.symlink(path, os.path.join(movie_folder, MOVIES[name][0]))
        before = load()
        result = run_recorder(os.path.join(folder, "movie_recorder"), movie_folder, pulse, seconds)
        if not result:
            continue
        cpu, peak, x_cpu, lag = result
        lag_text = "lag: %s updates, %s more than one frame behind, worst %s ms" % lag if lag else "lag: no trace"
        print("%-8s %-10s cpu %5.1f %%  X %4.1f %%  peak %6.1f MB  %s  (load %.1f to %.1f)"
              % (name, build, cpu, x_cpu, peak, lag_text, before, load()), flush=True)
    before = load()
    cpu, peak, x_cpu = run_ffplay(path, pulse, seconds)
    print("%-8s %-10s cpu %5.1f %%  X %4.1f %%  peak %6.1f MB  (load %.1f to %.1f)"
          % (name, "ffplay", cpu, x_cpu, peak, before, load()), flush=True)


def music_round(builds, pulse, seconds):
    music_folder = harness.music_folder()
    harness.make_tone(os.path.join(music_folder, "音楽.ogg"), 440, seconds=seconds + 10, container="ogg")
    for build, folder in builds:
        run_folder = harness.new_folder()
        os.link(os.path.join(music_folder, "音楽.ogg"), os.path.join(run_folder, "音楽.ogg"))
        before = load()
        result = run_recorder(os.path.join(folder, "music_recorder"), run_folder, pulse, seconds)
        if not result:
            continue
        cpu, peak, x_cpu, _ = result
        print("%-8s %-10s cpu %5.2f %%  X %4.1f %%  peak %6.1f MB  (load %.1f to %.1f)"
              % ("music", build, cpu, x_cpu, peak, before, load()), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--only", default=",".join(list(MOVIES) + ["music"]))
    parser.add_argument("--build", action="append", default=[], help="name=folder holding the two programs")
    parser.add_argument("--cpus", help="comma-separated core numbers everything runs on")
    args = parser.parse_args()
    if args.cpus:
        os.sched_setaffinity(0, {int(c) for c in args.cpus.split(",")})
    print("on %d cores" % len(os.sched_getaffinity(0)), flush=True)
    builds = [tuple(b.split("=", 1)) for b in args.build] or [("build", os.path.join(ROOT, "build"))]
    wanted = args.only.split(",")
    harness.start_xvfb()
    pulse = harness.PulseServer()
    try:
        for name in wanted:  # made before any measuring, so no encoder runs beside it
            if name in MOVIES:
                movie_file(name, movie_length(args.seconds))
        for _ in range(args.rounds):
            for name in wanted:
                if name == "music":
                    music_round(builds, pulse, args.seconds)
                else:
                    movie_round(name, builds, pulse, args.seconds)
    finally:
        harness.clean_up()


if __name__ == "__main__":
    main()
