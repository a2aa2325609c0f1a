// onsets.cpp — onsets of decoded music with aubio.
//
// The music is folded to mono at half the rate (pairs of stereo frames
// averaged: half the work, and onsets live well below 11 kHz) and fed to
// aubio's onset detector in hops of 32 samples (1.45 ms) with its
// high-frequency-content function. aubio places each onset back at its
// start (its own delay compensation) to within a hop or so; a short look at
// the samples then puts it on the attack. One worker thread analyses the
// music being reviewed, taking the hit sounds out of its folded copy.
//
// Threads: the worker owns everything it reads (the music, the sounds, the
// hook) and shares one Analysis with the main thread, whose lock guards
// `done` and `onsets`; `stop` is atomic and read between blocks of work. The
// worker is detached, so an exit never waits for it: once told to stop it
// ends at its next block, and a stopped analysis never reports finished.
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
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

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

// The added sound is summed a window of sample frames at a time: a take with
// a note on every frame makes one long run of overlapping copies, and the
// sum's buffer stays this size however long the run. Even, so that the two
// frames of a folded sample fall in one window.
constexpr int64_t kTakeOutWindow = 1 << 15;

// Where a sound was added, folds again without it, in one pass over the
// sorted starts: within a window each start adds its sound once, times its
// number of copies, and the frames it reached are folded again less the sum.
// Any number of copies on one frame costs one copy's work. False when told
// to stop.
bool take_out(const PcmBuffer& pcm, AddedSound added, Folded& mono, const std::atomic<bool>& stop) {
  const int64_t length = static_cast<int64_t>(added.mono.size());
  const int64_t folded = static_cast<int64_t>(mono.size());
  const int64_t frames = 2 * folded;  // the frames that are folded; an odd last one is not
  std::vector<int64_t>& at = added.at;
  std::sort(at.begin(), at.end());
  struct Start {
    int64_t frame, copies;
  };
  std::vector<Start> starts;  // distinct, ascending, each reaching into the music
  for (int64_t frame : at) {
    if (frame + length <= 0 || frame >= frames) continue;
    if (!starts.empty() && starts.back().frame == frame) ++starts.back().copies;
    else starts.push_back({frame, 1});
  }
  std::vector<int64_t> sum(static_cast<size_t>(kTakeOutWindow));
  size_t first = 0;   // the first start whose sound reaches the window
  int64_t from = 0;   // the window's first frame
  while (first < starts.size()) {
    if (stop.load(std::memory_order_relaxed)) return false;
    from = std::max(from, std::max<int64_t>(0, starts[first].frame) & ~int64_t{1});
    if (from >= frames) break;  // the rest of the last copies lies past the music
    const int64_t to = std::min(frames, from + kTakeOutWindow);
    std::fill(sum.begin(), sum.end(), 0);
    int64_t reached = from;
    for (size_t m = first; m < starts.size() && starts[m].frame < to; ++m) {
      const int64_t begin = std::max(from, starts[m].frame), end = std::min(to, starts[m].frame + length);
      for (int64_t f = begin; f < end; ++f)
        sum[static_cast<size_t>(f - from)] += starts[m].copies * added.mono[static_cast<size_t>(f - starts[m].frame)];
      reached = std::max(reached, end);
    }
    const int64_t low = std::max(from, std::max<int64_t>(0, starts[first].frame));
    for (int64_t i = low / 2; 2 * i < reached; ++i) {
      const size_t p = static_cast<size_t>(i) * 4, k = static_cast<size_t>(2 * i - from);
      const int64_t value = (int64_t{pcm[p]} + pcm[p + 1] + pcm[p + 2] + pcm[p + 3] - 2 * (sum[k] + sum[k + 1])) / 4;
      mono[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
    }
    from = to;
    while (first < starts.size() && starts[first].frame + length <= from) ++first;
  }
  return true;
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

// Hops between two looks at `stop`: about 0.4 s of music, a few ms of work.
constexpr size_t kHopsPerBlock = 256;

std::vector<Onset> onsets_of(const Folded& mono, const std::atomic<bool>& stop) {
  std::vector<Onset> onsets;
  aubio_onset_t* detector = new_aubio_onset(const_cast<char_t*>("hfc"), kWindow, kHop, kRate);
  fvec_t* hop = new_fvec(kHop);
  fvec_t* found = new_fvec(1);
  if (!detector || !hop || !found) {
    std::fprintf(stderr, "take_review: cannot set up the onset detector\n");
  } else {
    aubio_onset_set_minioi_ms(detector, kMinimumGapMs);
    for (size_t start = 0; start < mono.size(); start += kHop) {
      if (start % (kHop * kHopsPerBlock) == 0 && stop.load(std::memory_order_relaxed)) break;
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

struct Analysis {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;            // under lock
  std::vector<Onset> onsets;    // under lock, once done
  std::atomic<bool> stop{false};
};

std::shared_ptr<Analysis> current;  // the main thread's; the worker holds its own reference
const std::atomic<bool> kNeverStop{false};

}  // namespace

std::vector<Onset> find_onsets(const PcmBuffer& pcm) { return onsets_of(fold(pcm), kNeverStop); }

void onset_analysis_start(std::shared_ptr<const PcmBuffer> pcm, AddedSound added, OnsetsThen then) {
  if (current) current->stop = true;
  current = std::make_shared<Analysis>();
  std::thread([analysis = current, pcm = std::move(pcm), added = std::move(added), then = std::move(then)] {
    // This thread only: the window and the sound come first.
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    setpriority(PRIO_PROCESS, 0, 10);  // on Linux, who 0 is the calling thread
#endif
    Folded mono = fold(*pcm);
    if (!take_out(*pcm, added, mono, analysis->stop)) return;
    std::vector<Onset> onsets = onsets_of(mono, analysis->stop);
    if (analysis->stop) return;
    if (then) then(onsets);
    const std::lock_guard<std::mutex> hold(analysis->lock);
    analysis->onsets = std::move(onsets);
    analysis->done = true;
    analysis->finished.notify_all();
  }).detach();
}

bool onset_analysis_done(std::vector<Onset>& onsets) {
  if (!current) return false;
  const std::lock_guard<std::mutex> hold(current->lock);
  if (!current->done) return false;
  onsets = current->onsets;
  return true;
}

void onset_analysis_wait(std::vector<Onset>& onsets) {
  if (!current) return;
  std::unique_lock<std::mutex> hold(current->lock);
  current->finished.wait(hold, [&] { return current->done; });
  onsets = current->onsets;
}

bool onset_analysis_finish(std::vector<Onset>& onsets, int most_ms) {
  if (!current) return false;
  std::unique_lock<std::mutex> hold(current->lock);
  if (current->finished.wait_for(hold, std::chrono::milliseconds(most_ms), [&] { return current->done; })) {
    onsets = current->onsets;
    return true;
  }
  current->stop = true;
  return false;
}
