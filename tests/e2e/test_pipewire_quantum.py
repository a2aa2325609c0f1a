"""PipeWire's own API at a forced quantum of 8192 (about 170 ms a cycle at 48 kHz, as a power-saving
desktop or a heavily loaded one runs): the graph takes a whole cycle at once, so the output must keep
more than that ahead; with less, every cycle runs dry and the music comes out in pieces."""
import os
import re
import time
import unittest

import harness


class LargeQuantum(harness.RecorderTest):
    def setUp(self):
        if not harness.PipeWireServer.available():
            self.skipTest("pipewire, wireplumber or pipewire-pulse is not installed")
        self.server = harness.PipeWireServer(quantum=8192)

    def tearDown(self):
        super().tearDown()
        self.server.stop()

    def test_the_music_plays_without_running_dry(self):
        folder = harness.new_folder()
        harness.make_click_track(os.path.join(folder, "音楽.wav"), 20, hum=0.06)
        capture = self.server.start_stamped_capture()
        run = harness.Recorder(folder=folder, env=dict(self.server.client_env(native=True), RECORDER_TRACE="1"))
        run.start()
        time.sleep(5.0)
        harness.tap_key("Escape")
        self.assertEqual(run.wait(), 0, run.stderr())
        samples, _ = capture.finish()
        stderr = run.stderr()
        self.assertIn("trace: audio output pipewire,", stderr)
        underruns = int(re.search(r"trace: audio output pipewire, underruns (\d+)", stderr).group(1))
        # The first cycle comes before the output has seen how large a cycle is.
        self.assertLessEqual(underruns, 1, "the graph found the ring short %d times\n%s" % (underruns, stderr))
        loud = [i for i, v in enumerate(samples) if abs(v) >= 1000]
        self.assertTrue(loud, "the music was not heard")
        heard = samples[loud[0]:loud[-1]]
        # A ring short of a cycle leaves a gap in every cycle (about 30 in these 5 s); a busy machine's
        # graph skips a cycle of its own now and then.
        gaps = harness.silent_gaps(heard, longest_ok=0.02)
        self.assertLess(len(gaps), 5, "the music came out in pieces: %d gaps over 20 ms" % len(gaps))


if __name__ == "__main__":
    harness.main()
