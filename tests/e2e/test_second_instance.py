"""One recorder at a time: a second start (any of the three programs) exits with 255 and touches nothing."""
import fcntl
import os
import shutil
import signal
import subprocess
import time

import harness
from harness import NOTE_FILE, BACKUP_FILE, Recorder, tap_key

EARLIER_TAKE = b"64,5,\r\n"
TAKE_REVIEW = os.environ.get("TAKE_REVIEW", "")
AS_NOBODY = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--")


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

    def test_without_a_runtime_folder_the_lock_is_this_users_alone(self):
        env = {"XDG_RUNTIME_DIR": None}
        if os.geteuid() == 0:
            self.lock_out_in_tmp_as_another_user()
        first = Recorder(folder=harness.music_folder(), env=env)
        try:
            first.window(timeout=30)
        except AssertionError:
            if first.proc.returncode == harness.STATUS_FAILED_START and os.geteuid() != 0:
                self.skipTest("another recorder of this user holds the lock")
            raise
        first.focus()
        self.assert_refused(harness.MUSIC_RECORDER, None, env)
        tap_key("Escape")
        self.assertEqual(first.wait(), 0)

    def lock_out_in_tmp_as_another_user(self):
        """What another local user can make in /tmp before we start: the names this user's lock would
        take there, a file held locked and a folder; neither may keep the recorder from starting."""
        uid = str(os.getuid())
        names = ["/tmp/D123987X-%s.lock" % uid, "/tmp/D123987X-%s" % uid]
        for lock in (names[0], os.path.join(names[1], "D123987X.lock")):
            if held_by_another(lock):
                self.skipTest("another recorder of this user holds %s" % lock)
        shutil.rmtree(names[1], ignore_errors=True)  # left by an earlier run, or an older build's lock file
        if os.path.lexists(names[0]):
            os.remove(names[0])
        # flock holds the lock while its sleep runs: both go with the process group.
        holder = subprocess.Popen(AS_NOBODY + ("sh", "-c", 'mkdir -m 0777 "$1" && exec flock "$0" sleep 600',
                                               names[0], names[1]),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: [os.killpg(holder.pid, signal.SIGKILL), holder.wait(), os.rmdir(names[1]),
                                 os.remove(names[0])])
        deadline = time.monotonic() + 10
        while not (os.path.isdir(names[1]) and held_by_another(names[0])):
            self.assertLess(time.monotonic(), deadline, "nobody could not lock %s" % names[0])
            time.sleep(0.05)


def held_by_another(path):
    try:
        with open(path, "rb") as f:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return False
    except OSError:
        return os.path.exists(path)


if __name__ == "__main__":
    harness.main()
