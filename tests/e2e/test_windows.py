"""What only the Windows build has, run under Wine: only Windows' own DLLs, the window class shared
by both recorders, a folder in the note file's place, a console's Ctrl+C, and the sound device going
away under WASAPI's own output.

The rest of the end-to-end files run under Wine as they are (scripts/test-windows).
"""
import os
import re
import subprocess
import time
import unittest

import harness
from harness import NOTE_FILE, BACKUP_FILE, Recorder, press_space, tap_key

WRITE_ERROR = "書き込みエラー"
# What a stock Windows 10 / 11 has in System32 (api-ms-win-* are its API sets).
WINDOWS_DLLS = {"advapi32.dll", "bcrypt.dll", "cfgmgr32.dll", "gdi32.dll", "imm32.dll", "kernel32.dll",
                "msvcrt.dll", "ole32.dll", "oleaut32.dll", "setupapi.dll", "shell32.dll", "user32.dll",
                "version.dll", "winmm.dll", "ws2_32.dll", "dinput8.dll", "dxgi.dll", "hid.dll", "secur32.dll",
                "shlwapi.dll", "uxtheme.dll", "dwmapi.dll", "comdlg32.dll", "crypt32.dll", "mfplat.dll", "avrt.dll"}
FIND_WINDOW = os.environ.get("FIND_WINDOW", "")
CONSOLE_RUN = os.environ.get("CONSOLE_RUN", "")


class ConsoleRecorder(Recorder):
    """A recorder started by console_run.exe as from a command prompt: in a console of its own, its stderr
    still ours. A line to console_run sends Ctrl+C ("c") or Ctrl+Break ("b") into that console."""

    def __init__(self, folder):
        super().__init__(binary=CONSOLE_RUN, folder=folder, args=["Z:" + harness.MUSIC_RECORDER.replace("/", "\\")],
                         stdin=subprocess.PIPE)

    def find_windows(self):
        # The recorder is console_run's child, a process of its own, which Wine names by the program.
        children = subprocess.run(["pgrep", "-f", r"^\S*music_recorder\.exe"], capture_output=True,
                                  text=True).stdout.split()
        return [w for pid in children
                for w in harness.xdotool("search", "--onlyvisible", "--pid", pid, "--name", harness.WINDOW_TITLE,
                                         check=False).split()]

    def start(self):
        # The console's window can come up over the recorder's after it was found and take the focus, and
        # the recorder holds while its window is not the active one: the focus is taken back until the
        # readouts show.
        self.window()
        for _ in range(5):
            self.focus()
            try:
                return self.wait_for_screen(lambda shot: shot.has_readouts(), "the cyan readouts", timeout=4)
            except AssertionError:
                pass
        return self.wait_for_screen(lambda shot: shot.has_readouts(), "the cyan readouts")

    def focus(self):
        # With no window manager, the console's window, shown after the recorder's, stays on top of it.
        harness.xdotool("windowraise", self.wid)
        super().focus()
        # The console's own window, shown after the recorder's, can take Wine's keyboard focus; Wine gives
        # it back to an unmanaged window on a click, not on an X focus change.
        harness.click(self.wid, 320, 240)

    def send(self, key):
        self.proc.stdin.write(key.encode() + b"\n")
        self.proc.stdin.flush()


def imported_dlls(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True, check=True).stdout
    return {name.lower() for name in re.findall(rb"DLL Name: (\S+)", dump) for name in [name.decode()]}


