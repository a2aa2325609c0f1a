/*
 * Carries out the review's actions on the take: save, correct, undo the write, export. A corrected
 * write runs apply_correction, then worth_saving, then save_edits. Editor holds the edits and
 * TakeFiles what this run wrote and kept; undo_write does nothing while files.written is empty.
 */
#include "review/take_actions.h"

#include <cstdio>
#include <string>

#include "platform/text.h"
#include "review/chart_files.h"

namespace {

// Looks at just the first done entries of the history: with done at 2, a Correction at index 2
// does not count, and the correction can be applied again.
bool correction_applied(const Editor& editor) {
  for (size_t i = 0; i < editor.done; ++i)
    if (editor.history[i].kind == EditKind::Correction) return true;
  return false;
}

}  // namespace

bool save_edits(Editor& editor, TakeFiles& files, RecoveryWriter& writer, const Source& source) {
  std::string error;
  if (!save_editor(editor, source.save_name, files, writer, error)) {
    std::fprintf(stderr, "take_review: cannot write the take: %s\n", error.c_str());
    log_print("書き込みエラー\n");
    return false;
  }
  log_print("%s に書き込みました\n", source.save_name.c_str());
  if (!files.kept.empty()) log_print("元のテイク: %s\n", files.kept.c_str());
  return true;
}

bool apply_correction(const Correction& c, Editor& editor) {
  if (correction_applied(editor)) {
    log_print("補正は適用済みです\n");
    return false;
  }
  if (!correct_take(editor, chosen_grid(c), c.lateness, c.onsets)) {
    log_print("動かすノートがありません\n");
    return false;
  }
  return true;
}

bool worth_saving(const Editor& editor, const TakeFiles& files, const Source& source) {
  // An undo through restore_take empties files.written, so a chart's take is worth saving again
  // even with no edits.
  return dirty(editor) || (!source.chart.empty() && files.written.empty());
}

void write_corrected(const Correction& c, Editor& editor, TakeFiles& files, RecoveryWriter& writer,
                     const Source& source) {
  // A false here does not stop the save: a take already corrected, or with no note to move, may
  // still hold unsaved edits.
  apply_correction(c, editor);
  if (worth_saving(editor, files, source)) save_edits(editor, files, writer, source);
}

void undo_write(TakeFiles& files, Editor& editor, RecoveryWriter& writer, long long now_ms, const Source& source) {
  if (files.written.empty()) return;
  std::string error, restored;
  if (!restore_take(source.save_name, files, error, &restored)) {
    std::fprintf(stderr, "take_review: cannot put the take back: %s\n", error.c_str());
    log_print("書き込みエラー\n");
    return;
  }
  if (!files.set_aside.empty()) log_print("書き込み後の変更: %s\n", files.set_aside.c_str());
  log_print("%s を元に戻しました\n", source.save_name.c_str());
  // The note file no longer holds the edits: they are unsaved again, and the recovery keeps them,
  // made on the take on disk: the earlier take put back, or where the write made the file, the file opened.
  editor.saved_known = false;
  // restore_take clears written but leaves kept, so kept still tells the two cases apart here.
  if (files.kept.empty()) recovery_back_to_opened(writer, editor);
  else recovery_saved(writer, source.save_name, restored, editor);
  post_recovery(writer, editor, now_ms);
}

void write_charts(const Correction& c, const Editor& editor, const Source& source) {
  ChartSource chart;
  // The notes come from the editor, so edits not yet saved are exported too.
  chart.notes = editor.notes;
  chart.tempo = source.tempo.empty() ? chosen_grid(c).map : source.tempo;
  chart.music = source.music;
  chart.title = stem_of(source.music);
  const ExportResult result = export_charts(source.save_name, chart, source.chart);
  for (const std::string& line : result.log) log_print("%s\n", line.c_str());
  if (result.failed) std::fprintf(stderr, "take_review: a chart could not be written (the window's log says which)\n");
}
