// lateness.h — how late the player tapped, from the whole take against the music.
//
// One offset for the whole take: the one at which the notes, all together,
// sit best on the music's onsets (each onset a narrow bump as tall as its
// strength), searched from 120 ms early to 270 ms late. Pairing each note
// with its nearest onset instead would follow the drums wherever onsets come
// closer together than the player's lateness. The offset is then settled on
// the mean of the notes' distances to their onsets around it, and their
// standard deviation is the spread. As a correction it is offered only when
// the spread is small enough for one lateness to mean something (StepMania's
// AutoSync asks the same) and at least half the notes sit on an onset, and
// only in whole frames, as the note file counts them.
#pragma once

#include <vector>

#include "platform/analysis.h"

// Alignments a beat division or a beat apart can fit dense music almost alike.
// Every one within kAmbiguousShare of the best is weighed again on the accents
// alone (drums, bass, chords); when the best there does not lead the next by
// kAccentMargin, the lateness is ambiguous and no correction is offered.
constexpr double kEarliestLatenessMs = -120, kLatestLatenessMs = 270;  // Bluetooth headsets: up to +250 ms
constexpr double kAmbiguousShare = 0.7, kAccentMargin = 1.15;
constexpr double kOfferedSpreadMs = 30;  // a wider spread and the taps do not agree on one lateness

struct Lateness {
  bool found = false;     // enough notes line up with the music to say
  double ms = 0;          // positive: the taps came late
  double spread_ms = 0;   // standard deviation of the notes around it
  int matched = 0;        // notes with an onset near them once the lateness is taken out
  bool ambiguous = false;  // another alignment fits about as well: `ms` is the likelier, `other_ms` the other
  double other_ms = 0;
  bool offered = false;   // the taps agree and the alignment is clear: the correction is worth making
  int frames = 0;         // the correction in whole frames; 0 unless offered
};

Lateness find_lateness(const std::vector<double>& note_times_ms, const std::vector<Onset>& onsets);  // both ascending
