"""take_review end to end: the real program under Xvfb, heard through a PulseAudio null sink.

The music is a click track made here: a 1 kHz click every 500 ms on the left
channel over a quiet 1 kHz hum, the right channel silent. The hit sounds go
into both channels alike, so in a recording the right channel is the hit
sounds alone and left minus right the music alone. Each hit is measured
against the music heard around it, so a stall of the sound on a busy machine
does not move what is compared.
"""
import array
import itertools
import math
import os
import re
import statistics
import sys
import time
import unittest

import harness

TAKE_REVIEW = os.environ.get("TAKE_REVIEW", "")
RATE = 44100
CLICK_SAMPLES = RATE // 2  # a click every 500 ms
NOTE = (255, 128, 0)
FIGURES = (128, 255, 128)
FIGURES_BOX = (496, 0, 640, 440)
CORRECTION_BOX = (496, 224, 640, 440)  # under the histogram: the lateness and what writing would change
LANES_LEFT, LANE_WIDTH, JUDGEMENT_Y, LANES_BOTTOM = 160, 40, 400, 440
PIXELS_PER_MS = 0.4
CLICK_MS = 500
RESUME_EDGE = RATE // 100  # a click or hit cut by the resume may show as a burst right at it: not counted
# What the sound server still holds when a sound stops or starts: a stopped voice is heard that much
# past the position it reports, and a resumed one skips it so that its heard position runs on at once.
OUTPUT_BUFFER_MS = 150
SUMMARY = re.compile(r"take_review: notes=(\d+) matched=(\d+|none)(?: median_ms=([-+]?\d+\.\d) iqr_ms=(\d+\.\d))?")

# take_review's window opens as large as fits the screen; these tests are made for the 640 x 480
# layout unless they ask for another size.
os.environ.setdefault("TAKE_REVIEW_WINDOW", "640x480")
BAND_COLORS = {(0x6E, 0x24, 0x24), (0x24, 0x64, 0x2C), (0x2C, 0x54, 0x8C)}  # the waveform's low, mid, high
OVERVIEW_CURSOR = (255, 255, 255)

_click_tracks = {}


def click_track(path, seconds):
    """The click track as 16-bit WAV: what a music file sounds like, sample-exact."""
    if seconds not in _click_tracks:
        made = os.path.join(harness.new_folder(), "clicks.wav")
        click = "if(lt(mod(t\\,0.5)\\,0.01)\\,0.5*cos(2*PI*1000*t)*exp(-mod(t\\,0.5)*300)\\,0)"
        hum = "0.04*sin(2*PI*1000*t)"
        harness._ffmpeg(["-f", "lavfi", "-i", "aevalsrc='%s+%s|0':s=%d:d=%g" % (click, hum, RATE, seconds),
                         "-c:a", "pcm_s16le", "-f", "wav", made])
        _click_tracks[seconds] = made
    with open(_click_tracks[seconds], "rb") as src, open(path, "wb") as dst:
        dst.write(src.read())


def take_text(frames, crlf=True):
    end = "\r\n" if crlf else "\n"
    return "".join("%d,%d,%s" % (f, i % 8 + 1, end) for i, f in enumerate(frames))


def review_folder(frames, seconds=8.0, take=None):
    folder = harness.new_folder()
    click_track(os.path.join(folder, "音楽.wav"), seconds)
    with open(os.path.join(folder, harness.NOTE_FILE), "w", newline="") as f:
        f.write(take if take is not None else take_text(frames))
    return folder


def positions_of(frames):
    return {f: i % 8 + 1 for i, f in enumerate(frames)}


