// waveform_draw.cpp — the waveform's thread, and the waveform and the onsets along the lanes.
#include <algorithm>
#include <cmath>
#include <future>

#include "platform/draw.h"
#include "review/lanes.h"
#include "review/waveform.h"

namespace {

// The worker touches only its captured samples and hands its result over through the future. made
// and have_made have no lock, so the functions here must be called from one thread.
std::future<Waveform> making;
Waveform made;
bool have_made = false;

// The rows [top, bottom) of the lanes: row y holds the time around time_at_y(y).
std::vector<WaveBin> rows_of(const Waveform& waveform, double now_ms, const LaneView& view) {
  const double ms_per_row = 1.0 / view.pixels_per_ms;
  // Half a row below the bottom row's centre, so each row's span is centred on its own time. At
  // 0.5 pixels per ms a row covers 2 ms.
  const double lowest_ms = time_at_y(view.bottom - 1, now_ms, view) - ms_per_row / 2;
  return waveform_columns(waveform, lowest_ms, ms_per_row, view.bottom - view.top);  // [0]: the bottom row
}

}  // namespace

void waveform_start(std::shared_ptr<const PcmBuffer> pcm) {
  have_made = false;
  made = Waveform{};
  // The captured pointer keeps the samples alive until the work is done; it must not be null.
  // Assigning over an unfinished earlier std::async future waits for that one first.
  making = std::async(std::launch::async, [pcm = std::move(pcm)] { return make_waveform(*pcm); });
}

const Waveform* waveform_ready() {
  if (!have_made) {
    if (!making.valid() || making.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return nullptr;
    // get() empties the future and can be called only once, so have_made remembers that the result
    // has arrived.
    made = making.get();
    have_made = true;
  }
  return &made;
}

void waveform_end() {
  if (making.valid()) making.wait();
  making = {};
  made = Waveform{};
  have_made = false;
}

void draw_waveform(const Waveform& waveform, double now_ms, const LaneView& view) {
  const std::vector<WaveBin> rows = rows_of(waveform, now_ms, view);
  const double column = (view.right() - view.left) / 3.0;
  std::vector<Area> bands[3];
  for (size_t r = 0; r < rows.size(); ++r) {
    const int y = view.bottom - 1 - static_cast<int>(r);
    const uint16_t peaks[3] = {rows[r].low, rows[r].mid, rows[r].high};
    for (int b = 0; b < 3; ++b) {
      const int center = view.left + static_cast<int>(std::lround(column * (b + 0.5)));
      // With lanes 300 wide a column is 100 and the longest reach 49, which leaves a gap between
      // full bars of neighbouring bands. loudest is at least as large as each peak, so no bar
      // outgrows its column.
      const int reach = static_cast<int>(std::lround(peaks[b] * (column / 2 - 1) / waveform.loudest[b]));
      if (reach > 0) bands[b].push_back(Area{center - reach, y, center + reach, y + 1});
    }
  }
  const Color colors[3] = {kLowBandColor, kMidBandColor, kHighBandColor};
  for (int b = 0; b < 3; ++b) draw_boxes(bands[b].data(), bands[b].size(), colors[b]);
}

void draw_onset_ticks(const std::vector<Onset>& onsets, double now_ms, const LaneView& view) {
  const double from = time_at_y(view.bottom, now_ms, view), to = time_at_y(view.top, now_ms, view);
  // The binary search needs the onsets sorted by ms.
  const auto first = std::lower_bound(onsets.begin(), onsets.end(), from,
                                      [](const Onset& o, double ms) { return o.ms < ms; });
  for (auto o = first; o != onsets.end() && o->ms <= to; ++o) {
    const int y = note_center_y(o->ms, now_ms, view);
    if (y < view.top || y >= view.bottom) continue;
    // Full brightness and length come at strength 0.25. A strength of 0.125 gives level 110 + 72 =
    // 182 and length 4 + 4 = 8.
    const int level = 110 + static_cast<int>(145 * std::clamp(o->strength * 4.0f, 0.0f, 1.0f));
    const int length = 4 + static_cast<int>(8 * std::clamp(o->strength * 4.0f, 0.0f, 1.0f));
    draw_box(view.right() + 2, y, view.right() + 2 + length, y + 1, make_color(level, level, level), 1);
  }
}
