"""Faults around a run: the disk fills up mid-run, no usable font, FFmpeg missing, the movie recorder killed or asked to quit.

The music recorder's own kills and quit messages are in test_quit.py.
"""
import os
import resource
import signal
import subprocess
import unittest

import harness
from harness import FRAME_READOUT_BOX, NOTE_FILE, BACKUP_FILE, Recorder, press_space, tap_key

WRITE_ERROR = "書き込みエラー"
EARLIER_TAKE = b"120,6,\r\n"


def readout(shot):
    box = FRAME_READOUT_BOX
    return [shot.pixel(x, y) for y in range(box[1], box[3]) for x in range(box[0], box[2])]


def ignore_file_size_signal():
    """Windows has no signal at a full disk, only the failed write: under Wine the one Linux sends at the
    size limit is ignored, as the Linux build ignores it itself."""
    if harness.ON_WINDOWS:
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


class DiskFills(harness.RecorderTest):
    def test_writes_failing_mid_run_keep_the_written_records_and_the_run_goes_on(self):
        # The limit on the file size stands in for a full disk: the writes past it fail
        # (EFBIG where a full disk gives ENOSPC), and a write that crosses it is cut short.
        cases = [
            # (where the limit falls, bytes past the records already written)
            ("at the end of the last record", 0),
            ("inside the next record", 3),  # a record is at least six bytes long
        ]
        for name, spare in cases:
            with self.subTest(name):
                run = Recorder(folder=harness.music_folder(), preexec_fn=ignore_file_size_signal)
                run.start()
                press_space(run, 3)
                written = run.notes()
                limit = len(written) + spare
                resource.prlimit(run.proc.pid, resource.RLIMIT_FSIZE, (limit, limit))

                # The first failed write puts the message in the log, once, above that press's echo.
                shot = press_space(run, 3, rows=3 + 1 + 3)
                records = self.assert_records(written, 3)
                self.assert_log_matches(shot, records + [WRITE_ERROR, None, None, None])
                run.wait_for_screen(lambda s: readout(s) != readout(shot), "the frame readout counting on")
                tap_key("Escape")
                self.assertEqual(run.wait(), 0, run.stderr())
                self.assertEqual(run.notes(), written, "the note file is not the records written before the limit")


@harness.linux_only("fonts through fontconfig; Windows looks in its fonts folder")
class NoFont(harness.RecorderTest):
    def test_without_a_usable_font_a_recorder_exits_255_with_one_line_and_no_window(self):
        root = harness.new_folder()
        fonts, cache = os.path.join(root, "fonts"), os.path.join(root, "cache")
        os.mkdir(fonts)
        conf = os.path.join(root, "fonts.conf")
        with open(conf, "w") as f:
            f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                    "<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n" % (fonts, cache))
        env = {"FONTCONFIG_FILE": conf, "FONTCONFIG_PATH": None, "HOME": root, "XDG_CACHE_HOME": cache,
               "XDG_CONFIG_HOME": root}
        binaries = [harness.MUSIC_RECORDER] + ([harness.MOVIE_RECORDER] if harness.MOVIE_RECORDER else [])
        for binary in binaries:
            with self.subTest(os.path.basename(binary)):
                folder = harness.music_folder()
                with open(os.path.join(folder, NOTE_FILE), "wb") as f:
                    f.write(EARLIER_TAKE)
                watch = harness.MapWatch()
                run = Recorder(binary=binary, folder=folder, env=env)
                status = run.wait()
                self.assertEqual(watch.mapped(), [], "a window was shown")
                self.assertEqual(status, harness.STATUS_FAILED_START, run.stderr())
                self.assertEqual(len(run.stderr().splitlines()), 1, run.stderr())
                self.assertEqual(run.notes(), EARLIER_TAKE, "the earlier take was touched")
                self.assertFalse(os.path.exists(run.path(BACKUP_FILE)))


@unittest.skipUnless(harness.MOVIE_RECORDER, "movie_recorder is not built")
class MovieRecorderEnds(harness.RecorderTest):
    def test_killed_or_asked_to_quit_it_keeps_every_echoed_record(self):
        movie = os.path.join(harness.new_folder(), "movie.wmv")
        harness.make_movie(movie, "blue", "asf", size="160x120", seconds=10, tone=440)
        cases = [
            # (how the run ends, exit status)
            ("SIGKILL", lambda run: run.proc.kill(), -signal.SIGKILL),
            ("SIGTERM", lambda run: run.proc.send_signal(signal.SIGTERM), 0),
            ("window closed", lambda run: harness.close_window(run.wid), 0),
        ]
        if harness.ON_WINDOWS:  # Wine passes no Unix signal to a GUI program as a Windows event
            del cases[1]
        for name, end, status in cases:
            with self.subTest(name):
                folder = harness.new_folder()
                os.link(movie, os.path.join(folder, "背景動画.wmv"))
                run = Recorder(binary=harness.MOVIE_RECORDER, folder=folder)
                run.start()
                shot = press_space(run, 4)
                end(run)
                self.assertEqual(run.wait(), status, run.stderr())
                self.assert_log_matches(shot, self.assert_records(run.notes(), 4))


def system_library(prefix):
    """The path of the system library whose soname starts with prefix ("libavcodec.so."), from ld.so's cache."""
    listing = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.startswith(prefix) and name[len(prefix):len(prefix) + 1].isdigit():
            return path
    raise AssertionError("no %s* in ld.so's cache" % prefix)


@harness.linux_only("FFmpeg's shared libraries are loaded on first use; the Windows build links them in")
class FfmpegMissing(harness.RecorderTest):
    def test_music_that_needs_a_missing_ffmpeg_library_fails_and_the_next_file_plays(self):
        # FFmpeg is not linked, so a package manager may not have installed it: libavcodec is hidden
        # here in a mount namespace of the run's own (an empty file over it, which dlopen refuses).
        if os.geteuid() != 0:
            self.skipTest("hiding a system library takes root (a mount namespace)")
        hidden = system_library("libavcodec.so.")
        hide = ("unshare", "--mount", "--propagation", "private", "sh", "-c",
                'mount --bind /dev/null "$0" && exec "$@"', hidden)
        folder = harness.music_folder({"音楽.mp3": (440, "mp3"), "音楽.wav": (880, "wav")})
        run = Recorder(folder=folder, user_command=hide)
        run.start()
        shot = press_space(run, 2)
        tap_key("Escape")
        self.assertEqual(run.wait(), 0, run.stderr())
        self.assert_log_matches(shot, self.assert_records(run.notes(), 2))
        lines = run.stderr().splitlines()
        self.assertEqual(len(lines), 1, run.stderr())
        self.assertIn("音楽.mp3", lines[0])
        self.assertIn(os.path.basename(hidden).split(".so.")[0] + ".so.", lines[0])


if __name__ == "__main__":
    harness.main()
