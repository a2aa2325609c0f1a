"""A non-empty note file from an earlier run is kept as the backup; the new file holds this run only."""
import os

import harness
from harness import BACKUP_FILE, NOTE_FILE, Recorder, hold_key, tap_key

# Bytes no record could produce, so a rewrite instead of a rename shows.
EARLIER_TAKE = b"120,3,\r\n150,6,\r\n\xff\x00 no newline at the end"
OLDER_BACKUP = b"7,1,\r\n"


class PreviousTake(harness.RecorderTest):
    def test_backup_of_the_previous_take(self):
        cases = [
            # (note file before, backup before, backup expected after)
            ("non-empty take replaces the old backup", EARLIER_TAKE, OLDER_BACKUP, EARLIER_TAKE),
            ("non-empty take, no backup yet", EARLIER_TAKE, None, EARLIER_TAKE),
            ("empty take is not kept", b"", OLDER_BACKUP, OLDER_BACKUP),
        ]
        for name, notes_before, backup_before, backup_after in cases:
            with self.subTest(name):
                folder = harness.music_folder()
                for file_name, content in ((NOTE_FILE, notes_before), (BACKUP_FILE, backup_before)):
                    if content is not None:
                        with open(os.path.join(folder, file_name), "wb") as f:
                            f.write(content)
                run = Recorder(folder=folder)
                run.start()
                hold_key("space")
                run.wait_for_screen(lambda s: len(s.log_rows()) == 1, "one echo")
                tap_key("Escape")
                self.assertEqual(run.wait(), 0)
                self.assert_records(run.notes(), 1)
                with open(run.path(BACKUP_FILE), "rb") as f:
                    self.assertEqual(f.read(), backup_after)


if __name__ == "__main__":
    harness.main()
