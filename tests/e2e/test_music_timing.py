"""The music through real sound servers (PulseAudio; PipeWire's pulse server at its default quantum and
at 1024; PipeWire's own API, as a PipeWire desktop picks it, at 256 and 1024; under Wine, the Windows
build's WASAPI output through Wine's PulseAudio driver): it is heard, the frame clock agrees with what
the recording heard, a drift correction moves the music without stalling the frames, and a stop or a
play is heard at once, not after the output's buffer.

Every run records the null sink's monitor on the wall clock. The music is a click track, so the
position heard at any moment is read off the recording; the program's clock at a press is the time
its loop iteration stands for.
"""
import os
import statistics
import time
import unittest

import harness

PRESSES = 6
# The clock at a press carries half a frame of input delay (about 8 ms), the input's own jitter on a
# busy machine (tens of ms at single presses) and the null sink's block (the monitor receives a block
# when the sink renders it). The median of the presses stays inside these; a clock that leaves out what
# the server holds (SDL audio through PipeWire at quantum 1024) is 50 ms ahead and fails them.
MEDIAN_AHEAD_LIMIT_MS = (-25, 35)
EVERY_PRESS_LIMIT_MS = 100
# At the moment the program read a press there is no input delay: the iteration that reads it stands
# for that moment, so the clock is the music heard within the server's report and the null sink's
# block (PulseAudio's monitor leads the sink's clock by about 7 ms). A loop whose reads fall at a phase
# of their own is up to a frame (17 ms) ahead, differing from run to run, and fails it.
READ_AHEAD_LIMIT_MS = (-12, 6)
STALL_LIMIT_FRAMES = 12  # 200 ms: a correction that waited for the device (seconds) is far beyond
# A stop or a play of the music is heard within the server's own delay (up to two graph cycles on
# PipeWire, whose default cycle here is at most 1024 frames) and a few ms for the write to arrive. A stop
# heard only once the output's 100 ms buffer has played out comes 50 to 110 ms late and fails it.
STOP_CYCLES = 5
PROBE = os.environ.get("STOP_PROBE", "")


class MusicTiming:
    """The checks, run against the server that setUpClass starts."""

    output = "pulse"  # the output the recorder should pick on this server
    native = False  # PipeWire only: both sockets found and no driver asked for, as on a desktop
    desktop = False  # no driver asked for: the recorder picks its output as on a desktop


    def test_heard_on_the_frame_clock_and_moved_without_a_stall(self):
        folder = harness.new_folder()
        harness.make_click_track(os.path.join(folder, "音楽.wav"), 40)
        capture = self.server.start_stamped_capture()
        env = dict(self.server.client_env(**({"native": True} if self.native else {})), RECORDER_TRACE="1")
        if self.desktop:
            env["SDL_AUDIODRIVER"] = ""
        run = harness.Recorder(folder=folder, env=env)
        run.start()
        time.sleep(1.0)
        presses = []
        for _ in range(PRESSES):
            presses.append(harness.timed_press())
            time.sleep(0.3)
        # The loop stands still while the window is inactive and the music plays on: the first check
        # after the window is back moves the music back onto the frame clock.
        harness.focus_nowhere()
        time.sleep(1.0)
        run.focus()
        if harness.ON_WINDOWS:  # Wine activates its unmanaged window on a click, not on an X focus change
            harness.click(run.wid, 320, 240)
        around_correction = [harness.timed_press()]
        time.sleep(1.5)
        around_correction.append(harness.timed_press())
        run.wait_for_screen(lambda s: len(s.log_rows()) == PRESSES + 2, "every press in the log")
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        samples, clock = capture.finish()
        stderr = run.stderr()
        trace = "\n".join(l for l in stderr.splitlines() if l.startswith(("music:", "trace: audio")))

        self.assertIn("trace: audio output %s," % self.output, stderr,
                      "the music did not go through the server's own API\n" + trace)
        onsets = harness.click_onsets(samples, clock)
        self.assertGreaterEqual(len(onsets), 16, "the music was hardly heard")

        found = self.assert_records(run.notes(), PRESSES + 2)
        ahead = harness.clock_ahead_ms(presses, found[:PRESSES], onsets)
        # A press may fall where a dropout hid the clicks around it; the others are enough.
        self.assertGreaterEqual(len(ahead), PRESSES - 1, "the music was not heard at the presses\n" + trace)
        low, high = MEDIAN_AHEAD_LIMIT_MS
        self.assertTrue(low <= statistics.median(ahead) <= high,
                        "the frame clock is %.1f ms ahead of the music heard (per press: %s)\n%s"
                        % (statistics.median(ahead), ["%.1f" % a for a in ahead], trace))
        self.assertLess(max(abs(a) for a in ahead), EVERY_PRESS_LIMIT_MS, "per press: %s\n%s" % (ahead, trace))
        reads = harness.space_reads(stderr)
        self.assertEqual(len(reads), len(found), "a press was recorded without its read in the trace")
        at_read = harness.clock_ahead_ms(reads[:PRESSES], found[:PRESSES], onsets)
        low, high = READ_AHEAD_LIMIT_MS
        self.assertTrue(low <= statistics.median(at_read) <= high,
                        "at the moment each press was read, the frame clock was %.1f ms ahead of the music "
                        "heard (per press: %s)\n%s" % (statistics.median(at_read), ["%.1f" % a for a in at_read], trace))

        self.assertIn(": moved", stderr, "the music was never moved back after the pause")
        frames = found[PRESSES + 1][0] - found[PRESSES][0]
        expected = (around_correction[1] - around_correction[0]) * 60
        self.assertGreater(frames, expected - STALL_LIMIT_FRAMES,
                           "the frames stalled around the drift correction: %d frames in %.2f s"
                           % (frames, around_correction[1] - around_correction[0]))


    def test_stop_and_play_are_heard_at_once(self):
        if not PROBE:
            self.skipTest("STOP_PROBE is not set: the stop probe is not built")
        track = os.path.join(harness.new_folder(), "track.wav")
        harness.make_click_track(track, STOP_CYCLES + 5, hum=0.06)
        env = dict(self.server.client_env(**({"native": True} if self.native else {})), RECORDER_TRACE="1")
        if self.desktop:
            env["SDL_AUDIODRIVER"] = ""
        stops, plays, stderr = harness.stop_and_play_delays(self.server, env, track, STOP_CYCLES, PROBE)
        self.assertIn("trace: audio output %s," % self.output, stderr)
        limit = 25 + 2 * (self.quantum or 1024) * 1000 / 48000 if isinstance(self, OnPipeWire) else 25
        for what, delays in (("stop", stops), ("play", plays)):
            with self.subTest(what):
                self.assertGreaterEqual(len(delays), STOP_CYCLES - 1, "the %ss were not heard: %s" % (what, delays))
                self.assertLess(statistics.median(delays), limit,
                                "a %s was heard this late (ms): %s" % (what, ["%.1f" % d for d in delays]))


