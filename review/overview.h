// overview.h — the whole song at a glance: a strip with its waveform, the notes' density, the
// tempo map's changes, the part the lanes show and the cursor, left (start) to right (end).
// A click in the strip moves the cursor there.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/draw.h"
#include "review/lanes.h"
#include "review/take.h"
#include "review/tempo_map.h"
#include "review/waveform.h"

// Where a time of the song falls in the strip, and the time at an x of it (clamped to the song).
int overview_x(const Area& strip, double song_ms, double ms);
double overview_ms(const Area& strip, double song_ms, int x);
bool inside(const Area& area, int x, int y);
// Notes per column of the strip (`columns` of them), from a take sorted by frame.
std::vector<int> note_density(const std::vector<TakeNote>& notes, double song_ms, int columns);
// note_density kept until the notes' revision (edit.h), the song or the columns change: a long
// take is not walked on every frame.
struct DensityCache {
  uint64_t revision = UINT64_MAX;
  double song_ms = -1;
  int columns = -1;
  std::vector<int> counts;
};
const std::vector<int>& cached_density(DensityCache& cache, const std::vector<TakeNote>& notes, uint64_t revision,
                                       double song_ms, int columns);

constexpr uint32_t kOverviewCursorColor = 0xFFFFFF, kOverviewWaveColor = 0x5A6E8C;

// waveform may be null (not made yet), the map empty (no grid); revision: the notes' (edit.h).
void draw_overview(const Area& strip, double song_ms, double now_ms, const Waveform* waveform,
                   const std::vector<TakeNote>& notes, uint64_t revision, DensityCache& density,
                   const TempoMap& map, const LaneView& lanes);
