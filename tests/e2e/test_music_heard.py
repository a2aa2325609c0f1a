"""The music really comes out of the sound device: the first music file found, whatever its format."""
import os

import harness

SHIFT_JIS_NAME = "音楽.ogg".encode("shift_jis")  # as archives made on Japanese Windows unpack


class MusicHeard(harness.ListeningTest):
    def test_the_first_music_file_found_is_heard(self):
        cases = [
            # (music files: name -> (tone in Hz, encoding), tone expected)
            ("ogg before mp3 and wav", {"音楽.ogg": (440, "ogg"), "音楽.mp3": (660, "mp3"), "音楽.wav": (880, "wav")},
             440),
            ("mp3 before wav", {"音楽.mp3": (660, "mp3"), "音楽.wav": (880, "wav")}, 660),
            ("wav", {"音楽.wav": (880, "wav")}, 880),
            ("format from the content, not the name", {"音楽.wav": (550, "mp3"), "音楽.ogg": (0, "garbage")}, 550),
        ]
        if not harness.ON_WINDOWS:  # Windows keeps names in UTF-16: an unpacked archive's names are already right
            cases.append(("file name in Shift-JIS", {SHIFT_JIS_NAME: (330, "ogg")}, 330))
        for name, files, expected in cases:
            with self.subTest(name):
                folder = harness.music_folder({n: f for n, f in files.items() if f[1] != "garbage"})
                for n, (_, kind) in files.items():
                    if kind == "garbage":
                        with open(os.path.join(folder, n), "wb") as f:
                            f.write(b"not music at all" * 64)
                self.assert_heard(folder, expected)


if __name__ == "__main__":
    harness.main()
