"""Shared pieces of the end-to-end tests: a private X server, a recorder run in
its own folder, keys and clicks, screenshots, media fixtures and a private
PulseAudio server whose output can be recorded.

Standard library only. Every test file calls harness.main(), which starts one
Xvfb for the file, runs its unittest cases and stops everything it started.
"""
import array
import ctypes
import ctypes.util
import math
import os
import re
import select
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

MUSIC_RECORDER = os.environ.get("MUSIC_RECORDER", "")
MOVIE_RECORDER = os.environ.get("MOVIE_RECORDER", "")
# The Windows build runs under Wine: RECORDER_COMMAND_PREFIX="/usr/lib/wine/wine64" and RECORDER_SYSTEM=windows.
COMMAND_PREFIX = shlex.split(os.environ.get("RECORDER_COMMAND_PREFIX", ""))
ON_WINDOWS = os.environ.get("RECORDER_SYSTEM", "") == "windows"


def linux_only(reason):
    """Skips a test that checks something only the Linux build has."""
    return unittest.skipIf(ON_WINDOWS, "Linux only: " + reason)

NOTE_FILE = "Normal_Easy.csv"
BACKUP_FILE = "Normal_Easy.csv.bak"
WINDOW_TITLE = "DxLib"
WIDTH, HEIGHT = 640, 480
ROW_HEIGHT = 16  # the on-screen log's row height

BLACK = (0, 0, 0)
WHITE = (255, 255, 255)
CYAN = (0, 255, 255)
READOUT_BOX = (540, 450, 640, 480)  # x0, y0, x1, y1 (right and bottom exclusive)
FRAME_READOUT_BOX = (540, 450, 640, 465)
FPS_READOUT_BOX = (540, 465, 640, 480)

RECORD = re.compile(rb"(-?\d+),([1-8]),\r\n")

STATUS_FAILED_START = 255  # exit status -1 as the shell sees it

_display = None           # ":N" of this process's Xvfb
_started = []             # every Popen this process started, stopped at the end
_recorders = []           # recorder processes, stopped after each test
_scratch = []             # every temporary folder, removed at the end


# ---------------------------------------------------------------- processes

def _scratch_dir(prefix):
    path = tempfile.mkdtemp(prefix="e2e-" + prefix + "-")
    _scratch.append(path)
    return path


def new_folder():
    """A fresh folder to run a recorder in."""
    return _scratch_dir("run")


def private_runtime_dir():
    """An XDG_RUNTIME_DIR of our own (mode 0700) so the instance lock is ours alone."""
    path = _scratch_dir("xdg")
    os.chmod(path, 0o700)
    return path


def _stop(proc, first=signal.SIGTERM):
    if proc.poll() is not None:
        return
    try:
        proc.send_signal(first)
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    except ProcessLookupError:
        pass


def _let_wine_settle():
    """Under Wine the server closes an ended program's handles (the instance mutex among them) a
    moment after the Unix process is gone; the next recorder must not start into that moment."""
    if ON_WINDOWS:
        time.sleep(0.5)


def start_xvfb(screen="1024x768x24"):
    """Starts Xvfb (one screen of that size and depth) on a free display it picks itself and returns ":N"."""
    global _display
    read_end, write_end = os.pipe()
    log_path = os.path.join(_scratch_dir("xvfb"), "xvfb.log")
    # -noreset: an X server regenerates when its last client leaves and refuses
    # connections meanwhile, which would fail a recorder starting just then.
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    _started.append(proc)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        ready, _, _ = select.select([read_end], [], [], max(left, 0))
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            os.close(read_end)
            raise RuntimeError("Xvfb did not report a display:\n" + open(log_path).read())
        number += chunk
    os.close(read_end)
    _display = ":" + number.decode().strip()
    return _display


def unused_display():
    """A display name no X server answers to."""
    for number in range(5000, 6000):
        if not any(os.path.exists(p % number) for p in ("/tmp/.X%d-lock", "/tmp/.X11-unix/X%d")):
            return ":%d" % number
    raise RuntimeError("no free display number")