def music_and_hits(capture):
    """Stops a capture and returns (music, hit sounds): left minus right, and right."""
    capture.finish()
    samples = array.array("h")
    with open(capture.path, "rb") as f:
        data = f.read()
    samples.frombytes(data[:len(data) // 4 * 4])
    if sys.byteorder != "little":
        samples.byteswap()
    left, right = samples[0::2], samples[1::2]
    return [a - b for a, b in zip(left, right)], right


def onsets(samples, threshold, quiet=RATE // 10):
    """The first sample of every burst: |x| reaches threshold after at least `quiet` samples below it."""
    found, last = [], -quiet
    for i, s in enumerate(samples):
        if s >= threshold or -s >= threshold:
            if i - last >= quiet:
                found.append(i)
            last = i
    return found


def note_boxes(shot, bottom=LANES_BOTTOM):
    """(lane, centre y) of every whole note drawn."""
    boxes = []
    for lane in range(1, 9):
        x = LANES_LEFT + (lane - 1) * LANE_WIDTH + LANE_WIDTH // 2
        y = 0
        while y < bottom:
            if shot.pixel(x, y) == NOTE:
                top = y
                while y < bottom and shot.pixel(x, y) == NOTE:
                    y += 1
                if top > 0 and y < bottom:  # cut at an edge: its centre is unknown
                    boxes.append((lane, (top + y) // 2))
            y += 1
    return boxes


def position_from_screen(shot, frames, judgement_y=JUDGEMENT_Y, bottom=LANES_BOTTOM, pixels_per_ms=PIXELS_PER_MS):
    """The music position (ms) at which the drawn notes sit, checking every note is in its own lane.

    Fails unless one position puts every drawn box on a note of its lane (within a pixel)
    and every note that belongs wholly on screen at that position is drawn.
    """
    boxes = note_boxes(shot, bottom)
    assert boxes, "no note is drawn"
    lanes = positions_of(frames)
    times = {f: f * 1000.0 / 60 for f in frames}
    lane, y = max(boxes, key=lambda b: b[1])
    for frame in (f for f in frames if lanes[f] == lane):
        now = times[frame] - (judgement_y - y) / pixels_per_ms
        expected = sorted((lanes[f], round(judgement_y - (times[f] - now) * pixels_per_ms)) for f in frames)
        expected = [(l, c) for l, c in expected if 4 < c < bottom - 4]
        if len(expected) == len(boxes) and all(
                any(el == bl and abs(ec - bc) <= 1 for el, ec in expected) for bl, bc in boxes):
            return now
    raise AssertionError("the notes drawn %s fit no position of the take %s" % (boxes, frames))


def summary(run):
    found = SUMMARY.search(run.stderr())
    assert found, "no summary line in the output:\n" + run.stderr()
    return found


class Listening(harness.ListeningTest):
    def heard_from(self, music, resumed, screen_ms):
        """The music position (ms) heard first when the sound came back at sample `resumed`, told by the
        clicks after it, checked against the position the screen showed: the same, less at most what
        the output skipped. What it skips depends on how busy the machine is, so a note just after the
        screen's position may be among it: the notes to hear are those after this position."""
        clicks = [c for c in onsets(music, 5000) if c > resumed + RESUME_EDGE]
        self.assertTrue(clicks, "no click after the sound came back")
        to_click_ms = (clicks[0] - resumed) * 1000 / RATE
        click_ms = CLICK_MS * math.ceil((screen_ms + to_click_ms - 40) / CLICK_MS)
        start = click_ms - to_click_ms
        print("the screen showed %.1f ms; the sound came back at %.1f ms" % (screen_ms, start))
        self.assertGreaterEqual(start, screen_ms - 40)
        self.assertLessEqual(start, screen_ms + OUTPUT_BUFFER_MS)
        return start

    def assert_resumed_at(self, first_hit_after_sound_ms, first_note_after_start_ms):
        """The first hit after a resume comes when its note is due, from where the sound came back
        (within what a stall of the sound on a busy machine moves between it and the clicks)."""
        self.assertAlmostEqual(first_hit_after_sound_ms, first_note_after_start_ms, delta=40)

    def test_hit_sounds_fall_on_the_clicks_and_the_take_reads_on_time(self):
        # Notes on every other click: the take the figures must read as on time.
        frames = [30 * k for k in range(1, 15, 2)]
        capture = self.pulse.start_capture()
        run = harness.Recorder(binary=TAKE_REVIEW, folder=review_folder(frames), env=self.pulse.client_env())
        run.start()
        time.sleep(9)
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        music, hit_sounds = music_and_hits(capture)
        clicks = onsets(music, 5000)
        hits = onsets(hit_sounds, 5000)
        self.assertEqual(len(hits), len(frames), "hit sounds heard: %s" % hits)
        errors_ms = []
        for hit in hits:
            nearest = min(clicks, key=lambda c: abs(c - hit))
            errors_ms.append((hit - nearest) * 1000 / RATE)
        print("hit sound minus click, ms:", ["%.2f" % e for e in errors_ms])
        self.assertTrue(all(abs(e) <= 1.0 for e in errors_ms), errors_ms)
        figures = summary(run)
        self.assertEqual((int(figures.group(1)), int(figures.group(2))), (7, 7))
        self.assertAlmostEqual(float(figures.group(3)), 0.0, delta=2.0)

    def test_after_a_pause_and_a_move_the_sound_resumes_where_the_notes_are(self):
        # Uneven gaps, so the hits heard after the move tell which notes they are.
        gaps = [30, 45, 20, 50, 35, 25, 40]
        frames, f = [], 0
        while f < 60 * 19:
            f += gaps[len(frames) % len(gaps)]
            frames.append(f)
        frames = frames[:-1]
        capture = self.pulse.start_capture()
        run = harness.Recorder(binary=TAKE_REVIEW, folder=review_folder(frames, seconds=20),
                               env=self.pulse.client_env())
        run.start()
        time.sleep(1.2)
        harness.tap_key("space")
        time.sleep(0.5)
        paused = position_from_screen(harness.screenshot(run.wid), frames)
        harness.tap_key("Right")
        time.sleep(0.5)
        moved_shot = harness.screenshot(run.wid)
        moved = position_from_screen(moved_shot, frames)
        self.assertAlmostEqual(moved - paused, 5000, delta=3)
        harness.tap_key("space")
        time.sleep(2.5)
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        music, hit_sounds = music_and_hits(capture)
        # The pause is the one long silence of the music; the sound comes back at `resumed`.
        loud = [i for i, x in enumerate(music) if abs(x) >= 600]
        resumed = next(b for a, b in zip(loud, loud[1:]) if b - a > RATE // 5)
        clicks = onsets(music, 5000)
        start = self.heard_from(music, resumed, moved)
        hits = [h for h in onsets(hit_sounds, 5000) if h > resumed + RESUME_EDGE][:3]
        upcoming = [f * 1000.0 / 60 for f in frames if f * 1000.0 / 60 > start + RESUME_EDGE * 1000 / RATE][:3]
        self.assertEqual(len(hits), 3, "hits heard after the move")
        # Where each hit sits after the click before it: the notes' own pattern (steps of at
        # least 83 ms), which tells whether the sound resumed at the notes it should.
        # The sample-exact placing is the first test's; here a short stall of the sound on a
        # busy machine, or frames the output dropped to keep time, must not count: they move a hit
        # against the click on one side of it only, so it is enough that one side is right.
        heard = [(h - max(c for c in clicks if c <= h + 44)) * 1000 / RATE for h in hits]
        to_next = [(min([c for c in clicks if c > h + 44] or [h + RATE]) - h) * 1000 / RATE for h in hits]
        expected = [t % 500 for t in upcoming]
        print("moved to %.1f ms; hits after the last click, ms: heard %s, notes %s; to the next click: %s"
              % (moved, ["%.1f" % x for x in heard], ["%.1f" % x for x in expected],
                 ["%.1f" % x for x in to_next]))
        for h, n, e in zip(heard, to_next, expected):
            self.assertTrue(abs(h - e) <= 20 or abs(n - (500 - e)) <= 20,
                            "the hits after the move are not the notes the screen shows: %.1f and %.1f ms "
                            "from the clicks around a note %.1f ms after one" % (h, n, e))
        first_hit_ms = (hits[0] - resumed) * 1000 / RATE
        print("first note heard after the move: %.1f ms ahead on screen, %.1f ms after the sound came back"
              % (upcoming[0] - moved, first_hit_ms))
        self.assert_resumed_at(first_hit_ms, upcoming[0] - start)

    # Open under Wine: where Wine's stream position falls behind the system clock (its timer thread
    # late on a busy machine) the WASAPI output drops what it takes for lost time, and the slowed hits
    # come closer: 6 of 7 runs pass; the seventh dropped 13 000 frames at 3.2-4.7 s, ratios 1.69-1.99.
    @harness.linux_only("under Wine the output's drops to keep time shorten the slowed gaps now and then")
    def test_holding_page_down_plays_at_half_speed_with_the_pitch_kept_and_the_notes_follow(self):
        gaps = [15, 25, 10, 20, 30]
        frames, f = [], 0
        while f < 60 * 9:
            f += gaps[len(frames) % len(gaps)]
            frames.append(f)
        times = [f * 1000.0 / 60 for f in frames]
        capture = self.pulse.start_capture()
        run = harness.Recorder(binary=TAKE_REVIEW, folder=review_folder(frames, seconds=10),
                               env=self.pulse.client_env())
        run.start()
        time.sleep(1.0)
        harness.xdotool("keydown", "Next")
        time.sleep(4.0)
        harness.tap_key("space")  # paused where the slowed sound was
        harness.xdotool("keyup", "Next")
        time.sleep(0.5)
        paused = position_from_screen(harness.screenshot(run.wid), frames)
        harness.tap_key("space")
        time.sleep(1.5)
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        music, hit_sounds = music_and_hits(capture)
        loud = [i for i, x in enumerate(music) if abs(x) >= 600]
        stopped, resumed = next((a, b) for a, b in zip(loud, loud[1:]) if b - a > RATE // 5)
        hits = onsets(hit_sounds, 3000)
        # The hits of the last 3.5 s before the pause (PageDown was held 4 s) against the notes they play:
        # twice as far apart. A stall of the sound on a busy machine only ever lengthens a gap, so
        # the median ratio is checked, and no gap may be short of it.
        slowed = [h for h in hits if stopped - 3.5 * RATE < h < stopped]
        last_notes = [t for t in times if t <= paused][-len(slowed):]
        ratios = [(b - a) * 1000 / RATE / (d - c)
                  for a, b, c, d in zip(slowed, slowed[1:], last_notes, last_notes[1:])]
        print("slowed: hit gaps over note gaps %s" % ["%.3f" % r for r in ratios])
        self.assertGreaterEqual(len(ratios), 3)
        self.assertAlmostEqual(statistics.median(ratios), 2.0, delta=0.05)
        self.assertGreater(min(ratios), 1.95)
        # The pitch: the hit's own 2 kHz, not 1 kHz, over the loud first 5 ms.
        for h in slowed:
            part = hit_sounds[h:h + RATE // 200]
            crossings = sum(1 for a, b in zip(part, part[1:]) if (a < 0) != (b < 0))
            self.assertAlmostEqual(crossings / 2 / 0.005, 2000, delta=300)
        # The pause came where the screen says: the time from the last slowed hit to the
        # silence is twice the music between that note and the paused position.
        since_hit = (stopped - slowed[-1]) * 1000 / RATE
        print("paused %.1f ms of music after the last slowed note; heard %.1f ms of slowed sound"
              % (paused - last_notes[-1], since_hit))
        self.assertGreaterEqual(since_hit, 2 * (paused - last_notes[-1]) - 40)
        self.assertLessEqual(since_hit, 2 * (paused - last_notes[-1]) + OUTPUT_BUFFER_MS)
        start = self.heard_from(music, resumed, paused)
        after = [h for h in hits if h > resumed + RESUME_EDGE][:1]
        upcoming = [t for t in times if t > start + RESUME_EDGE * 1000 / RATE][:1]
        self.assertTrue(after and upcoming)
        self.assert_resumed_at((after[0] - resumed) * 1000 / RATE, upcoming[0] - start)

    def test_in_a_folder_with_only_a_movie_its_sound_plays(self):
        folder = harness.new_folder()
        harness.make_movie(os.path.join(folder, "背景動画.mpg"), "blue", "mpeg", tone=440)
        with open(os.path.join(folder, harness.NOTE_FILE), "w", newline="") as f:
            f.write("3000,1,\r\n")  # far past the part listened to: only the movie's tone is heard
        self.assert_heard(folder, 440, binary=TAKE_REVIEW)


class Screen(harness.RecorderTest):
    def test_a_shifted_take_reads_late_by_its_shift(self):
        frames = [30 * k + 3 for k in range(1, 15)]  # 3 frames = 50 ms after every click
        run = harness.Recorder(binary=TAKE_REVIEW, folder=review_folder(frames))
        shot = run.start()
        self.assertEqual(shot.count(FIGURES, FIGURES_BOX), 0, "the figures wait for the take or for Tab")
        harness.tap_key("Tab")
        # The correction's lines under the histogram come once the analysis has finished.
        shot = run.wait_for_screen(lambda s: s.count(FIGURES, CORRECTION_BOX) > 0, "the figures and the correction")
        if os.environ.get("REVIEW_SCREENSHOT"):  # the README's picture: lanes, notes and the figures
            time.sleep(0.8)
            harness.subprocess.run(["import", "-window", run.wid, "-depth", "8",
                                    "png:" + os.environ["REVIEW_SCREENSHOT"]],
                                   env=dict(os.environ, DISPLAY=harness._display), check=True)
        harness.tap_key("w")
        run.wait_for_screen(lambda s: len(s.log_rows()) == 2, "the write told in the log")
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        figures = summary(run)
        self.assertEqual(int(figures.group(2)), 14)
        self.assertAlmostEqual(float(figures.group(3)), 50.0, delta=2.0)
        # The grid of the clicks, the lateness from the whole take, and the take written back on the clicks.
        line = figures.string[figures.start():].splitlines()[0]
        print(line)
        fields = dict(field.split("=", 1) for field in line.split()[1:])
        self.assertEqual(fields["bpm"], "120.00")
        self.assertAlmostEqual(float(fields["first_beat_ms"]) % 500, 0.0, delta=1.0)
        self.assertAlmostEqual(float(fields["lateness_ms"]), 50.0, delta=2.0)
        self.assertEqual((fields["lateness_frames"], fields["moved"], fields["written"]), ("3", "14", "1"))
        with open(os.path.join(run.folder, harness.NOTE_FILE), newline="") as f:
            self.assertEqual(f.read(), take_text([30 * k for k in range(1, 15)]))
        with open(os.path.join(run.folder, "Normal_Easy.tapped-1.csv"), newline="") as f:
            self.assertEqual(f.read(), take_text(frames))

    def test_escape_ends_it_at_once_while_a_dense_take_is_analysed(self):
        # 16,000 notes on one frame: the hit sounds' take-out and the analysis are far from done
        # when Escape comes, and the program must not wait for them.
        run = harness.Recorder(binary=TAKE_REVIEW, folder=review_folder([], take="60,1,\r\n" * 16000))
        run.start()
        # The editor keeps one note a frame, so the take opens with unsaved changes: Escape asks,
        # and D quits without saving.
        harness.tap_key("Escape")
        time.sleep(0.3)
        harness.tap_key("d")
        self.assertEqual(run.wait(timeout=5), 0)
        line = summary(run)
        self.assertEqual(int(line.group(1)), 1, "the take as edited: one note a frame")
        fields = dict(field.split("=", 1) for field in line.string[line.start():].splitlines()[0].split()[1:])
        self.assertEqual(list(fields)[-1], "written", "the exit line keeps its fields")
        self.assertEqual(fields["written"], "0")

    def test_bad_lines_are_listed_and_the_rest_plays(self):
        take = "30,2,\r\nhello\r\n60,9,\r\n-9,1,\n90,4,\n120,6,"
        run = harness.Recorder(binary=TAKE_REVIEW, folder=review_folder([], take=take))
        shot = run.start()
        self.assert_log_matches(shot, ["2行目: 記録ではありません", "3行目: 位置が1～8ではありません",
                                       "4行目: フレームが負です"])
        shot = run.wait_for_screen(lambda s: any(lane == 6 for lane, _ in note_boxes(s)), "the last note in lane 6")
        lanes = {lane for lane, _ in note_boxes(shot)}
        self.assertLessEqual(lanes, {2, 4, 6})
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        self.assertEqual(int(summary(run).group(1)), 3)

    def test_nothing_to_review_is_a_message_a_key_and_status_0(self):
        cases = [
            ("no note file", None, "Normal_Easy.csv が読めません"),
            ("empty note file", "", "Normal_Easy.csv にノートがありません"),
            ("no music", "30,1,\r\n", "音楽ファイルが開けません"),
        ]
        for name, take, message in cases:
            with self.subTest(name):
                folder = harness.new_folder() if name == "no music" else review_folder([])
                path = os.path.join(folder, harness.NOTE_FILE)
                if take is None:
                    os.remove(path)
                else:
                    with open(path, "w", newline="") as f:
                        f.write(take)
                run = harness.Recorder(binary=TAKE_REVIEW, folder=folder)
                run.window()
                run.focus()
                shot = run.wait_for_screen(lambda s: len(s.log_rows()) == 1, "the message")
                self.assert_log_matches(shot, [message])
                time.sleep(0.3)
                self.assertTrue(run.running(), "it must wait for a key")
                harness.tap_key("x")
                self.assertEqual(run.wait(), 0)

    def test_the_take_named_on_the_command_line(self):
        # A name outside the ANSI code page (Windows' argv) must arrive whole, folder and file.
        cases = [
            ("the backup beside the take", harness.BACKUP_FILE),
            ("a take in a folder of a Japanese name", os.path.join("練習の譜面", "二回目.csv")),
        ]
        for name, argument in cases:
            with self.subTest(name):
                folder = review_folder([30, 60])
                path = os.path.join(folder, argument)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", newline="") as f:
                    f.write(take_text([30, 60, 90, 120, 150], crlf=False))
                run = harness.Recorder(binary=TAKE_REVIEW, folder=folder, args=[argument])
                run.start()
                harness.tap_key("Escape")
                self.assertEqual(run.wait(), 0)
                self.assertEqual(int(summary(run).group(1)), 5)

ASK_BOX = (120, 176, 520, 288)  # the question before quitting with unsaved edits, outlined in white
RECOVERY_FILE = harness.NOTE_FILE + ".recovery"


def asking(shot):
    x0, y0, x1, y1 = ASK_BOX
    return all(shot.pixel(x, y0) == harness.WHITE for x in range(x0, x1, 20))


def keys(*names, pause=0.2):
    """Keys one after another, each seen in a frame of its own."""
    for name in names:
        harness.tap_key(name)
        time.sleep(pause)


def paused_at_the_start(run):
    keys("space", "Home")
    run.wait_for_screen(lambda s: s.count(harness.CYAN, harness.FRAME_READOUT_BOX) > 0 and
                        s.pixel(LANES_LEFT - 6, JUDGEMENT_Y) == harness.WHITE, "the cursor at the judgement line")


class Editing(harness.RecorderTest):
    """Keys and clicks on the take, and the note file they leave. Paused at the start, lane 2's note
    of EDIT_TAKE (frame 30, 500 ms) is drawn at (220, 200)."""

    EDIT_TAKE = "30,2,\r\n60,3,\r\n90,4,\r\n"

    def start_editing(self, take=None):
        run = harness.Recorder(binary=TAKE_REVIEW, folder=review_folder([], take=take or self.EDIT_TAKE))
        run.start()
        paused_at_the_start(run)
        return run

    def wait_for_file(self, run, name, condition, what, timeout=5):
        deadline = time.monotonic() + timeout
        data = None
        while time.monotonic() < deadline:
            if os.path.exists(run.path(name)):
                with open(run.path(name), "rb") as f:
                    data = f.read()
                if condition(data):
                    return
            time.sleep(0.01)
        self.fail("%s never showed in %s: %r" % (what, name, data))

    def test_a_session_of_keys_and_clicks_and_the_note_file_it_saves(self):
        run = self.start_editing()
        keys("1")                                   # 0,1 at the cursor
        harness.click(run.wid, 220, 200)            # lane 2's note selected
        time.sleep(0.15)
        keys("Delete")                              # and taken away
        keys("ctrl+a", "ctrl+c", "Right", "ctrl+v")  # all three copied to frame 300
        keys("ctrl+shift+Up", "ctrl+shift+Up")      # the pasted notes 2 frames later
        keys("ctrl+Right")                          # and a lane to the right
        keys("ctrl+z", "ctrl+y")                    # the lane move undone and redone
        keys("ctrl+s")
        expected = b"0,1,\r\n60,3,\r\n90,4,\r\n302,2,\r\n362,4,\r\n392,5,\r\n"
        self.wait_for_file(run, harness.NOTE_FILE, lambda b: b == expected, "the saved take")
        keys("Escape")                              # saved: nothing to ask
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.notes(), expected)
        with open(run.path("Normal_Easy.tapped-1.csv"), "rb") as f:
            self.assertEqual(f.read(), self.EDIT_TAKE.encode())
        self.assertFalse(os.path.exists(run.path(RECOVERY_FILE)))

    def test_killed_in_the_middle_a_restart_brings_the_edits_back(self):
        run = self.start_editing()
        keys("1", pause=0)
        self.wait_for_file(run, RECOVERY_FILE, lambda b: b"\r\n0,1,\r\n" in b, "the first edit")
        keys("shift+Up", "shift+Up", "5")           # 2,5 as well
        self.wait_for_file(run, RECOVERY_FILE, lambda b: b"\r\n2,5,\r\n" in b, "the second edit")
        run.proc.kill()
        run.proc.wait()
        self.assertEqual(run.notes(), self.EDIT_TAKE.encode(), "the take itself is untouched")

        again = harness.Recorder(binary=TAKE_REVIEW, folder=run.folder)
        again.start()
        again.wait_for_screen(lambda s: len(s.log_rows()) >= 1, "the recovery told in the log")
        keys("ctrl+s")
        expected = b"0,1,\r\n2,5,\r\n" + self.EDIT_TAKE.encode()
        self.wait_for_file(again, harness.NOTE_FILE, lambda b: b == expected, "the recovered take saved")
        keys("Escape")
        self.assertEqual(again.wait(), 0)
        self.assertFalse(os.path.exists(again.path(RECOVERY_FILE)))

    def test_a_chord_let_go_between_two_frames_reads_as_the_chord(self):
        # Shift is seen held in one frame; Up goes down and up and Shift up before the next. That
        # frame must still read Shift+Up (a frame on), not Up (a division on).
        run = self.start_editing()
        harness.xdotool("keydown", "shift")
        time.sleep(0.1)
        harness.xdotool("keydown", "--delay", "0", "Up", "keyup", "--delay", "0", "Up", "keyup", "--delay", "0", "shift")
        time.sleep(0.2)
        keys("1", "ctrl+s")
        expected = b"1,1,\r\n" + self.EDIT_TAKE.encode()
        self.wait_for_file(run, harness.NOTE_FILE, lambda b: b == expected, "the note a frame on")
        keys("Escape")
        self.assertEqual(run.wait(), 0)

    def test_escape_or_the_close_button_with_unsaved_edits_asks(self):
        run = self.start_editing()
        keys("1")
        keys("Escape")
        run.wait_for_screen(asking, "the question")
        keys("Escape")                              # back to the editor
        run.wait_for_screen(lambda s: not asking(s), "the question gone")
        harness.close_window(run.wid)
        run.wait_for_screen(asking, "the question after the close button")
        time.sleep(0.3)
        self.assertTrue(run.running(), "the close button asks instead of quitting")
        keys("d")                                   # discard and quit
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.notes(), self.EDIT_TAKE.encode())
        self.assertFalse(os.path.exists(run.path(RECOVERY_FILE)))
        self.assertFalse(os.path.exists(run.path("Normal_Easy.tapped-1.csv")))

def waveform_peaks(shot, bottom, wide=30):
    """The y of the lowest row (the earliest time) of each run of rows where the waveform reaches at
    least `wide` pixels across the lanes (the hum under the clicks reaches about 10)."""
    def reach(y):
        return sum(1 for x in range(LANES_LEFT + 1, LANES_LEFT + 8 * LANE_WIDTH) if shot.pixel(x, y) in BAND_COLORS)
    loud = [reach(y) >= wide for y in range(bottom)]
    return [y for y in range(bottom) if loud[y] and (y + 1 == bottom or not loud[y + 1])]


def overview_cursor(shot, top, bottom, left, right):
    """The x of the overview's cursor: the column white from the strip's top to its bottom."""
    found = [x for x in range(left, right) if all(shot.pixel(x, y) == OVERVIEW_CURSOR for y in range(top, bottom))]
    assert len(found) == 1, "overview cursor columns: %s" % found
    return found[0]


class SeeingTheMusic(harness.RecorderTest):
    """The waveform on the lanes' time axis at two scales and after a resize, and the overview."""

    # Uneven gaps, so the notes drawn tell the position; their hit sounds are not in the waveform.
    FRAMES = list(itertools.accumulate([20, 45, 20, 50, 35, 25, 40] * 6))

    def paused_run(self, size, seconds=8.0):
        frames = [f for f in self.FRAMES if f < seconds * 60]
        run = harness.Recorder(binary=TAKE_REVIEW, folder=review_folder(frames, seconds=seconds),
                               env={"TAKE_REVIEW_WINDOW": size})
        run.start()
        harness.tap_key("space")
        return run

    def assert_peaks_on_the_clicks(self, run, height, pixels_per_ms, what):
        judgement_y, bottom = height - 80, height - 40
        shot = run.wait_for_screen(lambda s: s.height == height and waveform_peaks(s, bottom),
                                   "the waveform in a window %d tall" % height)
        time.sleep(0.3)  # the pause and any zoom are in
        shot = harness.screenshot(run.wid)
        now = position_from_screen(shot, [f for f in self.FRAMES if f < 480], judgement_y, bottom, pixels_per_ms)
        peaks = waveform_peaks(shot, bottom)
        clicks = [judgement_y - (ms - now) * pixels_per_ms for ms in range(0, 8000, CLICK_MS)]
        print("%s: at %.1f ms, click rows %s, waveform peaks %s" % (what, now, [round(c) for c in clicks], peaks))
        # A click just past an edge may show part of its sound inside: only those well inside count.
        inside = [c for c in clicks if 10 < c < bottom - 10]
        self.assertTrue(inside, what)
        for click in inside:
            self.assertTrue(any(abs(peak - click) <= 2 for peak in peaks), "%s: no peak at the click's row %.1f"
                            % (what, click))
        for peak in (p for p in peaks if 14 < p < bottom - 14):
            self.assertTrue(any(abs(peak - click) <= 2 for click in clicks), "%s: a peak at %d, no click there"
                            % (what, peak))

    @harness.linux_only("the window's size is Wine's to frame")
    def test_the_waveforms_peaks_sit_on_the_clicks_zoomed_and_resized(self):
        run = self.paused_run("800x600")
        self.assert_peaks_on_the_clicks(run, 600, 0.4, "800 x 600 at 0.4 px/ms")
        for _ in range(2):  # two steps closer: twice the scale
            harness.tap_key("KP_Add")
            time.sleep(0.1)
        self.assert_peaks_on_the_clicks(run, 600, 0.8, "zoomed in")
        for _ in range(6):  # the wheel, six steps further: an eighth of that
            harness.xdotool("mousemove", "--window", run.wid, "300", "200", "click", "5")
            time.sleep(0.05)
        self.assert_peaks_on_the_clicks(run, 600, 0.1, "zoomed out with the wheel")
        harness.xdotool("windowmove", run.wid, "0", "0")
        harness.xdotool("windowsize", run.wid, "1000", "740")
        self.assert_peaks_on_the_clicks(run, 740, 0.1, "resized to 1000 x 740")
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0)

    @harness.linux_only("the window's size is Wine's to frame")
    def test_the_overviews_cursor_follows_a_seek_and_a_click_there_moves_the_music(self):
        run = self.paused_run("800x600", seconds=20.0)
        top, bottom, left, right = 600 - 34, 600 - 6, LANES_LEFT, 800 - 104
        song_ms = 20000.0
        time.sleep(0.3)
        shot = harness.screenshot(run.wid)
        now = position_from_screen(shot, self.FRAMES, 520, 560, 0.4)
        start_x = overview_cursor(shot, top, bottom, left, right)
        self.assertLessEqual(abs(start_x - (left + now / song_ms * (right - left - 1))), 1)
        harness.tap_key("Right")  # 5 s on
        shot = run.wait_for_screen(lambda s: overview_cursor(s, top, bottom, left, right) != start_x, "the cursor moved")
        moved = position_from_screen(shot, self.FRAMES, 520, 560, 0.4)
        self.assertAlmostEqual(moved - now, 5000, delta=3)
        x = overview_cursor(shot, top, bottom, left, right)
        self.assertLessEqual(abs(x - (left + moved / song_ms * (right - left - 1))), 1)
        # A click three quarters along: the music moves there, paused as it was.
        click_x = left + 3 * (right - left - 1) // 4
        harness.xdotool("mousemove", "--window", run.wid, str(click_x), str(top + 10), "click", "1")
        shot = run.wait_for_screen(lambda s: overview_cursor(s, top, bottom, left, right) == click_x, "the cursor clicked to")
        clicked = position_from_screen(shot, self.FRAMES, 520, 560, 0.4)
        print("overview: %.1f ms at x %d, %.1f ms at x %d, clicked to %.1f ms at x %d"
              % (now, start_x, moved, x, clicked, click_x))
        self.assertAlmostEqual(clicked, song_ms * (click_x - left) / (right - left - 1), delta=song_ms / (right - left))
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0)

    @harness.linux_only("the window's size is Wine's to frame")
    def test_it_opens_as_large_as_fits_the_screen_and_can_be_resized(self):
        run = harness.Recorder(binary=TAKE_REVIEW, folder=review_folder(self.FRAMES),
                               env={"TAKE_REVIEW_WINDOW": None})
        run.start()
        geometry = harness.xdotool("getwindowgeometry", "--shell", run.wid)
        size = dict(line.split("=") for line in geometry.split())
        self.assertEqual((int(size["WIDTH"]), int(size["HEIGHT"])), (1024 * 9 // 10, 768 * 9 // 10))
        harness.xdotool("windowmove", run.wid, "0", "0")
        harness.xdotool("windowsize", run.wid, "700", "520")
        # The lanes reach the new bottom less the overview's room: the judgement line 80 px above it.
        run.wait_for_screen(lambda s: s.height == 520 and s.pixel(LANES_LEFT + 100, 440) == (255, 255, 0),
                            "the judgement line of a window 520 tall", timeout=5)
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0)


if __name__ == "__main__":
    if not TAKE_REVIEW:
        print("TAKE_REVIEW is not set: the program under test is unknown", file=sys.stderr)
        sys.exit(2)
    harness.main()
