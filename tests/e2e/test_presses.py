"""Space presses become records and echoes while the music plays; keys count only with the focus."""
import time

import harness
from harness import HEIGHT, READOUT_BOX, ROW_HEIGHT, WIDTH, Recorder, hold_key, tap_key


class Presses(harness.RecorderTest):
    def test_held_presses_and_a_quick_tap_are_recorded_and_echoed(self):
        run = Recorder(folder=harness.music_folder())
        first = run.start()
        self.assertEqual((first.width, first.height), (WIDTH, HEIGHT))
        self.assertEqual(harness.xdotool("getwindowname", run.wid).strip(), harness.WINDOW_TITLE)

        hold_key("space")
        time.sleep(0.2)
        hold_key("space", 0.3)
        time.sleep(0.2)
        tap_key("space")  # down and up within one frame still counts
        shot = run.wait_for_screen(lambda s: len(s.log_rows()) == 3, "three echoes")
        tap_key("Escape")
        self.assertEqual(run.wait(), 0)

        found = self.assert_records(run.notes(), 3)
        self.assert_log_matches(shot, found)
        # The outline and a comma's tail reach a pixel or two past the text's cells.
        log_box = (0, 0, 8 * max(len("[%d,%d,]" % r) for r in found) + 2, 3 * ROW_HEIGHT + 2)
        self.assertEqual(shot.colors(log_box), {harness.BLACK, harness.WHITE}, "echo: white text, black outline")
        self.assertEqual(shot.colors(READOUT_BOX), {harness.BLACK, harness.CYAN}, "readouts: pure cyan on black")
        self.assertTrue(shot.has_readouts())
        self.assertTrue(shot.all_black_except(log_box, READOUT_BOX), "nothing but black elsewhere")

    def test_keys_count_only_while_the_window_has_the_focus(self):
        run = Recorder(folder=harness.music_folder())
        run.start()
        harness.focus_nowhere()
        # Without the focus the loop holds: the frame readout stops changing.
        frozen = run.wait_for_screen(lambda s: s.rgb == harness.screenshot(run.wid).rgb, "a held frame")
        hold_key("space")
        tap_key("space")
        time.sleep(0.3)
        self.assertEqual(harness.screenshot(run.wid).rgb, frozen.rgb, "the loop ran on without the focus")
        self.assertEqual(run.notes(), b"", "a press without the focus was recorded")

        run.focus()
        if harness.ON_WINDOWS:  # Wine activates its unmanaged window on a click, not on an X focus change
            harness.click(run.wid, 320, 240)
        run.wait_for_screen(lambda s: s.rgb != frozen.rgb, "the loop going again")
        hold_key("space")
        run.wait_for_screen(lambda s: len(s.log_rows()) == 1, "one echo")
        tap_key("Escape")
        self.assertEqual(run.wait(), 0)
        self.assert_records(run.notes(), 1)


if __name__ == "__main__":
    harness.main()