def base_env(runtime_dir):
    """The environment a recorder runs in: our X server, silent audio, our own runtime folder."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("SDL_", "PULSE_", "PIPEWIRE_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")}
    env["DISPLAY"] = _display
    env["SDL_AUDIODRIVER"] = "dummy"
    env["XDG_RUNTIME_DIR"] = runtime_dir
    return env


class Recorder:
    """One run of a recorder program in a folder of its own."""

    def __init__(self, binary=None, folder=None, runtime_dir=None, env=None, user_command=(), preexec_fn=None,
                 args=(), stdin=subprocess.DEVNULL):
        self.binary = binary or MUSIC_RECORDER
        self.folder = folder or new_folder()
        self.runtime_dir = runtime_dir or private_runtime_dir()
        self.env = base_env(self.runtime_dir)
        for key, value in (env or {}).items():
            if value is None:
                self.env.pop(key, None)
            else:
                self.env[key] = value
        self.log_path = os.path.join(_scratch_dir("log"), "stderr.txt")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(list(user_command) + COMMAND_PREFIX + [self.binary] + list(args),
                                         cwd=self.folder, env=self.env, preexec_fn=preexec_fn,
                                         stdin=stdin, stdout=log, stderr=log)
        _started.append(self.proc)
        _recorders.append(self.proc)
        self.wid = None

    def stderr(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def find_windows(self):
        """The visible windows of this run: the program's own, by its process and title."""
        return xdotool("search", "--onlyvisible", "--pid", str(self.proc.pid), "--name", WINDOW_TITLE,
                       check=False).split()

    def window(self, timeout=30):
        """Waits for the recorder's visible window and returns its id; fails if the program ends first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.find_windows()
            if found:
                self.wid = found[0]
                return self.wid
            if self.proc.poll() is not None:
                raise AssertionError("the recorder ended (status %s) before showing its window; stderr:\n%s"
                                     % (self.proc.returncode, self.stderr()))
            time.sleep(0.05)
        raise AssertionError("no window titled %s within %s s; stderr:\n%s" % (WINDOW_TITLE, timeout, self.stderr()))

    def focus(self):
        xdotool("windowfocus", "--sync", self.wid)

    def start(self):
        """Window up, focused, and the frame loop drawing its readouts."""
        self.window()
        self.focus()
        return self.wait_for_screen(lambda shot: shot.has_readouts(), "the cyan readouts")

    def wait_for_screen(self, condition, what, timeout=20):
        """Takes screenshots until condition(shot) holds and returns that shot."""
        deadline = time.monotonic() + timeout
        shot = None
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("the recorder ended (status %s) while waiting for %s; stderr:\n%s"
                                     % (self.proc.returncode, what, self.stderr()))
            shot = screenshot(self.wid)
            if shot is not None and condition(shot):
                return shot
            time.sleep(0.1)
        raise AssertionError("the window never showed %s within %s s; on-screen log rows: %s; note file: %r; "
                             "stderr:\n%s" % (what, timeout, shot and len(shot.log_rows()), self.notes_if_any(),
                                              self.stderr()))

    def wait(self, timeout=15):
        """The exit status once the program ends (fails if it is still running after timeout)."""
        try:
            status = self.proc.wait(timeout=timeout)
            _let_wine_settle()
            return status
        except subprocess.TimeoutExpired:
            _stop(self.proc, signal.SIGKILL)
            raise AssertionError("the recorder was still running %s s later; stderr:\n%s" % (timeout, self.stderr()))

    def running(self):
        return self.proc.poll() is None

    def path(self, name):
        return os.path.join(self.folder, name)

    def notes(self):
        with open(self.path(NOTE_FILE), "rb") as f:
            return f.read()

    def notes_if_any(self):
        return self.notes() if os.path.exists(self.path(NOTE_FILE)) else None


# ---------------------------------------------------------------- X input

def xdotool(*args, check=True, timeout=15):
    result = subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=_display),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError("xdotool %s failed: %s" % (" ".join(args), result.stderr.decode(errors="replace")))
    return result.stdout.decode()


def hold_key(key, seconds=0.1):
    """A press held over several frames."""
    xdotool("keydown", key)
    time.sleep(seconds)
    xdotool("keyup", key)


def press_space(run, count, rows=None):
    """count presses, held and tapped in turn; waits until the log holds rows rows (default count)."""
    for i in range(count):
        if i % 2:
            tap_key("space")
        else:
            hold_key("space")
        time.sleep(0.1)
    rows = count if rows is None else rows
    return run.wait_for_screen(lambda s: len(s.log_rows()) == rows, "%d rows in the log" % rows)


def tap_key(key):
    """Down and up at once: the program sees both within one frame."""
    xdotool("key", "--delay", "0", key)


def click(wid, x, y):
    """A click at (x, y) of the 640 x 480 picture."""
    if ON_WINDOWS:
        geometry = xdotool("getwindowgeometry", "--shell", wid)
        size = dict(line.split("=") for line in geometry.split())
        dx, dy = client_offset(int(size["WIDTH"]), int(size["HEIGHT"]))
        x, y = x + dx, y + dy
    xdotool("mousemove", "--window", wid, str(x), str(y), "click", "1")


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("xmap", _XMapEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_XEvent)]
    lib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    lib.XPending.argtypes = [ctypes.c_void_p]
    lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
    connection = lib.XOpenDisplay(_display.encode())
    if not connection:
        raise RuntimeError("cannot open display " + _display)
    return lib, connection


def close_window(wid):
    """Asks the window to close the way a window manager's close button does (WM_DELETE_WINDOW).

    xdotool's windowclose of this era destroys the window under the client,
    which no desktop does, so the message is sent here through Xlib.
    """
    lib, connection = _xlib()
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(wid)
        event.xclient.message_type = lib.XInternAtom(connection, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = lib.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        lib.XSendEvent(connection, int(wid), 0, 0, ctypes.byref(event))
        lib.XSync(connection, 0)
    finally:
        lib.XCloseDisplay(connection)


def focus_nowhere():
    """Takes the keyboard focus away from every window, as switching to another program does."""
    lib, connection = _xlib()
    try:
        lib.XSetInputFocus(connection, 0, 0, 0)  # None, RevertToNone, CurrentTime
        lib.XSync(connection, 0)
    finally:
        lib.XCloseDisplay(connection)


class MapWatch:
    """Notes every top-level window shown (mapped) on our display from now until mapped() is called."""

    def __init__(self):
        self.lib, self.connection = _xlib()
        root = self.lib.XDefaultRootWindow(self.connection)
        self.lib.XSelectInput(self.connection, root, 1 << 19)  # SubstructureNotifyMask
        self.lib.XSync(self.connection, 0)

    def mapped(self):
        """The ids of the windows shown since the watch began; ends the watch."""
        found = []
        try:
            self.lib.XSync(self.connection, 0)
            event = _XEvent()
            while self.lib.XPending(self.connection):
                self.lib.XNextEvent(self.connection, ctypes.byref(event))
                if event.xmap.type == 19:  # MapNotify
                    found.append(event.xmap.window)
        finally:
            self.lib.XCloseDisplay(self.connection)
        return found


def visible_windows(title=WINDOW_TITLE):
    return xdotool("search", "--onlyvisible", "--name", title, check=False).split()


# ---------------------------------------------------------------- screenshots

class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at:at + 3])

    def count(self, color, box):
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1) for x in range(x0, x1) if self.pixel(x, y) == color)

    def colors(self, box):
        x0, y0, x1, y1 = box
        return {self.pixel(x, y) for y in range(y0, y1) for x in range(x0, x1)}

    def all_black_except(self, *boxes):
        """True when every pixel outside the given boxes is black."""
        for y in range(self.height):
            row = self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
            spans = sorted((x0, x1) for x0, y0, x1, y1 in boxes if y0 <= y < y1)
            x = 0
            for x0, x1 in spans + [(self.width, self.width)]:
                if x0 > x and row[x * 3:x0 * 3].count(0) != (x0 - x) * 3:
                    return False
                x = max(x, x1)
        return True

    def has_readouts(self):
        """Both readout rows hold pure cyan text, at the bottom right corner (take_review's window
        may be larger than the recorders' 640 x 480)."""
        dx, dy = self.width - WIDTH, self.height - HEIGHT
        frame = (FRAME_READOUT_BOX[0] + dx, FRAME_READOUT_BOX[1] + dy, FRAME_READOUT_BOX[2] + dx, FRAME_READOUT_BOX[3] + dy)
        fps = (FPS_READOUT_BOX[0] + dx, FPS_READOUT_BOX[1] + dy, FPS_READOUT_BOX[2] + dx, FPS_READOUT_BOX[3] + dy)
        return self.count(CYAN, frame) > 0 and self.count(CYAN, fps) > 0

    def log_rows(self, width=WIDTH):
        """The right edge of the white text in each 16-pixel row from the top, up to the first empty row.

        Only the middle of each row is looked at: commas reach a pixel into the next row.
        """
        edges = []
        for row in range(HEIGHT // ROW_HEIGHT):
            right = -1
            for y in range(row * ROW_HEIGHT + 4, row * ROW_HEIGHT + 12):
                for x in range(width):
                    if self.pixel(x, y) == WHITE:
                        right = max(right, x)
            if right < 0:
                break
            edges.append(right)
        return edges


def screenshot(wid):
    """The window's pixels, or None if the window is gone."""
    result = subprocess.run(["import", "-window", str(wid), "-depth", "8", "ppm:-"],
                            env=dict(os.environ, DISPLAY=_display), stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=20)
    if result.returncode != 0 or not result.stdout.startswith(b"P6"):
        return None
    fields = result.stdout.split(maxsplit=4)
    width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    if maxval != 255:
        raise AssertionError("unexpected screenshot depth %d" % maxval)
    image = Image(width, height, fields[4][:width * height * 3])
    if ON_WINDOWS and (width, height) != (WIDTH, HEIGHT):
        image = client_area(image)
    return image


def client_offset(width, height):
    """Where the 640 x 480 client area sits in a Windows window's frame: equal borders left, right
    and below, the caption above. Wine draws the frame itself when its windows are unmanaged."""
    border = (width - WIDTH) // 2
    return border, height - HEIGHT - border


def client_area(image):
    x0, y0 = client_offset(image.width, image.height)
    rows = [image.rgb[((y0 + y) * image.width + x0) * 3:((y0 + y) * image.width + x0 + WIDTH) * 3]
            for y in range(HEIGHT)]
    return Image(WIDTH, HEIGHT, b"".join(rows))


# ---------------------------------------------------------------- notes

def records(data):
    """(frame, position) of every record; fails if the bytes are not exactly a run of records."""
    found = [(int(m.group(1)), int(m.group(2))) for m in RECORD.finditer(data)]
    if b"".join(m.group(0) for m in RECORD.finditer(data)) != data:
        raise AssertionError("the note file holds more than records: %r" % data)
    return found


def position_rule_broken(positions):
    """Where a position repeats its predecessor, neighbours it on the ring 1..8, or repeats the one two back."""
    def ring(p):
        return (p - 1) % 8 + 1

    for i, p in enumerate(positions):
        banned = set()
        if i >= 1:
            before = positions[i - 1]
            banned |= {before, ring(before - 1), ring(before + 1)}
        if i >= 2:
            banned.add(positions[i - 2])
        if p in banned:
            return "position %d at record %d breaks the rule after %s" % (p, i + 1, positions[:i])
    return None


class RecorderTest(unittest.TestCase):
    """Checks shared by the test files; no recorder outlives the test that started it."""

    def tearDown(self):
        while _recorders:
            _stop(_recorders.pop(), signal.SIGKILL)
        _let_wine_settle()

    def assert_records(self, data, count):
        found = records(data)
        self.assertEqual(len(found), count, "records: %r" % data)
        frames = [f for f, _ in found]
        self.assertEqual(frames, sorted(set(frames)), "frames must strictly increase: %r" % data)
        self.assertIsNone(position_rule_broken([p for _, p in found]))
        return found

    def assert_log_matches(self, shot, texts):
        """The top-left log shows one row per text, each as wide as its text.

        texts: strings, (frame, position) records shown as their echoes, or None for the echo
        of a record the test cannot know (any frame from -4 to 99999).
        """
        texts = [t if t is None or isinstance(t, str) else "[%d,%d,]" % t for t in texts]
        edges = shot.log_rows()
        self.assertEqual(len(edges), len(texts), "rows in the on-screen log")
        for right, text in zip(edges, texts):
            candidates = ["[%s,1,]" % ("9" * digits) for digits in range(1, 6)] if text is None else [text]
            # The last glyph ends inside its own cell, give or take the outline.
            self.assertTrue(any(text_width(t) - text_width(t[-1]) <= right < text_width(t) + 2 for t in candidates),
                            "%s ends at x=%d" % (text or "an echo", right))



def first_frame_time(run, timeout=30):
    """The wall-clock time (time.time()) at which `run`, started with RECORDER_TRACE=1, presented its
    first frame, read from its trace line; None when none came within timeout seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = re.search(r"first frame presented at (\d+\.\d+)", run.stderr())
        if found:
            return float(found.group(1))
        time.sleep(0.005)
    return None


def space_reads(stderr):
    """When a run started with RECORDER_TRACE=1 read each new press of Space, on the clock of
    time.monotonic() (the trace is on the wall clock)."""
    wall_ahead = time.time() - time.monotonic()
    return [float(t) - wall_ahead for t in re.findall(r"trace: space read at (\d+\.\d+)", stderr)]


class ListeningTest(RecorderTest):
    """Tests that listen to what a recorder plays, through a PulseAudio server of the class's own."""

    @classmethod
    def setUpClass(cls):
        if not shutil.which("pulseaudio") or not shutil.which("parec"):
            raise unittest.SkipTest("pulseaudio is not installed: cannot listen to the output")
        cls.pulse = PulseServer()

    @classmethod
    def tearDownClass(cls):
        cls.pulse.stop()

    def assert_heard(self, folder, tone, binary=None):
        """Runs a recorder in folder for 1.5 s and checks the tone (Hz) came out for at least half a second.
        Under Wine for 3 s: its PulseAudio driver starts a stream up to a second after it is opened."""
        capture = self.pulse.start_capture()
        run = Recorder(binary=binary, folder=folder, env=self.pulse.client_env())
        run.start()
        time.sleep(3.0 if ON_WINDOWS else 1.5)
        tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        loud = tone_blocks(capture.finish())
        self.assertGreaterEqual(len(loud), 5, "less than half a second of sound was heard")
        self.assertAlmostEqual(statistics.median(f for _, f in loud), tone, delta=tone * 0.05)


def text_width(text):
    """Pixels the default font gives text: 8 for half-width characters (ASCII, half-width kana), else 16."""
    return sum(8 if ord(c) < 0x80 or 0xFF61 <= ord(c) <= 0xFF9F else 16 for c in text)


# ---------------------------------------------------------------- media fixtures

_tone_cache = {}


def music_folder(files=None):
    """A fresh folder holding tones as music files: {file name (str or bytes): (frequency, container)}."""
    folder = new_folder()
    for name, (frequency, container) in (files or {"音楽.ogg": (440, "ogg")}).items():
        put_tone(os.path.join(os.fsencode(folder), os.fsencode(name)), frequency, container)
    return folder


def put_tone(path, frequency, container):
    """Copies a tone made once per process into path."""
    key = (frequency, container)
    if key not in _tone_cache:
        made = os.path.join(_scratch_dir("tone"), "tone." + container)
        make_tone(made, frequency, container)
        _tone_cache[key] = made
    shutil.copyfile(_tone_cache[key], path)


def make_tone(path, frequency, container, seconds=4.0):
    """A stereo sine tone encoded as container (ogg, mp3, wav), whatever the file is called."""
    codec = {"ogg": ["-c:a", "libvorbis", "-q:a", "4"], "mp3": ["-c:a", "libmp3lame", "-b:a", "128k"],
             "wav": ["-c:a", "pcm_s16le"]}[container]
    _ffmpeg(["-f", "lavfi", "-i", "sine=frequency=%g:sample_rate=44100:duration=%g" % (frequency, seconds),
             "-ac", "2"] + codec + ["-f", container, path])


def make_movie(path, color, container, size="320x240", seconds=4.0, tone=None):
    """A solid-colour movie, with a sine tone as its sound when tone is given."""
    video = {"asf": ["-c:v", "wmv2"], "mpeg": ["-c:v", "mpeg1video"], "ogg": ["-c:v", "libtheora"]}[container]
    audio = {"asf": ["-c:a", "wmav2"], "mpeg": ["-c:a", "mp2"], "ogg": ["-c:a", "libvorbis"]}[container]
    inputs = ["-f", "lavfi", "-i", "color=c=%s:s=%s:r=30:d=%g" % (color, size, seconds)]
    if tone:
        inputs += ["-f", "lavfi", "-i", "sine=frequency=%g:sample_rate=44100:duration=%g" % (tone, seconds)]
        codecs = video + ["-b:v", "500k"] + audio + ["-ac", "2", "-ar", "44100"]
    else:
        codecs = video + ["-b:v", "500k", "-an"]
    _ffmpeg(inputs + codecs + ["-f", container, path])


def make_counting_movie(path, seconds=10.0, tone=440):
    """A WMV movie whose picture changes every frame (a running counter and a moving pattern), with a
    sine tone as its sound."""
    _ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=%g" % seconds,
             "-f", "lavfi", "-i", "sine=frequency=%g:sample_rate=44100:duration=%g" % (tone, seconds),
             "-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf", path])


