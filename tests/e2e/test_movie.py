"""The movie recorder: the background movie fills the window under the readouts, its sound is heard."""
import os
import time
import unittest

import harness
from harness import READOUT_BOX, Recorder, hold_key, tap_key

MOVIE_RECORDER = harness.MOVIE_RECORDER
WMV, MPG = "背景動画.wmv", "背景動画.mpg"
NO_MOVIE = "動画ファイルが開けません"
COLORS = {"red": (255, 0, 0), "green": (0, 128, 0), "blue": (0, 0, 255), "yellow": (255, 255, 0)}


def movie_folder(movies):
    """movies: file name -> (colour, container, frame size, tone in Hz or None)."""
    folder = harness.new_folder()
    for name, (color, container, size, tone) in movies.items():
        harness.make_movie(os.path.join(folder, name), color, container, size=size, tone=tone)
    return folder


def close_to(pixel, color, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, color))


def covered_by(shot, color, skip_boxes):
    """Every sampled pixel outside skip_boxes shows color (lossy codecs are a little off)."""
    points = [(x, y) for y in list(range(0, 480, 16)) + [479] for x in list(range(0, 640, 16)) + [639]
              if not any(x0 <= x < x1 and y0 <= y < y1 for x0, y0, x1, y1 in skip_boxes)]
    return all(close_to(shot.pixel(x, y), color) for x, y in points)


@unittest.skipUnless(MOVIE_RECORDER, "movie_recorder is not built")
class MoviePicture(harness.RecorderTest):
    def test_the_chosen_movie_is_stretched_over_the_window(self):
        cases = [
            # (movies in the folder, colour expected on screen, size the .wmv is grown to)
            ("wmv", {WMV: ("red", "asf", "320x240", 440)}, "red", None),
            ("mpg, small frame", {MPG: ("blue", "mpeg", "176x144", 440)}, "blue", None),
            ("wmv before mpg", {WMV: ("yellow", "asf", "320x240", None), MPG: ("blue", "mpeg", "320x240", None)},
             "yellow", None),
            ("Ogg Theora named .wmv", {WMV: ("green", "ogg", "320x240", 440)}, "green", None),
            # Past what a 32-bit file offset holds (a sparse file: zeros after the movie's own end).
            ("wmv over 2 GiB", {WMV: ("red", "asf", "320x240", 440)}, "red", 2 ** 31 + 2 ** 27),
        ]
        for name, movies, color, grown_to in cases:
            with self.subTest(name):
                folder = movie_folder(movies)
                if grown_to:
                    os.truncate(os.path.join(folder, WMV), grown_to)
                run = Recorder(binary=MOVIE_RECORDER, folder=folder)
                run.start()
                shot = run.wait_for_screen(lambda s: covered_by(s, COLORS[color], [READOUT_BOX]),
                                           "%s over the whole window" % color)
                self.assertTrue(shot.has_readouts())
                hold_key("space")
                shot = run.wait_for_screen(lambda s: len(s.log_rows()) == 1, "one echo")
                tap_key("Escape")
                self.assertEqual(run.wait(), 0, run.stderr())
                found = self.assert_records(run.notes(), 1)
                self.assert_log_matches(shot, found)

    def test_no_movie_shows_a_message_until_a_key(self):
        folder = harness.music_folder()  # music is no use to the movie recorder
        with open(os.path.join(folder, WMV), "wb") as f:
            f.write(b"\x30\x26\xb2\x75" + bytes(4000))  # an ASF header id and nothing behind it
        run = Recorder(binary=MOVIE_RECORDER, folder=folder)
        run.window()
        run.focus()
        shot = run.wait_for_screen(lambda s: len(s.log_rows()) == 1, "the message")
        self.assert_log_matches(shot, [NO_MOVIE])
        self.assertFalse(shot.has_readouts())
        time.sleep(0.5)
        self.assertTrue(run.running(), "the program did not wait for a key")
        tap_key("Return")
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.notes(), b"")


@unittest.skipUnless(MOVIE_RECORDER, "movie_recorder is not built")
class MovieSound(harness.ListeningTest):
    def test_the_movie_sound_is_heard(self):
        cases = [("wmv", {WMV: ("red", "asf", "320x240", 660)}, 660),
                 ("mpg", {MPG: ("blue", "mpeg", "320x240", 550)}, 550)]
        for name, movies, tone in cases:
            with self.subTest(name):
                self.assert_heard(movie_folder(movies), tone, binary=MOVIE_RECORDER)


if __name__ == "__main__":
    harness.main()
