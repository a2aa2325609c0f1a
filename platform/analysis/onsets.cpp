// onsets.cpp — onsets of decoded music with aubio.
//
// The music is folded to mono at half the rate (pairs of stereo frames
// averaged: half the work, and onsets live well below 11 kHz) and fed to
// aubio's onset detector in hops of 32 samples (1.45 ms) with its
// high-frequency-content function. aubio places each onset back at its
// start (its own delay compensation) to within a hop or so; a short look at
// the samples then puts it on the attack. One worker thread analyses the
// music being reviewed, taking the hit sounds out of its folded copy.
#include <aubio/aubio.h>
#ifdef _WIN32
#define NOMINMAX  // std::min and std::max, not the macros
#include <windows.h>
#undef near  // old 16-bit pointer words, names here
#undef far
#else
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "platform/analysis.h"

namespace {

constexpr uint_t kRate = kPcmRate / 2;
constexpr uint_t kWindow = 128;
constexpr uint_t kHop = 32;
// Onsets closer than this count as one. A longer gap let a faint onset just
// before a drum hit (the tail of a chord) hide the hit itself.
constexpr smpl_t kMinimumGapMs = 20;

// The attack is the first sample, searched from a few hops before aubio's
// onset, where the rectified signal reaches half of its peak over the next
// 10 ms. When the sound before the search is already that loud (an onset
// inside busy music) aubio's place stands.
constexpr int64_t kRefineBefore = 4 * kHop;
constexpr int64_t kRefinePeak = kRate / 100;

using Folded = std::vector<int16_t>;  // mono at kRate

Folded fold(const PcmBuffer& pcm) {
  Folded mono(pcm.size() / 4);
  for (size_t i = 0; i < mono.size(); ++i)
    mono[i] = static_cast<int16_t>((pcm[i * 4] + pcm[i * 4 + 1] + pcm[i * 4 + 2] + pcm[i * 4 + 3]) / 4);
  return mono;
}

// Folds again where a sound was added, leaving it out: every copy has the
// same length, so the copies that cover a frame are neighbours in `at`.
void take_out(const PcmBuffer& pcm, AddedSound added, Folded& mono) {
  const int64_t length = static_cast<int64_t>(added.mono.size());
  std::vector<int64_t>& at = added.at;
  std::sort(at.begin(), at.end());
  const auto added_at = [&](int64_t frame, size_t near) {
    int32_t sum = 0;
    for (size_t m = near; m < at.size() && at[m] <= frame; ++m)
      if (frame < at[m] + length) sum += added.mono[static_cast<size_t>(frame - at[m])];
    for (size_t m = near; m-- > 0 && at[m] + length > frame;)
      if (at[m] <= frame) sum += added.mono[static_cast<size_t>(frame - at[m])];
    return sum;
  };
  const int64_t folded = static_cast<int64_t>(mono.size());
  for (size_t j = 0; j < at.size(); ++j) {
    const int64_t first = std::max<int64_t>(0, at[j] / 2);
    const int64_t last = std::min<int64_t>(folded - 1, (at[j] + length) / 2);
    for (int64_t i = first; i <= last; ++i) {
      const size_t k = static_cast<size_t>(i) * 4;
      const int32_t sum = pcm[k] + pcm[k + 1] + pcm[k + 2] + pcm[k + 3] -
                          2 * (added_at(2 * i, j) + added_at(2 * i + 1, j));
      mono[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp(sum / 4, -32768, 32767));
    }
  }
}

// The onset on its attack, with the jump in level there as its strength.
Onset refine_onset(const Folded& mono, double onset_ms) {
  const int64_t length = static_cast<int64_t>(mono.size());
  const int64_t from = std::max<int64_t>(0, std::llround(onset_ms * kRate / 1000) - kRefineBefore);
  const int64_t to = std::min<int64_t>(length, from + kRefineBefore + kRefinePeak);
  if (to <= from) return {onset_ms, 0};
  int peak = 0, lead = 0;
  for (int64_t i = from; i < to; ++i) peak = std::max(peak, std::abs(int{mono[static_cast<size_t>(i)]}));
  for (int64_t i = std::max<int64_t>(0, from - kRefineBefore); i < from; ++i)
    lead = std::max(lead, std::abs(int{mono[static_cast<size_t>(i)]}));
  const float strength = static_cast<float>(std::max(0, peak - lead)) / 32768.0f;
  if (peak == 0 || lead * 2 >= peak) return {onset_ms, strength};
  for (int64_t i = from; i < to; ++i)
    if (std::abs(int{mono[static_cast<size_t>(i)]}) * 2 >= peak) return {i * 1000.0 / kRate, strength};
  return {onset_ms, strength};
}

// The RMS of the low (below 200 Hz) and middle (200 Hz..4 kHz) bands over
// 20 ms after the onset against the 20 ms before it, each a jump or 0. Two
// one-pole low-passes, run from a few ms earlier so they have settled.
constexpr int64_t kBandWindow = kRate / 50;
constexpr int64_t kBandSettle = kRate / 200;

void add_bands(const Folded& mono, Onset& onset) {
  const int64_t at = std::llround(onset.ms * kRate / 1000);
  const int64_t from = std::max<int64_t>(0, at - kBandWindow - kBandSettle);
  const int64_t to = std::min<int64_t>(static_cast<int64_t>(mono.size()), at + kBandWindow);
  const double pi = 3.14159265358979;
  const double a_low = 1 - std::exp(-2 * pi * 200 / kRate), a_high = 1 - std::exp(-2 * pi * 4000 / kRate);
  double below_200 = 0, below_4k = 0;
  double low[2] = {0, 0}, mid[2] = {0, 0};
  int64_t counted[2] = {0, 0};
  for (int64_t i = from; i < to; ++i) {
    const double x = mono[static_cast<size_t>(i)] / 32768.0;
    below_200 += a_low * (x - below_200);
    below_4k += a_high * (x - below_4k);
    if (i < at - kBandWindow) continue;
    const int side = i >= at ? 1 : 0;
    low[side] += below_200 * below_200;
    mid[side] += (below_4k - below_200) * (below_4k - below_200);
    ++counted[side];
  }
  if (counted[0] == 0 || counted[1] == 0) return;
  const auto jump = [&](const double* e) {
    return static_cast<float>(std::max(0.0, std::sqrt(e[1] / counted[1]) - std::sqrt(e[0] / counted[0])));
  };
  onset.low = jump(low);
  onset.mid = jump(mid);
}

std::vector<Onset> onsets_of(const Folded& mono) {
  std::vector<Onset> onsets;
  aubio_onset_t* detector = new_aubio_onset(const_cast<char_t*>("hfc"), kWindow, kHop, kRate);
  fvec_t* hop = new_fvec(kHop);
  fvec_t* found = new_fvec(1);
  if (!detector || !hop || !found) {
    std::fprintf(stderr, "take_review: cannot set up the onset detector\n");
  } else {
    aubio_onset_set_minioi_ms(detector, kMinimumGapMs);
    for (size_t start = 0; start < mono.size(); start += kHop) {
      for (uint_t i = 0; i < kHop; ++i)
        hop->data[i] = start + i < mono.size() ? mono[start + i] / smpl_t(32768) : 0;
      aubio_onset_do(detector, hop, found);
      if (found->data[0] != 0) {
        onsets.push_back(refine_onset(mono, aubio_onset_get_last_ms(detector)));
        add_bands(mono, onsets.back());
      }
    }
  }
  if (found) del_fvec(found);
  if (hop) del_fvec(hop);
  if (detector) del_aubio_onset(detector);
  return onsets;
}

std::future<std::vector<Onset>> running;
std::vector<Onset> finished;
bool have_finished = false;

}  // namespace

std::vector<Onset> find_onsets(const PcmBuffer& pcm) { return onsets_of(fold(pcm)); }

void onset_analysis_start(std::shared_ptr<const PcmBuffer> pcm, AddedSound added, OnsetsThen then) {
  have_finished = false;
  running = std::async(std::launch::async, [pcm = std::move(pcm), added = std::move(added), then = std::move(then)] {
    // This thread only: the window and the sound come first.
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    setpriority(PRIO_PROCESS, 0, 10);  // on Linux, who 0 is the calling thread
#endif
    Folded mono = fold(*pcm);
    take_out(*pcm, added, mono);
    std::vector<Onset> onsets = onsets_of(mono);
    if (then) then(onsets);
    return onsets;
  });
}

bool onset_analysis_done(std::vector<Onset>& onsets) {
  if (!have_finished) {
    if (!running.valid() || running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    finished = running.get();
    have_finished = true;
  }
  onsets = finished;
  return true;
}

void onset_analysis_wait(std::vector<Onset>& onsets) {
  if (!have_finished && running.valid()) {
    finished = running.get();
    have_finished = true;
  }
  onsets = finished;
}