def _ffmpeg(args):
    result = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"] + args,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("ffmpeg failed: " + result.stderr.decode(errors="replace"))


# ---------------------------------------------------------------- sound

class PulseServer:
    """A PulseAudio server of our own with one null sink; what plays into it can be recorded from its monitor."""

    def __init__(self):
        self.root = _scratch_dir("pulse")
        self.runtime_dir = os.path.join(self.root, "runtime")
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.runtime_dir, 0o700)
        os.mkdir(self.home, 0o700)
        self.socket = os.path.join(self.runtime_dir, "pulse", "native")
        self.env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}  # no X11 look-ups by the pulse tools
        self.env.update(XDG_RUNTIME_DIR=self.runtime_dir, HOME=self.home, PULSE_SERVER="unix:" + self.socket)
        self.log_path = os.path.join(self.root, "pulseaudio.log")
        self._start()

    def _start(self):
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen(
                ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
                 "--system=false", "--log-target=stderr",
                 "--load=module-null-sink sink_name=null",
                 "--load=module-native-protocol-unix auth-anonymous=1"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        _started.append(self.proc)
        deadline = time.monotonic() + 30
        while subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode != 0:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("pulseaudio did not start:\n" + open(self.log_path).read())
            time.sleep(0.1)

    def kill(self):
        """The server dies mid-take, as `kill -9` on its pid or a crash leaves it."""
        _stop(self.proc, signal.SIGKILL)

    def restart(self):
        """Starts the server again (same socket, same null sink); returns once it answers."""
        self._start()

    def client_env(self):
        """What a recorder needs to play through this server."""
        # Under Wine, SDL's WASAPI output goes through Wine's PulseAudio driver to the same server.
        return {"SDL_AUDIODRIVER": "wasapi" if ON_WINDOWS else "pulseaudio", "PULSE_SERVER": "unix:" + self.socket}

    def start_capture(self):
        path = os.path.join(_scratch_dir("capture"), "capture.raw")
        out = open(path, "wb")
        proc = subprocess.Popen(["parec", "-d", "null.monitor", "--format=s16le", "--rate=44100", "--channels=2",
                                 "--latency-msec=20"], env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.DEVNULL)
        _started.append(proc)
        return Capture(proc, out, path)

    def start_stamped_capture(self):
        return StampedCapture(self.env)

    def stop(self):
        _stop(self.proc)


class PipeWireServer:
    """A PipeWire graph of our own, served to libpulse clients by pipewire-pulse, with one null sink.

    As root with no login session it needs a session bus of its own; everything lives under a private
    XDG_RUNTIME_DIR, so it never meets another test's PulseAudio or PipeWire. quantum, when given, is
    forced on the graph (frames per cycle at 48 kHz: 1024 is what virtual machines and many desktops run).
    """

    TOOLS = ("pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pactl", "pw-metadata", "parec")

    @classmethod
    def available(cls):
        return all(shutil.which(tool) for tool in cls.TOOLS)

    def __init__(self, quantum=None):
        self.root = _scratch_dir("pipewire")
        self.runtime_dir = os.path.join(self.root, "runtime")
        self.home = os.path.join(self.root, "home")
        os.mkdir(self.runtime_dir, 0o700)
        os.mkdir(self.home, 0o700)
        self.socket = os.path.join(self.runtime_dir, "pulse", "native")
        bus = "unix:path=" + os.path.join(self.runtime_dir, "bus")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "PULSE_SERVER", "PIPEWIRE_REMOTE", "DBUS_SESSION_BUS_ADDRESS")}
        self.env.update(XDG_RUNTIME_DIR=self.runtime_dir, PIPEWIRE_RUNTIME_DIR=self.runtime_dir, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"), DBUS_SESSION_BUS_ADDRESS=bus,
                        PULSE_SERVER="unix:" + self.socket)
        self.procs = []
        self.quantum = quantum
        self._start(["dbus-daemon", "--session", "--address=" + bus, "--nofork", "--nopidfile"], "dbus")
        self._wait(lambda: os.path.exists(os.path.join(self.runtime_dir, "bus")), "the session bus")
        self._start_graph()

    def _start_graph(self):
        self._start(["pipewire"], "pipewire")
        self._wait(lambda: os.path.exists(os.path.join(self.runtime_dir, "pipewire-0")), "pipewire")
        self._start(["wireplumber"], "wireplumber")
        self._start(["pipewire-pulse"], "pipewire-pulse")
        self._wait(lambda: self.pactl("info", check=False).returncode == 0, "pipewire-pulse")
        self.pactl("load-module", "module-null-sink", "sink_name=null")
        self._wait(lambda: self.pactl("set-default-sink", "null", check=False).returncode == 0, "the null sink")
        if self.quantum:
            subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(self.quantum)],
                           env=self.env, capture_output=True, check=True, timeout=15)

    GRAPH = ("pipewire", "wireplumber", "pipewire-pulse")

    def kill(self):
        """The graph dies mid-take (a crash, or the first half of `systemctl --user restart pipewire
        pipewire-pulse`): the daemon, its session manager and its pulse server, the bus left running."""
        for name, proc in self.procs:
            if name in self.GRAPH:
                _stop(proc, signal.SIGKILL)
        self.procs = [(n, p) for n, p in self.procs if n not in self.GRAPH]
        for leftover in ("pipewire-0", "pipewire-0-manager", "pipewire-0.lock", "pipewire-0-manager.lock"):
            path = os.path.join(self.runtime_dir, leftover)
            if os.path.exists(path):
                os.remove(path)

    def restart(self):
        """Starts the graph again with its null sink; returns once the sink is the default."""
        self._start_graph()

    def _start(self, command, name):
        with open(os.path.join(self.root, name + ".log"), "wb") as log:
            proc = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        _started.append(proc)
        self.procs.append((name, proc))

    def _wait(self, ready, what):
        deadline = time.monotonic() + 30
        while not ready():
            dead = [name for name, proc in self.procs if proc.poll() is not None]
            if dead or time.monotonic() > deadline:
                logs = "".join("--- %s\n%s" % (n, open(os.path.join(self.root, n + ".log"), errors="replace").read())
                               for n, _ in self.procs)
                raise RuntimeError("%s did not start (ended: %s):\n%s" % (what, dead, logs))
            time.sleep(0.05)

    def pactl(self, *args, check=True):
        return subprocess.run(["pactl"] + list(args), env=self.env, capture_output=True, check=check, timeout=15)

    def client_env(self, native=False):
        """What a recorder needs to play through this graph: through the pulse server (asked for by
        SDL_AUDIODRIVER, the graph's own socket out of reach), or as on a PipeWire desktop (both sockets
        found, nothing asked for: the recorder picks the graph's own API)."""
        if native:
            return {"SDL_AUDIODRIVER": "", "PIPEWIRE_RUNTIME_DIR": self.runtime_dir, "PULSE_SERVER": "unix:" + self.socket}
        return {"SDL_AUDIODRIVER": "pulseaudio", "PULSE_SERVER": "unix:" + self.socket}

    def start_capture(self):
        return PulseServer.start_capture(self)

    def start_stamped_capture(self):
        return PulseServer.start_stamped_capture(self)

    def stop(self):
        for _, proc in reversed(self.procs):
            _stop(proc)


