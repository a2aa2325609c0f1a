// onsets.cpp — onsets of decoded music with aubio.
//
// The music is folded to mono and fed to aubio's onset detector in hops of
// 32 samples at half the rate (1.45 ms) with its high-frequency-content
// function; aubio places each onset back at its start (its own delay
// compensation), and a short look at the samples puts it on the attack. One
// worker thread runs the analysis of the music being reviewed.
#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/analysis.h"

namespace {

// Analysed at half the rate (pairs of samples averaged): half the work, and
// onsets live well below 11 kHz. A hop of 32 there is 1.45 ms.
constexpr uint_t kRate = kPcmRate / 2;
constexpr uint_t kWindow = 128;
constexpr uint_t kHop = 32;
constexpr smpl_t kMinimumGapMs = 50;  // taps closer than this are not told apart by anyone

// aubio places an onset to within a hop or so. The attack is then put on
// the first sample, searched from a few hops before, where the rectified
// signal reaches half of its peak over the next 10 ms; when the sound before
// the search is already that loud (an onset inside busy music) aubio's
// place stands.
constexpr int kRefineBeforeFrames = 4 * 2 * kHop;  // at the full rate
constexpr int kRefinePeakFrames = kPcmRate / 100;

int mono_level(const PcmBuffer& pcm, size_t frame) {
  return std::abs(pcm[frame * 2] + pcm[frame * 2 + 1]);
}

double refine_onset_ms(const PcmBuffer& pcm, double onset_ms) {
  const int64_t frames = static_cast<int64_t>(pcm.size() / kPcmChannels);
  const int64_t from = std::max<int64_t>(0, std::llround(onset_ms * kPcmRate / 1000) - kRefineBeforeFrames);
  const int64_t to = std::min<int64_t>(frames, from + kRefineBeforeFrames + kRefinePeakFrames);
  if (to <= from) return onset_ms;
  int peak = 0;
  for (int64_t i = from; i < to; ++i) peak = std::max(peak, mono_level(pcm, static_cast<size_t>(i)));
  const int64_t lead_from = std::max<int64_t>(0, from - kRefineBeforeFrames);
  int lead = 0;
  for (int64_t i = lead_from; i < from; ++i) lead = std::max(lead, mono_level(pcm, static_cast<size_t>(i)));
  if (peak == 0 || lead * 2 >= peak) return onset_ms;
  for (int64_t i = from; i < to; ++i)
    if (mono_level(pcm, static_cast<size_t>(i)) * 2 >= peak) return i * 1000.0 / kPcmRate;
  return onset_ms;
}

std::future<std::vector<double>> running;
std::vector<double> finished;
bool have_finished = false;

}  // namespace

std::vector<double> find_onsets_ms(const PcmBuffer& pcm) {
  std::vector<double> onsets;
  aubio_onset_t* detector = new_aubio_onset(const_cast<char_t*>("hfc"), kWindow, kHop, kRate);
  fvec_t* hop = new_fvec(kHop);
  fvec_t* found = new_fvec(1);
  if (!detector || !hop || !found) {
    std::fprintf(stderr, "take_review: cannot set up the onset detector\n");
  } else {
    aubio_onset_set_minioi_ms(detector, kMinimumGapMs);
    const size_t frames = pcm.size() / kPcmChannels / 2;  // at the analysis rate
    for (size_t start = 0; start < frames; start += kHop) {
      for (uint_t i = 0; i < kHop; ++i) {
        const size_t at = (start + i) * 4;  // two stereo frames
        hop->data[i] = start + i < frames
                           ? (pcm[at] + pcm[at + 1] + pcm[at + 2] + pcm[at + 3]) / smpl_t(4 * 32768)
                           : 0;
      }
      aubio_onset_do(detector, hop, found);
      if (found->data[0] != 0) onsets.push_back(refine_onset_ms(pcm, aubio_onset_get_last_ms(detector)));
    }
  }
  if (found) del_fvec(found);
  if (hop) del_fvec(hop);
  if (detector) del_aubio_onset(detector);
  return onsets;
}

void onset_analysis_start(std::shared_ptr<const PcmBuffer> pcm) {
  have_finished = false;
  running = std::async(std::launch::async, [pcm] { return find_onsets_ms(*pcm); });
}

bool onset_analysis_done(std::vector<double>& onsets_ms) {
  if (!have_finished) {
    if (!running.valid() || running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    finished = running.get();
    have_finished = true;
  }
  onsets_ms = finished;
  return true;
}

void onset_analysis_wait(std::vector<double>& onsets_ms) {
  if (!have_finished && running.valid()) {
    finished = running.get();
    have_finished = true;
  }
  onsets_ms = finished;
}
