"""Every way a run ends leaves every echoed record on disk; the orderly ones exit with status 0."""
import signal

import harness
from harness import Recorder, press_space, tap_key


class Quit(harness.RecorderTest):
    def test_escape_alone_leaves_an_empty_note_file(self):
        run = Recorder(folder=harness.music_folder())
        run.start()
        tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        self.assertEqual(run.notes(), b"")

    def test_orderly_ends_mid_run_keep_every_record(self):
        ends = {
            "window closed": lambda run: harness.close_window(run.wid),
            "SIGTERM": lambda run: run.proc.send_signal(signal.SIGTERM),
            "SIGINT": lambda run: run.proc.send_signal(signal.SIGINT),
        }
        if harness.ON_WINDOWS:  # Wine passes no Unix signal to a GUI program as a Windows event
            del ends["SIGTERM"], ends["SIGINT"]
        for name, end in ends.items():
            with self.subTest(name):
                run = Recorder(folder=harness.music_folder())
                run.start()
                shot = press_space(run, 3)
                end(run)
                self.assertEqual(run.wait(), 0, run.stderr())
                self.assert_log_matches(shot, self.assert_records(run.notes(), 3))

    def test_sigkill_loses_no_echoed_record(self):
        run = Recorder(folder=harness.music_folder())
        run.start()
        shot = press_space(run, 5)
        run.proc.kill()
        self.assertEqual(run.wait(), -signal.SIGKILL)
        self.assert_log_matches(shot, self.assert_records(run.notes(), 5))


if __name__ == "__main__":
    harness.main()
