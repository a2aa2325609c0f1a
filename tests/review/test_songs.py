"""take_review's analysis on songs made here, whose tempo and beats are known.

Each song is made by scripts/make-test-song (a click track, or drums, bass and
chords written as MIDI and played by fluidsynth) and read by review_analyse,
the program's own analysis without a window. A take of the song's beats,
tapped with jitter and a lateness, must come back on the grid, and the same
take moved by 1, 2 and 3 frames must read that much later.
"""
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

ANALYSE = os.environ.get("REVIEW_ANALYSE", "")
MAKE_SONG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "make-test-song")
FRAME_MS = 1000.0 / 60

# (name, make-test-song arguments, the BPM the grid must find)
SONGS = [
    ("clicks at 89 BPM", ["clicks", "89", "30"], 89),
    ("a band at 128.37 BPM", ["band", "128.37", "16"], 128.37),
    ("a swung band at 112 BPM", ["band", "112", "16", "--swing"], 112),
    ("a band in sixteenths at 180 BPM", ["band", "180", "24", "--sixteenths"], 180),
    ("a ballad at 70 BPM", ["band", "70", "8"], 70),
]


def fields(line):
    return dict(re.findall(r"(\w+)=(\S+)", line))


def make_song(folder, args):
    path = os.path.join(folder, "song.wav")
    out = subprocess.run([sys.executable, MAKE_SONG, args[0], args[1], args[2], path] + args[3:],
                         check=True, capture_output=True, text=True).stdout
    return path, fields(out)


def analyse(song, take=None):
    out = subprocess.run([ANALYSE, song] + ([take] if take else []), check=True, capture_output=True, text=True)
    return fields(out.stdout)


def write_take(path, frames):
    with open(path, "w", newline="") as f:
        f.write("".join("%d,%d,\r\n" % (frame, i % 8 + 1) for i, frame in enumerate(frames)))


class Songs(unittest.TestCase):
    def test_the_grid_and_the_lateness_of_every_song(self):
        for name, args, expected_bpm in SONGS:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                song, truth = make_song(folder, args)
                found = analyse(song)
                print("%s: %s" % (name, " ".join("%s=%s" % kv for kv in sorted(found.items()))))
                self.assertEqual(found["steady"], "1")
                self.assertAlmostEqual(float(found["bpm"]), expected_bpm, delta=0.05)
                beat = 60000 / float(found["bpm"])
                # The first beat may be any of the grid's beats when the grid is the double.
                offset = (float(found["first_beat_ms"]) - float(truth["first_beat_ms"])) % beat
                self.assertLess(min(offset, beat - offset), 10, "the first beat (the drum kit's attack takes a few ms)")

                # A take of every beat, tapped ±20 ms around 30 ms late, in whole frames.
                true_beat = 60000 / float(truth["bpm"])
                first = float(truth["first_beat_ms"])
                times = [first + k * true_beat for k in range(int((float(truth["seconds"]) * 1000 - first) / true_beat))]
                rng = random.Random(1)
                tapped = [int((t + 30 + rng.uniform(-20, 20)) // FRAME_MS) for t in times]
                take = os.path.join(folder, "take.csv")
                readings = []
                for shift in range(4):
                    write_take(take, [f + shift for f in tapped])
                    readings.append(analyse(song, take))
                base = float(readings[0]["lateness_ms"])
                late = [float(r["lateness_ms"]) - base for r in readings]
                print("  lateness %+.1f ms; moved 1, 2, 3 frames: %s" % (base, ", ".join("%+.1f" % d for d in late[1:])))
                self.assertEqual(readings[0]["offered"], "1")
                for shift in range(1, 4):
                    self.assertAlmostEqual(late[shift], shift * FRAME_MS, delta=3.0)
                # Taken out and snapped, every note is on its beat's frame, or beside it where
                # the kit's attack puts the beat across a frame's middle.
                snapped = [int(f) for f in readings[0]["snapped"].split(",")]
                self.assertEqual(readings[0]["misfits"], "0")
                self.assertEqual(readings[0]["dropped"], "0", "no two beats snapped onto one frame")
                for t, frame in zip(times, snapped):
                    self.assertLessEqual(abs(frame - t / FRAME_MS), 1.0, "a note at %.1f ms went to frame %d" % (t, frame))


class MakeTestSong(unittest.TestCase):
    def test_a_step_to_the_tempo_it_starts_at_is_one_run(self):
        # The --to value equals an earlier argument (the BPM): only the one after --to is taken.
        with tempfile.TemporaryDirectory() as folder:
            _, truth = make_song(folder, ["steps", "120", "4", "--to", "120"])
            self.assertEqual(truth["tempo_map"], "500.0:120.00")


if __name__ == "__main__":
    if not ANALYSE:
        print("REVIEW_ANALYSE is not set: the program under test is unknown", file=sys.stderr)
        sys.exit(2)
    unittest.main()
