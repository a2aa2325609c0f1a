"""The music survives its sound server: the server dies mid-take and is started again. Every press is
recorded, the drift check finds nothing to correct while the server is away, the music is heard again
after its return, on the frame clock, and the run ends as usual. The movie recorder's picture keeps
moving while its sound server is away.

Each server is a class over the same checks (LossChecks): the server it starts and the client_env it
plays through. harness.take_through_server_loss runs the take; bench/server_loss_bench.py reports its
figures.
"""
import os
import shutil
import statistics
import subprocess
import time
import unittest

import harness

# The program's clock at the presses after the return against the music heard then, known up to whole
# clicks (250 ms), with the limits of the timing tests (test_music_timing.py): the input's delay and
# jitter. Music that came back with the stream's start-up not made up is that much behind (tens of ms)
# until the drift check moves it.
MEDIAN_AHEAD_LIMIT_MS = (-25, 35)
EVERY_PRESS_LIMIT_MS = 100
MOVIE_ROWS = (160, 440)  # the movie's rows looked at: under eight log rows, over the readouts


class LossChecks:
    """The checks, run against the server that setUp starts (self.server)."""

    output = "pipewire"
    client = {"native": True}

    def test_the_take_goes_on_while_the_server_is_away_and_the_music_comes_back(self):
        take = harness.take_through_server_loss(self.server, self.server.client_env(**self.client))
        trace = "\n".join(l for l in take.stderr.splitlines() if l.startswith(("music:", "recorder:", "trace: audio")))
        self.assertEqual(take.status, 0, take.stderr)
        self.assertIn("trace: audio output %s," % self.output, take.stderr, trace)
        found = self.assert_records(take.run.notes(), len(take.presses))
        self.assertEqual(take.corrections_away, 0, "the drift check moved the music while nothing was heard\n" + trace)
        self.assertIsNotNone(take.heard_again_at, "the music was not heard again after the server's return\n" + trace)
        after = take.presses_in("after")
        ahead = harness.clock_ahead_of_clicks_ms(after, found[-len(after):], take.onsets_after)
        self.assertEqual(len(ahead), len(after), "the music was not heard at the presses after the return\n" + trace)
        low, high = MEDIAN_AHEAD_LIMIT_MS
        self.assertTrue(low <= statistics.median(ahead) <= high,
                        "after the return the frame clock was %.1f ms ahead of the music heard (per press: %s)\n%s"
                        % (statistics.median(ahead), ["%.1f" % a for a in ahead], trace))
        self.assertLess(max(abs(a) for a in ahead), EVERY_PRESS_LIMIT_MS,
                        "after the return the frame clock was this far ahead of the music heard (ms): %s\n%s"
                        % (["%.1f" % a for a in ahead], trace))

    def test_a_run_that_ends_while_the_server_is_away_exits_as_usual(self):
        run = harness.Recorder(folder=harness.music_folder(),
                               env=dict(self.server.client_env(**self.client), RECORDER_TRACE="1"))
        run.start()
        harness.hold_key("space")
        self.server.kill()
        time.sleep(1.5)  # lost, and at least one attempt to connect again made
        harness.hold_key("space")
        time.sleep(0.3)
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0, run.stderr())
        self.assertIn("trace: audio output %s," % self.output, run.stderr())
        self.assert_records(run.notes(), 2)

    @unittest.skipUnless(harness.MOVIE_RECORDER, "movie_recorder is not built")
    def test_the_movie_picture_moves_while_its_sound_server_is_away(self):
        folder = harness.new_folder()
        harness.make_counting_movie(os.path.join(folder, "背景動画.wmv"), seconds=30)
        pictures = []

        def look(run):
            # The movie alone: below the log's rows of echoes, above the readouts, which change anyway.
            for _ in range(6):
                shot = harness.screenshot(run.wid)
                if shot is not None:
                    pictures.append(shot.rgb[MOVIE_ROWS[0] * shot.width * 3:MOVIE_ROWS[1] * shot.width * 3])
                time.sleep(0.25)

        take = harness.take_through_server_loss(self.server, self.server.client_env(**self.client),
                                                binary=harness.MOVIE_RECORDER, folder=folder, after_seconds=5.0,
                                                while_away=look)
        self.assertEqual(take.status, 0, take.stderr)
        self.assert_records(take.run.notes(), len(take.presses))
        self.assertGreaterEqual(len(pictures), 4, "no screenshots while the server was away")
        # A picture that follows a clock stood still shows one; a starved decoder may repeat one now and then.
        self.assertGreaterEqual(len(set(pictures)), len(pictures) // 2,
                                "the picture stood still while the sound server was away\n" + take.stderr)