class OnPulseAudio(MusicTiming, harness.RecorderTest):
    """As on a PulseAudio desktop: no driver asked for, so the recorder looks for PipeWire first and,
    finding none, plays through libpulse."""
    desktop = True

    @classmethod
    def setUpClass(cls):
        if harness.ON_WINDOWS:
            raise unittest.SkipTest("a Linux output")
        if not harness.shutil.which("pulseaudio") or not harness.shutil.which("parec"):
            raise unittest.SkipTest("pulseaudio is not installed")
        cls.server = harness.PulseServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()


class OnPipeWire(MusicTiming, harness.RecorderTest):
    """The pulse server at the graph's own quantum: it follows the latency the streams ask for, and the
    pulse server turns the recorder's 100 ms buffer into a request that puts the graph at up to 1024
    frames. It counts the cycle it queues for the graph as played and reports neither that cycle nor
    its length: the recorder learns it, at any quantum."""
    quantum = None

    @classmethod
    def setUpClass(cls):
        if harness.ON_WINDOWS:
            raise unittest.SkipTest("a Linux output")
        if not harness.PipeWireServer.available():
            raise unittest.SkipTest("pipewire, wireplumber or pipewire-pulse is not installed")
        cls.server = harness.PipeWireServer(quantum=cls.quantum)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()


class OnPipeWireQuantum1024(OnPipeWire):
    quantum = 1024


class OnPipeWireNativeQuantum256(OnPipeWire):
    """As on a PipeWire desktop (the graph and its pulse server both found, no driver asked for): the
    recorder picks the graph's own API, whose time report counts the graph's quantum."""
    quantum = 256
    native = True
    output = "pipewire"


class OnPipeWireNativeQuantum1024(OnPipeWireNativeQuantum256):
    quantum = 1024


class OnWine(MusicTiming, harness.RecorderTest):
    """The Windows build as on a Windows desktop (no driver asked for): WASAPI's own output, its clock
    the stream's position, through Wine's PulseAudio driver to a PulseAudio server."""
    desktop = True
    output = "wasapi"

    @classmethod
    def setUpClass(cls):
        if not harness.ON_WINDOWS:
            raise unittest.SkipTest("the Windows build under Wine")
        # Open: Wine's stream position runs ahead of what PulseAudio plays by however long PulseAudio
        # took to start the stream, 100-300 ms and different every run (bench/README.md, Windows
        # section): 2 of 5 runs pass, the others are 119, 140 and 264 ms ahead (2026-12-17).
        # WINE_TIMING=1 runs it anyway, to try another Wine.
        if not os.environ.get("WINE_TIMING"):
            raise unittest.SkipTest("under Wine the stream position runs ahead of the sound by PulseAudio's start")
        if not harness.shutil.which("pulseaudio") or not harness.shutil.which("parec"):
            raise unittest.SkipTest("pulseaudio is not installed")
        cls.server = harness.PulseServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()


if __name__ == "__main__":
    harness.main()
