// correction.h — what take_review offers to change in a take: the song's
// grid, the player's lateness, the take moved onto the grid, and the figures
// for the take as tapped and as it would be after the change.
//
// Made once on the analysis thread from the onsets; choosing another of the
// tempo's grids remakes the snapped take on the main thread (a few ms).
#pragma once

#include <string>
#include <vector>

#include "platform/analysis.h"
#include "review/lateness.h"
#include "review/offsets.h"
#include "review/snap.h"
#include "review/take.h"
#include "review/tempo.h"

struct Correction {
  std::vector<TakeNote> notes;  // the take as tapped
  std::vector<Onset> onsets;
  Tempo tempo;
  size_t grid = 0;              // the one of tempo.grids in use
  Lateness lateness;
  Snapped snapped;              // the take after the change
  OffsetSummary before, after;  // each against the music's onsets
};

Correction make_correction(const std::vector<TakeNote>& notes, const std::vector<Onset>& onsets);
void choose_grid(Correction& correction, size_t grid);  // another of the tempo's grids; the snapped take follows
const Grid& chosen_grid(const Correction& correction);   // an empty map when the song has no steady tempo
bool changes_take(const Correction& correction);         // writing it would move or drop a note

// " bpm=... first_beat_ms=... lateness_ms=... moved=..." for the exit line: "none" where nothing was found.
std::string correction_fields(const Correction& correction);
std::string unanalysed_fields();  // the same fields when the analysis did not finish: "none" or 0 in each