class OnPipeWireNative(LossChecks, harness.RecorderTest):
    """PipeWire's own API, as a PipeWire desktop picks it: the whole graph (daemon, session manager,
    pulse server) killed and started again. A server of its own for each test, as each kills it."""

    def setUp(self):
        if not harness.PipeWireServer.available():
            self.skipTest("pipewire, wireplumber or pipewire-pulse is not installed")
        self.server = harness.PipeWireServer()

    def tearDown(self):
        super().tearDown()
        self.server.stop()


class OnPulseAudio(LossChecks, harness.RecorderTest):
    """libpulse on PulseAudio: the server killed (as `kill -9` or a crash leaves it) and started again."""

    output = "pulse"
    client = {}

    def setUp(self):
        if not shutil.which("pulseaudio"):
            self.skipTest("pulseaudio is not installed")
        self.server = harness.PulseServer()

    def tearDown(self):
        super().tearDown()
        self.server.stop()


class DuringTheOpen(harness.RecorderTest):
    """libpulse on PulseAudio, the server killed after the stream is ready but before the output's open
    has returned (held in its wait for the server's name by a preloaded libpulse that never asks for
    it): the failure is the server gone, as one a moment later would be."""

    def setUp(self):
        if not shutil.which("pulseaudio"):
            self.skipTest("pulseaudio is not installed")
        if not os.environ.get("SERVER_NAME_WITHHELD"):
            self.skipTest("the build has no libpulse")
        self.server = harness.PulseServer()

    def tearDown(self):
        super().tearDown()
        self.server.stop()

    def stream_shows(self, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            listed = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=self.server.env,
                                    capture_output=True, text=True).stdout
            if listed.strip():
                return True
            time.sleep(0.01)
        return False

    def test_a_server_killed_while_the_output_opens_is_lost_and_comes_back(self):
        folder = harness.new_folder()
        harness.make_click_track(os.path.join(folder, "音楽.wav"), 20, hum=0.06)
        env = dict(self.server.client_env(), RECORDER_TRACE="1", LD_PRELOAD=os.environ["SERVER_NAME_WITHHELD"])
        run = harness.Recorder(folder=folder, env=env)
        self.assertTrue(self.stream_shows(), "no playback stream on the server\n" + run.stderr())
        time.sleep(0.3)  # the stream ready in the client too; its open waits 2 s for the server's name
        self.server.kill()
        run.start()
        time.sleep(1.0)
        self.server.restart()
        capture = self.server.start_stamped_capture()
        time.sleep(3.0)
        samples, _ = capture.finish()
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0, run.stderr())
        self.assertIn("trace: audio output pulse,", run.stderr())
        self.assertIn("the sound server went away", run.stderr())
        self.assertTrue(any(abs(v) >= 1000 for v in samples),
                        "the music was not heard after the server's return\n" + run.stderr())


class OnPipeWirePulse(OnPipeWireNative):
    """libpulse through PipeWire's pulse server, as a sandboxed app or SDL_AUDIODRIVER=pulseaudio plays:
    the whole graph, the pulse server with it, killed and started again."""

    output = "pulse"
    client = {"native": False}


if __name__ == "__main__":
    harness.main()
