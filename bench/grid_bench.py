#!/usr/bin/env python3
"""take_review's grid, lateness and snapping on songs made here (scripts/make-test-song).

For every song: the BPM found against the truth (exact within 0.05, or its
double or half), the first beat's error, a take of its beats tapped ±20 ms
around 30 ms late and the same take moved 1, 2 and 3 frames (each should read
16.7 ms more), and a take of beats, off-beats and sixteenths snapped onto the
grid (on its point, elsewhere, left as a misfit). Then dense songs (150-200
BPM sixteenths, straight and swung): a chart take snapped (on the player's
frame, moved to a triplet point in a straight song) and moved -2..+15 frames
(its lateness right, ambiguous or wrong), and the analysis CPU time of
4-minute songs, steady and drifting, beside aubio, QM and soundstretch. Runs
build/tests/review/review_analyse.

  bench/grid_bench.py [--analyse PATH] [--jitter-ms 20] [--keep DIR] [--only-dense]
"""
import argparse
import bisect
import os
import random
import re
import resource
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_SONG = os.path.join(HERE, "..", "scripts", "make-test-song")
FRAME_MS = 1000.0 / 60

SONGS = [
    ["clicks", "89", "40"],
    ["clicks", "120", "40"],
    ["clicks", "128.37", "40"],
    ["clicks", "205", "40"],
    ["band", "70", "12"],
    ["band", "95", "16"],
    ["band", "100", "16", "--swing"],
    ["band", "120", "16"],
    ["band", "128.37", "16"],
    ["band", "140", "20"],
    ["band", "150", "20", "--swing"],
    ["band", "174.5", "24"],
    ["band", "180", "24", "--sixteenths"],
    ["band", "200", "24"],
]
LONG_SONG = ["band", "140", "140"]  # 4 minutes
LONG_DRIFT = ["drift", "120", "120"]  # 4 minutes, a tempo map of many segments
# Dense songs for snapping: hi-hats on every sixteenth, straight or swung, and a take on every one of them.
DENSE = [
    ["band", "150", "24", "--sixteenths"],
    ["band", "170", "24", "--sixteenths"],
    ["band", "185", "28", "--sixteenths"],
    ["band", "200", "28", "--sixteenths"],
    ["band", "150", "24", "--swing", "--sixteenths"],
    ["band", "175", "24", "--swing", "--sixteenths"],
    ["band", "200", "28", "--swing", "--sixteenths"],
]
DENSE_JITTER = (8, 20)


def fields(text):
    return dict(re.findall(r"(\w+)=(\S+)", text))


def make(folder, args):
    path = os.path.join(folder, "-".join(a.strip("-") for a in args) + ".wav")
    out = subprocess.run([sys.executable, MAKE_SONG] + args[:3] + [path] + args[3:], check=True,
                         capture_output=True, text=True).stdout
    return path, fields(out)


def analyse(tool, song, take=None):
    return fields(subprocess.run([tool, song] + ([take] if take else []), check=True, capture_output=True,
                                 text=True).stdout)


def write_take(path, frames):
    with open(path, "w", newline="") as f:
        f.write("".join("%d,%d,\r\n" % (frame, i % 8 + 1) for i, frame in enumerate(frames)))


def points(truth, args):
    """Grid points of the song, in ms: every beat, the off-beat of every other beat (swung where the
    song swings), and a sixteenth after every fourth beat."""
    beat = 60000 / float(truth["bpm"])
    first = float(truth["first_beat_ms"])
    end = float(truth["seconds"]) * 1000 - beat
    off = 2 / 3 if "--swing" in args else 1 / 2
    out = []
    k = 0
    while first + k * beat < end:
        t = first + k * beat
        out.append(t)
        if k % 2:
            out.append(t + off * beat)
        if k % 4 == 3 and "--swing" not in args:
            out.append(t + beat / 4)
        k += 1
    return sorted(out)


def dense_points(truth, args, every_sixteenth=False):
    """A chart in sixteenths: every beat, and a run of four sixteenths on every other beat (swung: the
    second of each pair two thirds into its eighth). A take on every sixteenth
    alike (every_sixteenth) would fit the music as well a sixteenth later, and its lateness would be
    ambiguous."""
    beat = 60000 / float(truth["bpm"])
    first = float(truth["first_beat_ms"])
    end = float(truth["seconds"]) * 1000 - beat
    steps = (0, 1 / 3, 1 / 2, 5 / 6) if "--swing" in args else (0, 1 / 4, 1 / 2, 3 / 4)
    out = []
    k = 0
    while first + k * beat < end:
        out += [first + (k + s) * beat for s in (steps if every_sixteenth or k % 2 else steps[:1])]
        k += 1
    return out