class StampedCapture:
    """The null sink's monitor, each sample placed on the wall clock (time.monotonic()).

    A reader thread notes when each chunk arrives. A chunk cannot arrive before its last sample was
    recorded, so each arrival, less the samples between a sample and the chunk's end, bounds that
    sample's time from above; the least delayed chunk in the second after a sample gives its time.
    The bound is taken near each sample, not once for the whole recording: a graph whose clock stalls
    records fewer samples than the wall clock passed, and every sample after a stall is later than
    the first sample's time plus its count says.
    """

    RATE = 44100

    # What records: the pulse protocol's client by default; any command that writes the monitor to its
    # standard output as mono signed 16-bit samples at RATE will do.
    PAREC = ["parec", "-d", "null.monitor", "--format=s16le", "--rate=%d" % RATE, "--channels=1", "--latency-msec=5"]

    def __init__(self, env, command=None):
        import threading
        self.proc = subprocess.Popen(command or self.PAREC, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        _started.append(self.proc)
        self.data = bytearray()
        self.chunks = []  # (samples recorded so far, arrival) after every read
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 8192)
            arrived = time.monotonic()
            if not chunk:
                return
            self.data += chunk
            self.chunks.append((len(self.data) // 2, arrived))

    def finish(self):
        """Stops recording; returns (samples, clock), clock(i) being the wall time of sample i."""
        _stop(self.proc, signal.SIGINT)
        self.thread.join(timeout=10)
        samples = array.array("h")
        samples.frombytes(bytes(self.data[:len(self.data) // 2 * 2]))
        if sys.byteorder != "little":
            samples.byteswap()
        return samples, SampleClock(self.chunks, self.RATE)


class SampleClock:
    """The wall time of each sample of a recording, from when its chunks arrived (StampedCapture)."""

    def __init__(self, chunks, rate, window_seconds=1.0):
        self.ends = [end for end, _ in chunks]
        self.arrivals = [arrived for _, arrived in chunks]
        self.rate = rate
        self.window = int(window_seconds * rate)

    def __call__(self, index):
        import bisect
        best = None
        at = bisect.bisect_left(self.ends, index + 1)
        while at < len(self.ends) and self.ends[at] - index <= self.window:
            bound = self.arrivals[at] - (self.ends[at] - index) / self.rate
            best = bound if best is None else min(best, bound)
            at += 1
        if best is None and self.ends:  # past the window: from the last chunk
            best = self.arrivals[-1] - (self.ends[-1] - index) / self.rate
        return best

    def stalled_seconds(self):
        """Wall time the recording lasted beyond its samples' count: time the graph's clock lost."""
        if not self.ends:
            return 0.0
        return (self.arrivals[-1] - self(0)) - self.ends[-1] / self.rate


# ---------------------------------------------------------------- music timing

CLICK_EVERY = 0.25  # seconds of music between the clicks of a click track
CLICK_SECONDS = 0.02


def make_click_track(path, seconds, hum=0.0):
    """A WAVE file: a 1 kHz click of 20 ms at every CLICK_EVERY seconds of music, silence between,
    or a quiet 440 Hz hum of amplitude hum (0..1) under the clicks, so that dropouts show as silence."""
    click = "if(lt(mod(t\\,%g)\\,%g)\\,0.5*sin(2*PI*1000*t)\\,0)+%g*sin(2*PI*440*t)" % (
        CLICK_EVERY, CLICK_SECONDS, hum)
    _ffmpeg(["-f", "lavfi", "-i", "aevalsrc=%s:s=44100:d=%g" % (click, seconds),
             "-ac", "2", "-c:a", "pcm_s16le", "-f", "wav", path])


def click_onsets(samples, clock, rate=44100, threshold=3000):
    """Wall times at which clicks begin in a recording; clock(i) is the wall time of sample i."""
    gap = int(rate * CLICK_SECONDS * 2)
    onsets, quiet_since = [], -gap
    for i, value in enumerate(samples):
        if abs(value) >= threshold:
            if i - quiet_since >= gap:
                onsets.append(clock(i))
            quiet_since = i
    return onsets


def silent_gaps(samples, rate=44100, quiet=100, longest_ok=0.005):
    """(start index, seconds) of every run of near-silence longer than longest_ok seconds."""
    gaps, run_start = [], None
    for i, value in enumerate(samples):
        if -quiet < value < quiet:
            if run_start is None:
                run_start = i
        elif run_start is not None:
            if i - run_start > rate * longest_ok:
                gaps.append((run_start, (i - run_start) / rate))
            run_start = None
    return gaps


def music_heard_at(onsets, when):
    """The music position (s) heard at wall time when, from the click onsets; None outside them.

    Clicks are numbered from the first heard; music moved by a drift correction is still numbered right,
    as no correction moves it by half a click interval.
    """
    before = [t for t in onsets if t <= when]
    if not before or when - before[-1] > CLICK_EVERY * 1.5:
        return None
    number = round((before[-1] - onsets[0]) / CLICK_EVERY)
    return number * CLICK_EVERY + (when - before[-1])


def timed_press(key="space"):
    """Presses key (held 0.1 s) and returns the wall time the press was sent: the middle of the keydown call."""
    before = time.monotonic()
    xdotool("keydown", key)
    after = time.monotonic()
    time.sleep(0.1)
    xdotool("keyup", key)
    return (before + after) / 2


FRAME_MS = 1000 / 60  # the time one loop iteration stands for


def clock_ahead_ms(press_times, records_, onsets):
    """For each press: the program's clock (the time its loop iteration stands for) less the music heard
    at the press, in ms. A press seen in iteration i is recorded as frame i - 5.

    The iteration that sees a press begins up to one frame after it: about half a frame of the
    figure (8 ms) is the input's delay, not the clock's.
    """
    found = []
    for when, (frame, _) in zip(press_times, records_):
        heard = music_heard_at(onsets, when)
        if heard is not None:
            found.append((frame + 5) * FRAME_MS - heard * 1000)
    return found


def clock_ahead_of_clicks_ms(press_times, records_, onsets):
    """clock_ahead_ms for a recording that began mid-music (its first click is not the music's first):
    the figure is only known up to whole clicks, so each is taken within half a click interval of 0.
    A music that came back tens of ms off the frame clock shows; one a whole number of clicks off
    does not."""
    every = CLICK_EVERY * 1000
    return [(a + every / 2) % every - every / 2 for a in clock_ahead_ms(press_times, records_, onsets)]


# The sound servers the benchmarks compare, by key: (row name, start function, client_env arguments).
# The PipeWire rows without "n" keep the recorder off the graph's own socket, so it plays through the
# pulse server; the "n" rows let it find the graph and play through the native output.
BENCH_SERVERS = {
    "pulse": ("PulseAudio", lambda: PulseServer(), {}),
    "pw256": ("PipeWire-pulse q256", lambda: PipeWireServer(quantum=256), {"native": False}),
    "pw1024": ("PipeWire-pulse q1024", lambda: PipeWireServer(quantum=1024), {"native": False}),
    "pwn256": ("PipeWire native q256", lambda: PipeWireServer(quantum=256), {"native": True}),
    "pwn1024": ("PipeWire native q1024", lambda: PipeWireServer(quantum=1024), {"native": True}),
}


class LossTake:
    """What take_through_server_loss saw: the run, the presses and the figures of the loss."""

    def __init__(self):
        self.run = None
        self.status = None
        self.presses = []         # (wall time sent, "before" | "away" | "after")
        self.killed_at = self.back_at = None
        self.corrections_before = self.corrections_away = self.corrections_after = 0
        self.heard_again_at = None  # the first loud sample of the sink's monitor after the return
        self.onsets_after = []    # click onsets recorded after the return
        self.stderr = ""

    def presses_in(self, part):
        return [t for t, p in self.presses if p == part]

    def return_to_heard_ms(self):
        return None if self.heard_again_at is None else (self.heard_again_at - self.back_at) * 1000


def take_through_server_loss(server, env, binary=None, folder=None, away_seconds=3.0, after_seconds=10.0,
                             while_away=None):
    """A take through `server` that dies two presses in and is started again `away_seconds` later: two
    presses before, two while it is away, three after it is back, then `after_seconds` of music before
    Escape. The music is a click track over a quiet hum (make_click_track), so the sink's monitor,
    recorded anew once the server is back, shows when the music is heard again and where. env: the
    recorder's (server.client_env(...)); while_away(run), when given, runs while the server is away.
    Corrections are the drift check's "moved" lines, counted before the kill, while away and from
    the return to the end. The server's interface: start_stamped_capture(), kill(), restart()."""
    take = LossTake()
    if folder is None:
        folder = new_folder()
        make_click_track(os.path.join(folder, "音楽.wav"), away_seconds + after_seconds + 15, hum=0.06)
    capture = server.start_stamped_capture()
    run = take.run = Recorder(binary=binary, folder=folder, env=dict(env, RECORDER_TRACE="1"))
    run.start()
    moved = lambda: run.stderr().count(": moved")
    time.sleep(1.0)

    def press(part, count=2):
        for _ in range(count):
            take.presses.append((timed_press(), part))
            time.sleep(0.4)

    press("before")
    take.corrections_before = moved()
    take.killed_at = time.monotonic()
    server.kill()
    capture.finish()
    time.sleep(0.5)
    press("away")
    if while_away:
        while_away(run)
    time.sleep(max(0.0, take.killed_at + away_seconds - time.monotonic()))
    take.corrections_away = moved() - take.corrections_before
    server.restart()
    take.back_at = time.monotonic()
    capture = server.start_stamped_capture()
    time.sleep(3.0)
    press("after", 3)
    time.sleep(max(0.0, take.back_at + after_seconds - time.monotonic()))
    take.corrections_after = moved() - take.corrections_before - take.corrections_away
    deadline = time.monotonic() + 20  # the note file, not the log: a movie's picture has white in it too
    while len(RECORD.findall(run.notes_if_any() or b"")) < len(take.presses) and time.monotonic() < deadline:
        time.sleep(0.1)
    tap_key("Escape")
    take.status = run.wait()
    samples, clock = capture.finish()
    loud = next((i for i, v in enumerate(samples) if abs(v) >= 1000), None)
    take.heard_again_at = None if loud is None else clock(loud)
    take.onsets_after = click_onsets(samples, clock)
    take.stderr = run.stderr()
    return take


def stop_and_play_delays(server, env, track, cycles, probe):
    """How soon the music's stops and plays are heard: `probe` (stop_probe) plays track through server,
    stopping and resuming it every second, and prints when each call was made; the null sink's monitor
    shows when the sound went silent and came back. Returns (stop delays, play delays, stderr) in ms."""
    capture = server.start_stamped_capture()
    run_env = dict(base_env(private_runtime_dir()), **env)
    out = subprocess.run([probe, track, str(cycles)], env=run_env, capture_output=True, text=True, timeout=120)
    samples, clock = capture.finish()
    calls = [(kind, float(at)) for kind, at, _ in (line.split() for line in out.stdout.splitlines())]
    gaps = [(clock(start), clock(start) + seconds) for start, seconds in silent_gaps(samples)]
    stops, plays = [], []
    for kind, at in calls:
        if kind == "stop":
            after = [begin for begin, _ in gaps if begin >= at - 0.05]
            if after:
                stops.append((after[0] - at) * 1000)
        else:
            around = [end for begin, end in gaps if begin - 0.05 <= at <= end]
            if around:
                plays.append((around[0] - at) * 1000)
    return stops, plays, out.stderr


class Capture:
    def __init__(self, proc, out, path):
        self.proc, self.out, self.path = proc, out, path

    def finish(self):
        """Stops recording and returns the left channel as signed 16-bit samples."""
        _stop(self.proc, signal.SIGINT)
        self.out.close()
        samples = array.array("h")
        with open(self.path, "rb") as f:
            data = f.read()
        samples.frombytes(data[:len(data) // 4 * 4])
        if sys.byteorder != "little":
            samples.byteswap()
        return samples[0::2]


def tone_blocks(samples, rate=44100, block_seconds=0.1, threshold=1000.0):
    """(rms, frequency) of every block louder than threshold.

    The frequency is the block's typical spacing of rising zero crossings (those within a quarter of
    the median), not their count: a block broken up by gaps of silence, as Wine's sound comes out on a
    busy machine, still shows its tone, where a count reads it low by the share of the gaps.
    """
    block = int(rate * block_seconds)
    found = []
    for start in range(0, len(samples) - block + 1, block):
        part = samples[start:start + block]
        rms = math.sqrt(sum(s * s for s in part) / block)
        if rms < threshold:
            continue
        rising = [i for i in range(1, block) if part[i - 1] < 0 <= part[i]]
        spacings = [b - a for a, b in zip(rising, rising[1:])]
        if not spacings:
            continue
        median = statistics.median(spacings)
        typical = [s for s in spacings if abs(s - median) <= median / 4]
        found.append((rms, rate * len(typical) / sum(typical)))
    return found


# ---------------------------------------------------------------- running a test file

def clean_up():
    """Stops every process this one started and removes every scratch folder."""
    for proc in reversed(_started):
        _stop(proc)
    for path in _scratch:
        if os.path.isdir(path):
            os.chmod(path, 0o755)  # some tests make their folder read-only
        shutil.rmtree(path, ignore_errors=True)


def main():
    """Runs the calling file's tests against one private X server; exits non-zero on any failure."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # ctest's timeout: still clean up
    if not MUSIC_RECORDER:
        print("MUSIC_RECORDER is not set: the recorder under test is unknown", file=sys.stderr)
        sys.exit(2)
    ok = False
    try:
        start_xvfb()
        program = unittest.main(module="__main__", exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        clean_up()
    sys.exit(0 if ok else 1)
