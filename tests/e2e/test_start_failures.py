"""Runs that cannot go ahead: a message and a wait for an answer, or a quick exit with status 255."""
import os
import shutil
import stat
import subprocess
import time

import harness
from harness import NOTE_FILE, BACKUP_FILE, Recorder, tap_key

NO_MUSIC = "音楽ファイルが開けません"
WRITE_ERROR = "書き込みエラー"
EARLIER_TAKE = b"30,2,\r\n"
AS_NOBODY = ("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--")


def write(path, content):
    with open(path, "wb") as f:
        f.write(content)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class StartFailures(harness.RecorderTest):
    def wait_for_message(self, run, message):
        """The message alone at the top left, no frame loop, and the program waiting."""
        run.window()
        run.focus()
        shot = run.wait_for_screen(lambda s: len(s.log_rows()) == 1, "the message")
        self.assert_log_matches(shot, [message])
        self.assertFalse(shot.has_readouts(), "the frame loop ran after a failed start")
        time.sleep(0.5)
        self.assertTrue(run.running(), "the program did not wait for an answer")
        return shot

    def test_no_playable_music_shows_a_message_until_answered(self):
        def answer_with_a_key(run):
            for _ in range(2):  # lock keys are not an answer; twice leaves Caps Lock as it was
                tap_key("Caps_Lock")
                time.sleep(0.2)
            self.assertTrue(run.running(), "Caps Lock answered the message")
            tap_key("a")

        cases = [
            # (music files in the folder, how the message is answered)
            ("no music file", {}, answer_with_a_key),
            ("undecodable music", {"音楽.ogg": b"OggS" + bytes(range(256)) * 8, "音楽.wav": b"RIFF\x00"},
             lambda run: harness.click(run.wid, 320, 240)),
            ("empty music file", {"音楽.mp3": b""}, lambda run: harness.close_window(run.wid)),
        ]
        for name, files, answer in cases:
            with self.subTest(name):
                folder = harness.new_folder()
                for file_name, content in files.items():
                    write(os.path.join(folder, file_name), content)
                run = Recorder(folder=folder)
                self.wait_for_message(run, NO_MUSIC)
                answer(run)
                self.assertEqual(run.wait(), 0, run.stderr())
                self.assertEqual(run.notes(), b"")

    @harness.linux_only("runs as nobody, whom Wine refuses root's prefix; test_windows.py has the Windows case")
    def test_note_file_that_cannot_be_written_shows_a_message(self):
        user_command = ()
        runtime_dir = harness.private_runtime_dir()
        binary = harness.MUSIC_RECORDER
        if os.geteuid() == 0:
            # Root writes into read-only folders, so the program runs as nobody: from a copy in a
            # folder it can reach when the checkout is under one closed to other users (a clone in /root).
            if subprocess.run(AS_NOBODY + ("test", "-x", binary)).returncode != 0:
                reachable = harness.new_folder()
                os.chmod(reachable, 0o755)
                binary = shutil.copy(binary, reachable)
            if subprocess.run(AS_NOBODY + ("test", "-x", binary)).returncode != 0:
                self.fail("nobody cannot run %s" % binary)
            shutil.chown(runtime_dir, "nobody", "nogroup")
            user_command = AS_NOBODY
        cases = [("no previous take", None), ("a previous take", EARLIER_TAKE)]
        for name, earlier in cases:
            with self.subTest(name):
                folder = harness.music_folder()
                if earlier is not None:
                    write(os.path.join(folder, NOTE_FILE), earlier)
                os.chmod(folder, 0o555)
                run = Recorder(binary=binary, folder=folder, runtime_dir=runtime_dir, user_command=user_command,
                               env={"HOME": runtime_dir})
                self.wait_for_message(run, WRITE_ERROR)
                tap_key("space")
                self.assertEqual(run.wait(), 0, run.stderr())
                self.assertFalse(os.path.exists(run.path(BACKUP_FILE)))
                if earlier is None:
                    self.assertFalse(os.path.exists(run.path(NOTE_FILE)))
                else:
                    self.assertEqual(run.notes(), earlier)

    def test_no_display_exits_255_with_one_line(self):
        folder = harness.music_folder()
        write(os.path.join(folder, NOTE_FILE), EARLIER_TAKE)
        run = Recorder(folder=folder, env={"DISPLAY": harness.unused_display()})
        self.assertEqual(run.wait(), harness.STATUS_FAILED_START)
        self.assertEqual(len(run.stderr().splitlines()), 1, run.stderr())
        self.assertEqual(run.notes(), EARLIER_TAKE, "the earlier take was touched")
        self.assertFalse(os.path.exists(run.path(BACKUP_FILE)))

    def test_no_audio_device_plays_silently(self):
        missing_server = "unix:" + os.path.join(harness.new_folder(), "no-such-socket")
        run = Recorder(folder=harness.music_folder(),
                       env={"SDL_AUDIODRIVER": "wasapi" if harness.ON_WINDOWS else "pulseaudio",
                            "PULSE_SERVER": missing_server})
        run.start()
        harness.hold_key("space")
        run.wait_for_screen(lambda s: len(s.log_rows()) == 1, "one echo")
        tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        self.assert_records(run.notes(), 1)
        self.assertEqual(len(run.stderr().splitlines()), 1, run.stderr())


    def test_note_file_that_is_not_a_regular_file_shows_a_message_and_is_left_alone(self):
        # A FIFO must not hold the start until a reader comes; neither thing becomes the backup.
        cases = [("directory", os.mkdir, os.path.isdir), ("FIFO", os.mkfifo, lambda p: stat.S_ISFIFO(os.stat(p).st_mode))]
        for name, make, still_there in cases:
            with self.subTest(name):
                folder = harness.music_folder()
                make(os.path.join(folder, NOTE_FILE))
                run = Recorder(folder=folder)
                self.wait_for_message(run, WRITE_ERROR)
                tap_key("space")
                self.assertEqual(run.wait(), 0, run.stderr())
                self.assertTrue(still_there(run.path(NOTE_FILE)), "the %s was changed" % name)
                self.assertFalse(os.path.lexists(run.path(BACKUP_FILE)))

if __name__ == "__main__":
    harness.main()