@unittest.skipUnless(harness.ON_WINDOWS, "the Windows build only")
class WindowsBuild(harness.RecorderTest):
    def test_each_exe_imports_only_windows_own_dlls(self):
        for exe in (harness.MUSIC_RECORDER, harness.MOVIE_RECORDER, os.environ.get("TAKE_REVIEW", "")):
            with self.subTest(os.path.basename(exe)):
                dlls = imported_dlls(exe)
                self.assertIn("kernel32.dll", dlls)
                extra = {d for d in dlls if d not in WINDOWS_DLLS and not d.startswith("api-ms-win-")}
                self.assertEqual(extra, set(), "DLLs a stock Windows does not have")

    @unittest.skipUnless(FIND_WINDOW, "find_window.exe is not built")
    def test_the_window_class_is_the_shared_instance_name(self):
        run = Recorder(folder=harness.music_folder())
        run.start()
        found = subprocess.run(harness.COMMAND_PREFIX + [FIND_WINDOW, "D123987X", "DxLib"], capture_output=True,
                               timeout=60)
        self.assertEqual(found.returncode, 0, "no window of class D123987X titled DxLib")
        tap_key("Escape")
        self.assertEqual(run.wait(), 0)

    def test_a_folder_named_like_the_note_file_gives_the_write_error(self):
        folder = harness.music_folder()
        os.mkdir(os.path.join(folder, NOTE_FILE))
        run = Recorder(folder=folder)
        run.window()
        run.focus()
        shot = run.wait_for_screen(lambda s: len(s.log_rows()) == 1, "the message")
        self.assert_log_matches(shot, [WRITE_ERROR])
        self.assertFalse(shot.has_readouts())
        tap_key("space")
        self.assertEqual(run.wait(), 0, run.stderr())
        self.assertTrue(os.path.isdir(run.path(NOTE_FILE)), "the folder was replaced")
        self.assertFalse(os.path.exists(run.path(BACKUP_FILE)))

    def test_records_keep_crlf_and_the_backup_replaces_an_older_one(self):
        # Windows' own rename refuses to replace a file; the second and third takes need it to.
        folder = harness.music_folder()
        takes = []
        for _ in range(3):
            run = Recorder(folder=folder)
            run.start()
            press_space(run, 2)
            tap_key("Escape")
            self.assertEqual(run.wait(), 0, run.stderr())
            takes.append(run.notes())
            self.assert_records(takes[-1], 2)  # exactly "frame,position," CR LF, never CR CR LF
        with open(os.path.join(folder, BACKUP_FILE), "rb") as f:
            self.assertEqual(f.read(), takes[1])

    @unittest.skipUnless(CONSOLE_RUN, "console_run.exe is not built")
    def test_ctrl_c_in_its_console_ends_the_run_keeping_every_record(self):
        # Ctrl+Break is handled alike, but Wine 8 delivers only Ctrl+C to a whole console.
        run = ConsoleRecorder(harness.music_folder())
        run.start()
        # The console's window can still come up over the recorder's after it was found and take the
        # keyboard: the first press is made again, with the focus taken back, until the recorder shows it.
        for _ in range(5):
            tap_key("space")
            try:
                run.wait_for_screen(lambda s: len(s.log_rows()) == 1, "the first press", timeout=3)
                break
            except AssertionError:
                run.focus()
        shot = press_space(run, 2, rows=3)
        run.send("c")
        self.assertEqual(run.wait(), 0, run.stderr())
        self.assert_log_matches(shot, self.assert_records(run.notes(), 3))


@unittest.skipUnless(harness.ON_WINDOWS, "the Windows build only")
class SoundDeviceLoss(harness.RecorderTest):
    def test_when_the_device_goes_away_the_music_runs_on_on_the_system_clock(self):
        # Wine's PulseAudio driver loses its device when the server ends, as Windows does when one is unplugged.
        server = harness.PulseServer()
        try:
            folder = harness.new_folder()
            harness.make_click_track(os.path.join(folder, "音楽.wav"), 30)
            run = Recorder(folder=folder, env=dict(server.client_env(), RECORDER_TRACE="1", SDL_AUDIODRIVER=""))
            run.start()
            time.sleep(2.0)
            before = harness.timed_press()
        finally:
            server.stop()
        time.sleep(3.0)
        after = harness.timed_press()
        run.wait_for_screen(lambda s: len(s.log_rows()) == 2, "both presses in the log")
        self.assertTrue(run.running())
        tap_key("Escape")
        self.assertEqual(run.wait(), 0, run.stderr())
        stderr = run.stderr()
        self.assertIn("trace: audio output wasapi,", stderr)
        self.assertIn("the audio device went away", stderr)
        found = self.assert_records(run.notes(), 2)
        self.assertAlmostEqual(found[1][0] - found[0][0], (after - before) * 60, delta=6)
        # The heard position ran on with the frame clock: the drift check found nothing to move.
        moved_at = [int(i) for i in re.findall(r"music: heard .* at iteration (\d+): moved", stderr)]
        self.assertFalse([i for i in moved_at if i > found[0][0]], "moved after the loss at iterations %s\n%s"
                         % (moved_at, stderr))


if __name__ == "__main__":
    harness.main()
