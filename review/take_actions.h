// take_actions.h — what take_review's keys do to the take and its files:
// save (Ctrl+S), the correction as an edit (G) or saved (W), undo of the
// write (U) and the take written as charts (E). Each says in the on-screen
// log what it did, the deeper cause of a failure on stderr.
#pragma once

#include "review/correction.h"
#include "review/edit.h"
#include "review/recovery.h"
#include "review/take_file.h"
#include "review/take_source.h"

// The edited take as the note file, through the safe path; the recovery file goes with it.
bool save_edits(Editor& editor, TakeFiles& files, RecoveryWriter& writer, const Source& source);

// The correction (lateness out, notes onto the grid) as one edit of the take as it is now.
bool apply_correction(const Correction& c, Editor& editor);

// A chart's take has no note file yet: it can be saved as one before any edit.
bool worth_saving(const Editor& editor, const TakeFiles& files, const Source& source);

// W: the correction applied, as an edit undo takes back, and the take saved.
void write_corrected(const Correction& c, Editor& editor, TakeFiles& files, RecoveryWriter& writer,
                     const Source& source);

// U: the note file back as it was before this run's write; the edits then unsaved again.
void undo_write(TakeFiles& files, Editor& editor, RecoveryWriter& writer, long long now_ms, const Source& source);

// The take as edited, as every chart format beside the note file; the timing is a chart's own,
// else the grid in use.
void write_charts(const Correction& c, const Editor& editor, const Source& source);
