"""Charts end to end: the real take_review writing a take as every chart format without a window,
each chart opened again and saved as the note file, byte for byte the take it came from; and a
chart opened in the window, saved with W and written out with E."""
import os
import shutil
import subprocess
import sys
import unittest

import harness
from test_review import click_track, take_text

TAKE_REVIEW = os.environ.get("TAKE_REVIEW", "")
FORMATS = (".osu", ".sm", ".ssc", ".qua")


def grid_take(bpm=150.0, first_ms=1000.0, count=120):
    """Frames of notes on beats, halves, thirds and quarters of a steady tempo."""
    steps = (1, 0.5, 1 / 3, 0.25, 0.25, 2 / 3)
    frames, beat = [], 0.0
    for i in range(count):
        beat += steps[i % len(steps)]
        frames.append(int(round((first_ms + beat * 60000 / bpm) * 60 / 1000)))
    return frames


def window_less(*args, cwd):
    """take_review without a display: what it printed and its status."""
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    done = subprocess.run([TAKE_REVIEW] + list(args), cwd=cwd, env=env, capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


class WindowLess(unittest.TestCase):
    def test_every_format_opened_again_gives_the_same_note_file(self):
        folder = harness.new_folder()
        take = take_text(grid_take()).encode()
        with open(os.path.join(folder, "take.csv"), "wb") as f:
            f.write(take)
        open(os.path.join(folder, "音楽.ogg"), "wb").close()
        status, out, err = window_less("--export", "take.csv", "--bpm", "150", "--offset", "1000", cwd=folder)
        self.assertEqual(status, 0, err)
        for extension in FORMATS:
            with self.subTest(extension):
                self.assertIn("take%s に書き込みました" % extension, out)
                own = harness.new_folder()
                shutil.copy(os.path.join(folder, "take" + extension), own)
                status, out_save, err = window_less("--save", "take" + extension, cwd=own)
                self.assertEqual(status, 0, err)
                with open(os.path.join(own, harness.NOTE_FILE), "rb") as f:
                    self.assertEqual(f.read(), take)
        with open(os.path.join(folder, "take.sm"), encoding="utf-8") as f:
            sm = f.read()
        self.assertIn("#MUSIC:音楽.ogg;", sm)
        self.assertIn("#BPMS:0.000000=150.000000;", sm)

    def test_without_a_tempo_stepmania_is_left_out_and_the_log_says_why(self):
        folder = harness.new_folder()
        with open(os.path.join(folder, harness.NOTE_FILE), "w", newline="") as f:
            f.write(take_text([30, 47, 61]))
        status, out, err = window_less("--export", harness.NOTE_FILE, cwd=folder)
        self.assertEqual(status, 0, err)
        self.assertIn(".sm: 一定のテンポがないので書きません", out)
        self.assertEqual(sorted(n for n in os.listdir(folder) if n.startswith("Normal_Easy.")),
                         ["Normal_Easy.csv", "Normal_Easy.osu", "Normal_Easy.qua"])

    def test_a_chart_it_cannot_read_is_refused_with_a_message(self):
        folder = harness.new_folder()
        with open(os.path.join(folder, "four.qua"), "w") as f:
            f.write("Mode: Keys4\nTimingPoints:\n- Bpm: 120\nHitObjects:\n- Lane: 1\n")
        status, out, err = window_less("--save", "four.qua", cwd=folder)
        self.assertEqual(status, 1)
        self.assertIn("8 レーンの譜面ではありません", err)
        self.assertFalse(os.path.exists(os.path.join(folder, harness.NOTE_FILE)))
        self.assertEqual(window_less("--export", cwd=folder)[0], 2)

    def test_a_tempo_out_of_range_is_a_usage_error_and_writes_nothing(self):
        folder = harness.new_folder()
        with open(os.path.join(folder, harness.NOTE_FILE), "w", newline="") as f:
            f.write(take_text([30, 47, 61]))
        for tempo in (["--bpm", "0"], ["--bpm", "1001"], ["--bpm", "120", "--offset", "90000000"],
                      ["--bpm", "120", "--offset", "-90000000"], ["--bpm", "120", "--offset", "1e300"]):
            with self.subTest(tempo):
                status, out, err = window_less("--export", harness.NOTE_FILE, *tempo, cwd=folder)
                self.assertEqual(status, 2, out + err)
                self.assertIn("usage:", err)
                self.assertEqual(os.listdir(folder), [harness.NOTE_FILE])


class Window(harness.RecorderTest):
    def test_a_chart_opens_plays_its_music_and_w_and_e_write_beside_it(self):
        folder = harness.new_folder()
        click_track(os.path.join(folder, "clicks.wav"), 8.0)
        frames = [30 * k for k in range(1, 15)]  # on the clicks: 120 BPM from 0
        chart = ("#TITLE:clicks;\n#MUSIC:clicks.wav;\n#OFFSET:0;\n#BPMS:0=120;\n"
                 "#NOTES:\n dance-double:\n me:\n Hard:\n 5:\n 0,0,0,0,0:\n")
        rows = ["".join("1" if c == (k - 1) % 8 else "0" for c in range(8)) if k in range(1, 15) else "00000000"
                for k in range(16)]
        chart += "\n,\n".join("\n".join(rows[m * 4:m * 4 + 4]) for m in range(4)) + "\n;\n"
        with open(os.path.join(folder, "song.sm"), "w") as f:
            f.write(chart)
        run = harness.Recorder(binary=TAKE_REVIEW, folder=folder, args=["song.sm"])
        run.start()
        # The analysis of the clicks finds nothing to move: W saves the chart's take as it is.
        # The log's first row names the chart read; W and E work once the analysis has finished, so
        # each key is pressed until the log tells what it did.
        for key, rows in (("w", 2), ("e", 6)):
            run.wait_for_screen(lambda s: harness.tap_key(key) or len(s.log_rows()) >= rows,
                                "what %s wrote told in the log" % key, timeout=30)
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        with open(run.path(harness.NOTE_FILE), "rb") as f:
            self.assertEqual(f.read(), take_text(frames).encode())
        written = sorted(n for n in os.listdir(folder) if n.startswith("Normal_Easy."))
        self.assertEqual(written, ["Normal_Easy.csv", "Normal_Easy.osu", "Normal_Easy.qua", "Normal_Easy.sm",
                                   "Normal_Easy.ssc"])
        with open(os.path.join(folder, "Normal_Easy.osu"), encoding="utf-8") as f:
            self.assertIn("AudioFilename: clicks.wav", f.read())


if __name__ == "__main__":
    if not TAKE_REVIEW:
        print("TAKE_REVIEW is not set: the program under test is unknown", file=sys.stderr)
        sys.exit(2)
    harness.main()