def nearest_distance(frames, at):
    """How far the nearest of the sorted frames lies from the frame position at."""
    k = bisect.bisect_left(frames, at)
    return min((abs(frames[j] - at) for j in (k - 1, k) if 0 <= j < len(frames)), default=float("inf"))


def song_name(args):
    return " ".join([args[0], args[1]] + [a[2:] for a in args[3:]])


def heard_phase(truth, found):
    """Where the analysis put the beat against the MIDI beat, within half a beat: the grid as heard
    (the onsets sit where the sound's attack puts them, the GM kit's: about 6 ms)."""
    true_beat = 60000 / float(truth["bpm"])
    heard = float(found["first_beat_ms"]) - float(truth["first_beat_ms"]) if "bpm" in found else 0
    return (heard + true_beat / 2) % true_beat - true_beat / 2


def dense_songs(opts, folder):
    """The dense songs made and analysed: (args, song, truth, heard phase) each."""
    out = []
    for args in DENSE:
        song, truth = make(folder, args)
        out.append((args, song, truth, heard_phase(truth, analyse(opts.analyse, song))))
    return out


def dense_snapping(opts, folder, songs):
    """Takes on every sixteenth of dense songs, jittered, snapped: on the player's point (the nearest
    frame of the grid point as heard), within a frame of it, and moved to a triplet point in a
    straight song."""
    print()
    print("| dense song | jitter ms | on its frame | within a frame | triplet points in a straight song | misfits | "
          "dropped (met another on its frame) |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    totals = {j: [0, 0, 0, 0] for j in DENSE_JITTER}  # on, within, notes, triplets in straight songs
    for args, song, truth, heard in songs:
        grid = dense_points(truth, args)
        for jitter in DENSE_JITTER:
            rng = random.Random(" ".join(args) + " %d" % jitter)  # the same take whatever else runs
            tapped = [int((t + 30 + rng.uniform(-jitter, jitter)) // FRAME_MS) for t in grid]
            take = os.path.join(folder, "take.csv")
            write_take(take, tapped)
            r = analyse(opts.analyse, song, take)
            snapped = [int(f) for f in r["snapped"].split(",")]
            divisions = [int(d) for d in r["divisions"].split(",")]
            dropped = int(r["dropped"])
            if len(snapped) + dropped != len(grid):
                raise SystemExit("%s: %d notes snapped and %d dropped of %d" % (song, len(snapped), dropped, len(grid)))
            # The player's frame: the nearest to the grid point as heard, either where the point lies
            # within 1 ms of a frame's middle (the grid is known to about that). Each point is
            # scored by the snapped note nearest it, not by the take's order: notes that meet on one
            # frame leave one, and a count by order would shift every note after it.
            meant = [(t + heard) / FRAME_MS for t in grid]
            off = [nearest_distance(snapped, m) for m in meant]
            on = sum(1 for d in off if d <= 0.5 + 1 / FRAME_MS)
            within = sum(1 for d in off if d <= 1.5)
            triplets = sum(1 for d in divisions if d in (3, 6, 12)) if "--swing" not in args else 0
            t = totals[jitter]
            t[0] += on
            t[1] += within
            t[2] += len(grid)
            t[3] += triplets
            print("| %s | ±%d | %d of %d (%.1f %%) | %.1f %% | %s | %s | %d |" % (
                song_name(args), jitter, on, len(grid),
                100.0 * on / len(grid), 100.0 * within / len(grid), triplets if "--swing" not in args else "-",
                r["misfits"], dropped))
    for jitter, (on, within, n, triplets) in totals.items():
        print("dense takes ±%d ms: %d of %d on their frame (%.1f %%), %.1f %% within a frame; "
              "%d notes on triplet points in straight songs" % (jitter, on, n, 100.0 * on / n, 100.0 * within / n,
                                                               triplets))


LATENESS_SHIFTS = (-2, 0, 1, 3, 6, 10, 15)  # frames


def lateness_shifts(opts, folder, songs):
    """Takes of the dense songs moved by whole frames: the lateness read against the take's own mean
    lateness from the music as heard (within 3 ms: right; ambiguous; otherwise wrong, and by how much)."""
    print()
    print("| dense song | take | jitter ms | shifts right / ambiguous / wrong | wrong readings (shift: read, true) |")
    print("| --- | --- | --- | --- | --- |")
    totals = [0, 0, 0]
    for args, song, truth, heard in songs:
        for kind, every_sixteenth, jitter in (("chart", False, 8), ("chart", False, 20), ("every sixteenth", True, 8)):
            grid = dense_points(truth, args, every_sixteenth)
            rng = random.Random(" ".join(args) + " %s %d" % (kind, jitter))
            tapped = [int((t + rng.uniform(-jitter, jitter)) // FRAME_MS) for t in grid]
            counts = [0, 0, 0]
            wrong = []
            for shift in LATENESS_SHIFTS:
                frames = [f + shift for f in tapped]
                take = os.path.join(folder, "take.csv")
                write_take(take, frames)
                r = analyse(opts.analyse, song, take)
                true_ms = sum(f * FRAME_MS - t - heard for f, t in zip(frames, grid)) / len(grid)
                if r["ambiguous"] == "1":
                    counts[1] += 1
                elif abs(float(r["lateness_ms"]) - true_ms) <= 3:
                    counts[0] += 1
                else:
                    counts[2] += 1
                    wrong.append("%+d: %s, %+.1f" % (shift, r["lateness_ms"], true_ms))
            for i in range(3):
                totals[i] += counts[i]
            print("| %s | %s | ±%d | %d / %d / %d | %s |" % (
                song_name(args), kind, jitter, counts[0], counts[1], counts[2],
                "; ".join(wrong) or "-"))
    print("lateness of shifted takes (%s frames): %d right within 3 ms, %d ambiguous, %d wrong" % (
        ", ".join("%+d" % s for s in LATENESS_SHIFTS), totals[0], totals[1], totals[2]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--analyse", default=os.path.join(HERE, "..", "build", "tests", "review", "review_analyse"))
    parser.add_argument("--jitter-ms", type=float, default=20)
    parser.add_argument("--keep", help="make the songs here and keep them")
    parser.add_argument("--only-dense", action="store_true", help="only the dense songs' snapping")
    opts = parser.parse_args()
    folder = opts.keep or tempfile.mkdtemp(prefix="grid-bench-")
    os.makedirs(folder, exist_ok=True)
    try:
        if opts.only_dense:
            dense(opts, folder)
        else:
            every_row(opts, folder)
    finally:
        if not opts.keep:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


def dense(opts, folder):
    songs = dense_songs(opts, folder)
    dense_snapping(opts, folder, songs)
    lateness_shifts(opts, folder, songs)


def every_row(opts, folder):
    rng = random.Random(25)
    exact = octave = 0
    beat_errors, lateness_errors, snap_on, snap_elsewhere, snap_misfits, snap_dropped = [], [], 0, 0, 0, 0
    print("| song | BPM found | first beat error ms | lateness ms | moved 1/2/3 frames, ms | "
          "snapped: on its point / elsewhere / misfit / dropped |")
    print("| --- | --- | --- | --- | --- | --- |")
    for args in SONGS:
        song, truth = make(folder, args)
        found = analyse(opts.analyse, song)
        bpm = float(truth["bpm"])
        got = float(found.get("bpm", "0"))
        exact += abs(got - bpm) <= 0.05
        octave += any(abs(got - bpm * f) <= 0.05 for f in (1, 2, 0.5))
        beat = 60000 / got if got else 0
        error = ""
        if beat:
            d = (float(found["first_beat_ms"]) - float(truth["first_beat_ms"])) % beat
            d = d - beat if d > beat / 2 else d
            beat_errors.append(d)
            error = "%+.1f" % d
        # The lateness of a take of the beats, moved by whole frames.
        true_beat = 60000 / bpm
        first = float(truth["first_beat_ms"])
        beats = [first + k * true_beat for k in range(int((float(truth["seconds"]) * 1000 - first) / true_beat))]
        tapped = [int((t + 30 + rng.uniform(-opts.jitter_ms, opts.jitter_ms)) // FRAME_MS) for t in beats]
        take = os.path.join(folder, "take.csv")
        readings = []
        for shift in range(4):
            write_take(take, [f + shift for f in tapped])
            readings.append(float(analyse(opts.analyse, song, take)["lateness_ms"]))
        moved = [readings[s] - readings[0] for s in range(1, 4)]
        lateness_errors += [m - s * FRAME_MS for s, m in zip((1, 2, 3), moved)]
        # A take of beats, off-beats and sixteenths, snapped.
        grid = points(truth, args)
        tapped = [int((t + 30 + rng.uniform(-opts.jitter_ms, opts.jitter_ms)) // FRAME_MS) for t in grid]
        write_take(take, tapped)
        snapped_reading = analyse(opts.analyse, song, take)
        snapped = [int(f) for f in snapped_reading["snapped"].split(",")]
        heard = heard_phase(truth, found)
        # Each point by the frame it is heard on, not by the take's order: a note dropped for
        # meeting another on one frame would shift every note after it.
        on_frames = set(snapped)
        on = sum(1 for t in grid if round((t + heard) / FRAME_MS) in on_frames)
        misfits = int(snapped_reading["misfits"])
        snap_on += on
        snap_misfits += misfits
        dropped = int(snapped_reading["dropped"])
        snap_dropped += dropped
        snap_elsewhere += len(grid) - on - misfits - dropped
        print("| %s | %s | %s | %+.1f | %s | %d / %d / %d / %d of %d |" % (
            song_name(args), found.get("bpm", "none"), error, readings[0], " / ".join("%+.1f" % m for m in moved), on,
            len(grid) - on - misfits - dropped, misfits, dropped, len(grid)))
    n = len(SONGS)
    print()
    print("BPM within 0.05: %d of %d; of the truth, its double or half: %d of %d" % (exact, n, octave, n))
    print("first beat error: largest %.1f ms, mean %+.1f ms" % (max(abs(e) for e in beat_errors),
                                                              sum(beat_errors) / len(beat_errors)))
    print("lateness of the moved takes against 16.7 / 33.3 / 50 ms: largest error %.1f ms" %
          max(abs(e) for e in lateness_errors))
    total = snap_on + snap_elsewhere + snap_misfits + snap_dropped
    print("snapping (±%g ms jitter): %d of %d on their point (%.1f %%), %d elsewhere, %d misfits, %d dropped" % (
        opts.jitter_ms, snap_on, total, 100.0 * snap_on / total, snap_elsewhere, snap_misfits, snap_dropped))
    dense(opts, folder)
    analysis_cpu(opts, folder)


def child_cpu_ms(command, stdin=None):
    """The CPU time (user and system) of one run of a command and its children, in ms."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return 1000 * (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)


def analysis_cpu(opts, folder):
    """The analysis CPU of 4-minute songs, steady and drifting (the map followed twice), beside the
    peers' whole runs on the same file (their decoding included; sox's into QM's input is not)."""
    for args in (LONG_SONG, LONG_DRIFT):
        song, _ = make(folder, args)
        runs = [analyse(opts.analyse, song) for _ in range(3)]
        line = "4-minute %s (%s s, %s segments): onsets CPU %s ms, tempo CPU %s ms (three runs)" % (
            args[0], runs[0]["seconds"], runs[0].get("segments", "no"), ", ".join(r["onsets_cpu_ms"] for r in runs),
            ", ".join(r["tempo_cpu_ms"] for r in runs))
        peers = []
        if shutil.which("aubio"):
            peers.append("aubio tempo %.0f ms" % child_cpu_ms(["aubio", "tempo", song]))
        qm = os.path.join(HERE, "..", "build", "bench", "qm_tempo")
        if os.path.exists(qm) and shutil.which("sox"):
            raw = os.path.join(folder, "long.raw")
            subprocess.run(["sox", song, "-t", "raw", "-r", "44100", "-e", "float", "-c", "1", raw], check=True)
            with open(raw, "rb") as f:
                peers.append("QM %.0f ms" % child_cpu_ms([qm], stdin=f))
            os.remove(raw)
        if shutil.which("soundstretch"):
            peers.append("soundstretch -bpm %.0f ms" % child_cpu_ms(["soundstretch", song, "-bpm"]))
        print(line + ("; " + ", ".join(peers) if peers else ""))


if __name__ == "__main__":
    sys.exit(main())
