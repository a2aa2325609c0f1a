"""One recorder at a time: a second start (any of the three programs) exits with 255 and touches nothing."""
import os

import harness
from harness import NOTE_FILE, BACKUP_FILE, Recorder, tap_key

EARLIER_TAKE = b"64,5,\r\n"
TAKE_REVIEW = os.environ.get("TAKE_REVIEW", "")


class SecondInstance(harness.RecorderTest):
    def assert_refused(self, binary, runtime_dir, env=None):
        folder = harness.music_folder()
        with open(os.path.join(folder, NOTE_FILE), "wb") as f:
            f.write(EARLIER_TAKE)
        second = Recorder(binary=binary, folder=folder, runtime_dir=runtime_dir, env=env)
        self.assertEqual(second.wait(timeout=10), harness.STATUS_FAILED_START, second.stderr())
        self.assertEqual(len(second.stderr().splitlines()), 1, second.stderr())
        self.assertEqual(second.notes(), EARLIER_TAKE)
        self.assertFalse(os.path.exists(second.path(BACKUP_FILE)))
        self.assertEqual(len(harness.visible_windows()), 1, "the second recorder left a window")

    def test_second_start_is_refused_until_the_first_is_gone(self):
        runtime_dir = harness.private_runtime_dir()
        first = Recorder(runtime_dir=runtime_dir, folder=harness.music_folder())
        first.start()
        seconds = [harness.MUSIC_RECORDER] + [b for b in (harness.MOVIE_RECORDER, TAKE_REVIEW) if b]
        for binary in seconds:
            with self.subTest(os.path.basename(binary)):
                self.assert_refused(binary, runtime_dir)
        self.assertTrue(first.running())

        first.proc.kill()  # no chance to clean up: the lock must not outlive the process
        first.wait()
        after = Recorder(runtime_dir=runtime_dir, folder=harness.music_folder())
        after.start()
        tap_key("Escape")
        self.assertEqual(after.wait(), 0)

    def test_without_a_runtime_folder_the_lock_is_per_user_in_tmp(self):
        env = {"XDG_RUNTIME_DIR": None}
        first = Recorder(folder=harness.music_folder(), env=env)
        try:
            first.window(timeout=30)
        except AssertionError:
            if first.proc.returncode == harness.STATUS_FAILED_START:
                self.skipTest("another recorder of this user holds the lock in /tmp")
            raise
        first.focus()
        self.assert_refused(harness.MUSIC_RECORDER, None, env)
        tap_key("Escape")
        self.assertEqual(first.wait(), 0)


if __name__ == "__main__":
    harness.main()
