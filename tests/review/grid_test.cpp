// The song's grid, the player's lateness and the take moved onto the grid, on
// onsets and takes made here whose tempo, beats and lateness are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "review/correction.h"
#include "review/hits.h"
#include "review/lateness.h"
#include "review/snap.h"
#include "review/take_actions.h"
#include "review/take_file.h"
#include "review/tempo.h"

namespace {

// A small deterministic source of jitter: uniform in [-1, 1].
struct Jitter {
  uint32_t state;
  double next() {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1u << 23) - 1.0;
  }
};

struct Song {
  const char* name;
  double bpm;
  double first_beat_ms;
  double seconds;
  bool swing = false;       // off-beat eighths two thirds into the beat
  bool sixteenths = false;  // hi-hat on every sixteenth: an onset every 83 ms at 180 BPM
  double jitter_ms = 2;     // how far a played onset may sit off its beat
};

// Kick on beats 1 and 3, snare on 2 and 4, hi-hat on the eighths (or
// sixteenths), a little off the grid as played music is.
std::vector<Onset> song_onsets(const Song& s) {
  std::vector<Onset> onsets;
  Jitter jitter{7};
  const double beat = 60000.0 / s.bpm;
  for (int k = 0; s.first_beat_ms + k * beat < s.seconds * 1000; ++k) {
    const double t = s.first_beat_ms + k * beat;
    onsets.push_back({t + s.jitter_ms * jitter.next(), k % 2 == 0 ? 1.0f : 0.9f});
    if (s.sixteenths) {
      for (int q = 1; q < 4; ++q) onsets.push_back({t + q * beat / 4 + s.jitter_ms * jitter.next(), 0.25f});
    } else {
      onsets.push_back({t + beat * (s.swing ? 2.0 / 3 : 0.5) + s.jitter_ms * jitter.next(), 0.3f});
    }
  }
  std::sort(onsets.begin(), onsets.end(), [](const Onset& a, const Onset& b) { return a.ms < b.ms; });
  return onsets;
}

double beat_error_ms(const Grid& grid, double true_first_beat_ms) {
  const double beat = grid.beat_ms();
  const double d = std::fmod(grid.first_beat_ms() - true_first_beat_ms, beat);
  return std::fabs(d) > beat / 2 ? std::fabs(d) - beat : std::fabs(d);
}

TEST(Tempo, KnownSongsComeBackWithTheirBpmAndBeats) {
  const std::vector<Song> songs = {
      {"89 BPM, the slowest", 89, 250, 60},
      {"100 BPM", 100, 0, 60},
      {"120 BPM from 1.3 s", 120, 1300, 90},
      {"a tempo between integers", 128.37, 410, 90},
      {"swung eighths", 112, 90, 60, true},
      {"150 BPM", 150, 55, 60},
      {"174.5 BPM", 174.5, 700, 60},
      {"180 BPM with sixteenths, dense", 180, 120, 60, false, true},
      {"a whole 4-minute song", 140, 333, 240},
      {"205 BPM, the fastest", 205, 20, 60},
  };
  for (const Song& s : songs) {
    SCOPED_TRACE(s.name);
    const Tempo tempo = find_tempo(song_onsets(s));
    ASSERT_TRUE(tempo.steady);
    ASSERT_FALSE(tempo.grids.empty());
    EXPECT_NEAR(tempo.grids[0].bpm(), s.bpm, 0.05);
    EXPECT_LE(std::fabs(beat_error_ms(tempo.grids[0], s.first_beat_ms)), 3.0);
    EXPECT_NEAR(tempo.grids[0].first_beat_ms(), s.first_beat_ms, 3.0) << "the first beat with an onset on it";
    EXPECT_GT(tempo.confidence, 0.6);
  }
}

TEST(Tempo, AlternativesHoldTheDoubleAndTheHalf) {
  const Tempo tempo = find_tempo(song_onsets({"120", 120, 0, 60}));
  ASSERT_TRUE(tempo.steady);
  bool twice = false, half = false;
  for (const Grid& g : tempo.grids) {
    twice = twice || std::fabs(g.bpm() - 240) < 0.1;
    half = half || std::fabs(g.bpm() - 60) < 0.1;
  }
  EXPECT_TRUE(twice);
  EXPECT_TRUE(half);
  // The half tempo's beats fall on the kicks (strength 1), not on the snares.
  for (const Grid& g : tempo.grids)
    if (std::fabs(g.bpm() - 60) < 0.1) {
      EXPECT_NEAR(std::fmod(g.first_beat_ms(), 1000.0), 0, 3.0);
    }
}

TEST(Tempo, NoSteadyTempoIsSaidAndNoGridMadeUp) {
  struct Case {
    const char* name;
    std::vector<Onset> onsets;
  };
  std::vector<Onset> scattered;
  Jitter random{42};
  double t = 0;
  for (int i = 0; i < 400; ++i) {
    t += 60 + 400 * (random.next() + 1) / 2;  // gaps of 60..460 ms at random
    scattered.push_back({t, static_cast<float>(0.2 + 0.3 * (random.next() + 1))});
  }
  std::vector<Onset> free_time;  // phrases whose every gap differs from the last by up to 30 %
  double gap = 400;
  for (double at = 0; at < 60000; at += gap) {
    free_time.push_back({at, 1.0f});
    gap = std::clamp(gap * (1 + 0.3 * random.next()), 200.0, 900.0);
  }
  const std::vector<Case> cases = {
      {"no onsets", {}},
      {"a few clicks", {{0, 1}, {500, 1}, {1000, 1}, {1500, 1}, {2000, 1}}},
      {"onsets at random", scattered},
      {"free time", free_time},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tempo tempo = find_tempo(c.onsets);
    EXPECT_FALSE(tempo.steady);
    EXPECT_TRUE(tempo.grids.empty());
  }
}

// Beats at the given times, each with an eighth between it and the next, as song_onsets plays them.
// With `lost_snares`, the snares on beats 29 and 31 of every 32 are lost in a chord's release, as
// fluidsynth's band plays them: two faint onsets 10 ms before and 20 ms after instead.
std::vector<Onset> onsets_at(const std::vector<double>& beats, bool lost_snares = false) {
  std::vector<Onset> onsets;
  for (size_t k = 0; k + 1 < beats.size(); ++k) {
    if (lost_snares && (k % 32 == 29 || k % 32 == 31)) {
      onsets.push_back({beats[k] - 10, 0.04f});
      onsets.push_back({beats[k] + 20, 0.03f});
    } else {
      onsets.push_back({beats[k], k % 2 ? 0.9f : 1.0f});
    }
    onsets.push_back({(beats[k] + beats[k + 1]) / 2, 0.3f});
  }
  return onsets;
}

// The largest distance from a beat of the music to the grid's nearest beat.
double largest_beat_error_ms(const Grid& grid, const std::vector<double>& beats) {
  double worst = 0;
  for (double b : beats) worst = std::max(worst, std::fabs(b - nearest_point_ms(grid.map, b, 1)));
  return worst;
}

TEST(TempoMap, FollowsASongWhoseTempoChanges) {
  struct Case {
    const char* name;
    std::vector<double> beats;
    bool lost_snares;
    size_t segments_at_most;
    double change_ms;  // where the first change is, or 0
    double first_bpm, last_bpm;
  };
  std::vector<double> step, slowing, drifting, drifting_150, steady;
  for (int k = 0; k < 64; ++k) step.push_back(500 + (k < 32 ? k * 500.0 : 16000 + (k - 32) * 400.0));
  double at = 500;
  for (int k = 0; k < 96; ++k, at += 500 * (k < 64 ? 1 : 1 + 0.3 * (k - 63) / 32)) slowing.push_back(at);
  at = 500;
  for (int k = 0; k < 128; ++k, at += 60000 / (120 * (1 + 0.02 * std::sin(2 * 3.14159265 * k / 64)))) drifting.push_back(at);
  at = 400;
  for (int k = 0; k < 192; ++k, at += 60000 / (150 * (1 + 0.02 * std::sin(2 * 3.14159265 * k / 64)))) drifting_150.push_back(at);
  for (int k = 0; k < 96; ++k) steady.push_back(500 + k * 500.0);
  std::vector<double> played;  // steady, each beat played up to 4.5 ms off: one in five more than 3.5
  Jitter hands{5};
  for (int k = 0; k < 96; ++k) played.push_back(500 + k * 500.0 + 4.5 * hands.next());
  const std::vector<Case> cases = {
      {"120 then 150 from a bar line", step, false, 2, 16500, 120, 150},
      {"a ritardando over the last 8 bars", slowing, false, 40, 32500, 120, 0},
      {"the same, snares lost in the chords", slowing, true, 40, 32500, 120, 0},
      {"drifting 2 % either way", drifting, false, 64, 0, 0, 0},
      {"drifting at 150 BPM, snares lost in the chords", drifting_150, true, 96, 0, 0, 0},
      {"steady: one segment", steady, false, 1, 0, 120, 120},
      {"steady as played, beats off here and there: one segment", played, false, 1, 0, 120, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tempo tempo = find_tempo(onsets_at(c.beats, c.lost_snares));
    ASSERT_TRUE(tempo.steady);
    const Grid& grid = tempo.grids[0];
    const TempoMap& map = grid.map;
    EXPECT_LE(map.size(), c.segments_at_most);
    // The last beat has no onset of its own; the one before it alone off the line proves no change.
    EXPECT_LE(largest_beat_error_ms(grid, std::vector<double>(c.beats.begin(), c.beats.end() - 2)), 5.0) << map.size() << " segments";
    EXPECT_NEAR(map.front().start_ms, c.beats.front(), 3.0);
    EXPECT_DOUBLE_EQ(grid.bpm(), map.front().bpm) << "bpm is the first segment's";
    if (c.first_bpm > 0) { EXPECT_NEAR(map.front().bpm, c.first_bpm, 0.01); }
    if (c.last_bpm > 0) { EXPECT_NEAR(map.back().bpm, c.last_bpm, 0.01); }
    // Where segments meet, no beat line stands beside the next segment's first.
    const std::vector<double> lines = points_between(map, c.beats.front(), c.beats.back(), 1);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_GT(lines[i] - lines[i - 1], 250.0) << "beat lines at " << lines[i - 1];
    if (c.change_ms > 0) {
      ASSERT_GE(map.size(), 2u);
      // Within a beat; where a slowing begins gently its first segment may start a beat early.
      EXPECT_NEAR(map[1].start_ms, c.change_ms, 500.0 + 5.0);
    }
  }
}

// Played music strays a few ms either side of its tempo, and the beat tracker now and then takes
// an onset off the beat: a steady stretch is still one segment, its BPM exact, and the step
// between two stretches lands within a beat.
TEST(TempoMap, PlayedStretchesAreOneSegmentEach) {
  struct Case {
    const char* name;
    double jitter_ms;
    std::vector<int> late_beats;  // beats played 40 ms late
  };
  const std::vector<Case> cases = {
      {"played 4 ms either side", 4, {}},
      {"played 6 ms either side", 6, {}},
      {"4 ms, and beats out of place here and there", 4, {20, 57, 131, 170}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> beats;
    Jitter hands{7};
    double at = 400;
    for (int k = 0; k < 192; ++k, at += k <= 96 ? 320 : 400) beats.push_back(at + c.jitter_ms * hands.next());
    for (int k : c.late_beats) beats[static_cast<size_t>(k)] += 40;
    const Tempo tempo = find_tempo(onsets_at(beats));
    ASSERT_TRUE(tempo.steady);
    const TempoMap& map = tempo.grids[0].map;
    ASSERT_EQ(map.size(), 2u);
    EXPECT_NEAR(map[0].bpm, 187.5, 0.05);
    EXPECT_NEAR(map[1].bpm, 150.0, 0.05);
    EXPECT_NEAR(map[1].start_ms, 400 + 96 * 320.0, 320.0);
  }
}

// A take of the song's kicks, snares and every other eighth, tapped with
// uniform jitter and a lateness, as the recorder writes it: whole frames.
std::vector<double> tapped_ms(const Song& s, double late_ms, double jitter_ms, uint32_t seed, int shift_frames = 0) {
  std::vector<double> notes;
  Jitter jitter{seed};
  const double beat = 60000.0 / s.bpm;
  for (int k = 0; s.first_beat_ms + k * beat < s.seconds * 1000; ++k) {
    const double t = s.first_beat_ms + k * beat;
    for (double at : {t, t + beat * (s.swing ? 2.0 / 3 : 0.5)}) {
      if (at != t && k % 2) continue;
      const int frame = static_cast<int>(std::floor((at + late_ms + jitter_ms * jitter.next()) * 60 / 1000));
      notes.push_back(note_ms(frame + shift_frames));
    }
  }
  return notes;
}

TEST(Lateness, FromTheWholeTakeAgainstTheMusic) {
  struct Case {
    Song song;
    double late_ms;
  };
  // A frame is counted when its iteration starts, so a tap reads on average half a frame early.
  const double counted = -1000.0 / 60 / 2;
  const std::vector<Case> cases = {
      {{"120 BPM on time", 120, 200, 60}, 0},
      {{"120 BPM late", 120, 200, 60}, 45},
      {{"150 BPM early", 150, 30, 60}, -30},
      {{"180 BPM with sixteenths, 50 ms late", 180, 120, 60, false, true}, 50},
      {{"180 BPM with sixteenths, 70 ms late", 180, 120, 60, false, true}, 70},
      {{"swung, late", 112, 90, 60, true}, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.song.name);
    const std::vector<Onset> music = song_onsets(c.song);
    const Lateness base = find_lateness(tapped_ms(c.song, c.late_ms, 20, 3), music);
    ASSERT_TRUE(base.found);
    EXPECT_NEAR(base.ms, c.late_ms + counted, 3.0);
    EXPECT_TRUE(base.offered);
    EXPECT_NEAR(base.spread_ms, 20 / std::sqrt(3.0), 3.0) << "uniform ±20 ms and the frames' own steps";
    EXPECT_EQ(base.frames, static_cast<int>(std::lround(base.ms * 60 / 1000)));
    for (int shift = 1; shift <= 3; ++shift) {
      const Lateness moved = find_lateness(tapped_ms(c.song, c.late_ms, 20, 3, shift), music);
      EXPECT_NEAR(moved.ms - base.ms, shift * 1000.0 / 60, 3.0) << "moved " << shift << " frames";
    }
  }
}

TEST(Lateness, NeverADivisionOff) {
  // Dense music: an onset on every eighth at 150 BPM (200 ms apart), a take on every eighth; with
  // accents, the take leaves out every other off-beat, as a chart of the drums would.
  struct Case {
    const char* name;
    bool accented;   // kick and snare on the beats (their low and middle bands), hi-hats between
    double late_ms;
    bool ambiguous;
  };
  const std::vector<Case> cases = {
      {"every eighth alike, on time", false, 10, true},
      {"every eighth alike, late", false, 120, true},
      {"accented beats, on time", true, 10, false},
      {"accented beats, a Bluetooth headset's +250 ms", true, 250, false},
  };
  const double counted = -1000.0 / 60 / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Onset> music;
    std::vector<double> take;
    Jitter jitter{9};
    for (int k = 0; k < 240; ++k) {
      const double at = 300 + k * 200.0;
      Onset o{at, 0.5f};
      if (c.accented) {
        o.low = k % 2 == 0 ? 0.4f : 0.0f;
        o.mid = k % 2 == 0 ? 0.3f : 0.02f;
      }
      music.push_back(o);
      if (c.accented && k % 4 == 3) continue;
      take.push_back(note_ms(static_cast<int>(std::floor((at + c.late_ms + 8 * jitter.next()) * 0.06))));
    }
    const Lateness l = find_lateness(take, music);
    ASSERT_TRUE(l.found);
    EXPECT_EQ(l.ambiguous, c.ambiguous);
    if (c.ambiguous) {
      EXPECT_FALSE(l.offered);
      EXPECT_EQ(l.frames, 0);
      const double nearer = std::fabs(l.ms - c.late_ms - counted) < std::fabs(l.other_ms - c.late_ms - counted) ? l.ms : l.other_ms;
      EXPECT_NEAR(nearer, c.late_ms + counted, 3.0) << "the truth is one of the two";
      EXPECT_NEAR(std::fabs(l.ms - l.other_ms), 200, 3.0) << "an eighth apart";
    } else {
      EXPECT_TRUE(l.offered);
      EXPECT_NEAR(l.ms, c.late_ms + counted, 3.0);
    }
  }
}

TEST(Lateness, ABeatOffIsNeverRead) {
  // 170 BPM in sixteenths as a band is heard: kick and snare on the beats (their bands), faint
  // hi-hats on every sixteenth (some lost after the snare) and fainter tails between, whose
  // strengths over their median count as much as the drums'. A chart of every beat and a run of sixteenths on every other beat,
  // tapped +-8 ms and moved by whole frames: a beat off (353 ms) lies inside the search too.
  std::vector<Onset> music;
  std::vector<double> points;
  Jitter jitter{21};
  const double beat = 60000.0 / 170;
  for (int k = 0; k < 120; ++k) {
    const double t = 400 + k * beat;
    music.push_back({t, 0.1f, k % 2 ? 0.01f : 0.04f, k % 2 ? 0.04f : 0.02f});
    for (int q = 1; q < 4; ++q)  // after the snare only the off-beat hat is found
      if (k % 2 == 0 || q == 2) music.push_back({t + q * beat / 4, static_cast<float>(0.012 + 0.006 * jitter.next())});
    music.push_back({t + beat * 0.4, 0.002f});
    points.push_back(t);
    if (k % 2)
      for (int q = 1; q < 4; ++q) points.push_back(t + q * beat / 4);
  }
  std::sort(music.begin(), music.end(), [](const Onset& a, const Onset& b) { return a.ms < b.ms; });
  std::vector<int> tapped;
  for (double p : points) tapped.push_back(static_cast<int>(std::floor((p + 8 * jitter.next()) * 0.06)));
  int right = 0;
  for (int shift : {-2, 0, 1, 3, 6, 10, 15}) {
    SCOPED_TRACE(shift);
    std::vector<double> take;
    double truth = 0;
    for (size_t i = 0; i < points.size(); ++i) {
      take.push_back(note_ms(tapped[i] + shift));
      truth += (take.back() - points[i]) / static_cast<double>(points.size());
    }
    const Lateness l = find_lateness(take, music);
    ASSERT_TRUE(l.found);
    if (l.ambiguous) {
      EXPECT_FALSE(l.offered);
      EXPECT_LE(std::min(std::fabs(l.ms - truth), std::fabs(l.other_ms - truth)), 3.0) << "the truth is one of the two";
    } else {
      EXPECT_NEAR(l.ms, truth, 3.0) << "read " << l.ms;
      right += std::fabs(l.ms - truth) <= 3.0;
    }
  }
  EXPECT_GE(right, 4) << "most shifts are read, not only called ambiguous";
}

TEST(Lateness, TapsThatDoNotAgreeAreNotCorrected) {
  const Song song{"120", 120, 0, 60};
  const std::vector<Onset> music = song_onsets(song);
  struct Case {
    const char* name;
    std::vector<double> notes;
    bool found;
  };
  std::vector<double> wild;  // on the beats, but anywhere within ±90 ms of them
  Jitter jitter{11};
  for (int k = 0; k < 100; ++k) wild.push_back(note_ms(static_cast<int>(std::lround((k * 500 + 90 * jitter.next()) * 0.06))));
  std::vector<double> off_the_music;  // a steady take at a tempo the song does not have
  for (int k = 0; k < 100; ++k) off_the_music.push_back(k * 700 + 170);
  const std::vector<Case> cases = {
      {"spread wide", wild, true},
      {"at another tempo", off_the_music, true},
      {"three notes", {0, 500, 1000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Lateness l = find_lateness(c.notes, music);
    EXPECT_EQ(l.found, c.found);
    EXPECT_FALSE(l.offered);
    EXPECT_EQ(l.frames, 0);
  }
  EXPECT_FALSE(find_lateness({0, 500, 1000, 1500, 2000}, {}).found);
}

// Onsets at 90 BPM from 0 (a beat is 666.7 ms) over the first eight beats: straight eighths, or
// triplet eighths with a twelfth of a beat after the first two beats.
std::vector<Onset> music_at_90(bool triplets) {
  std::vector<Onset> onsets;
  const double beat = 60000.0 / 90;
  for (int k = 0; k < 8; ++k) {
    onsets.push_back({k * beat, 1.0f});
    if (k < 2 && triplets) onsets.push_back({k * beat + beat / 12, 0.2f});
    for (double at : triplets ? std::vector<double>{1.0 / 3, 2.0 / 3} : std::vector<double>{0.5})
      onsets.push_back({k * beat + at * beat, 0.3f});
  }
  std::sort(onsets.begin(), onsets.end(), [](const Onset& a, const Onset& b) { return a.ms < b.ms; });
  return onsets;
}

TEST(Snapping, EachNoteToTheFirstDivisionThatExplainsIt) {
  // 90 BPM from 0: a beat is 666.7 ms, 40 frames.
  const Grid grid = steady_grid(90, 0);
  Lateness on_time;
  on_time.found = on_time.offered = true;
  Lateness late = on_time;
  late.ms = 50;
  late.frames = 3;
  Lateness disagreeing = late;
  disagreeing.offered = false;
  const std::vector<Onset> straight = music_at_90(false), triplets = music_at_90(true), none;
  struct Case {
    const char* name;
    int frame;
    const Lateness& lateness;
    const std::vector<Onset>& music;
    int expected_frame;
    int division;
  };
  const std::vector<Case> cases = {
      {"a quarter", 41, on_time, straight, 40, 1},
      {"an eighth", 21, on_time, straight, 20, 2},
      {"a sixteenth", 11, on_time, straight, 10, 4},
      {"a triplet eighth in triplet music", 14, on_time, triplets, 13, 3},
      {"a triplet sixteenth in triplet music", 6, on_time, triplets, 7, 6},
      {"a twelfth of a beat with an onset on it", 4, on_time, triplets, 3, 12},
      {"a twelfth of a beat without one", 124, on_time, triplets, 124, 0},
      {"nearer a triplet point than a sixteenth, triplet music", 12, on_time, triplets, 13, 3},
      {"the same in a straight song: nothing explains it", 12, on_time, straight, 12, 0},
      {"the same without onsets: nothing explains it", 12, on_time, none, 12, 0},
      {"a triplet eighth in a straight song", 14, on_time, straight, 14, 0},
      {"no division explains it", 2, on_time, none, 2, 0},
      {"as far from a beat the music has an onset on: the beat", 2, on_time, straight, 0, 1},
      {"on its point already", 20, on_time, straight, 20, 2},
      {"late: a quarter 3 frames and a little after", 44, late, straight, 40, 1},
      {"late: a misfit loses only the lateness", 5, late, none, 2, 0},
      {"a lateness not offered is not taken out", 44, disagreeing, triplets, 43, 12},
      {"a lateness not offered: a misfit stays", 2, disagreeing, none, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapped s = snap_take({{c.frame, 6, 9}}, grid, c.lateness, c.music);
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0].frame, c.expected_frame);
    EXPECT_EQ(s.notes[0].position, 6) << "the lane is kept";
    EXPECT_EQ(s.notes[0].line, 9);
    EXPECT_EQ(s.divisions[0], c.division);
    EXPECT_EQ(s.misfits, c.division == 0 ? 1 : 0);
    EXPECT_EQ(s.moved, c.expected_frame != c.frame ? 1 : 0);
  }
}

TEST(Snapping, TheCorrectionAppliedSnapsAsThePanelShowsWithTheMusicsOnsets) {
  // A note nearer a triplet point than a sixteenth over triplet music: only the music's onsets
  // make the triplet a candidate, so the edit must see them as the panel's figures do.
  Correction c;
  c.notes = {{12, 6, 9}};
  c.onsets = music_at_90(true);
  c.tempo.steady = true;
  c.tempo.grids = {steady_grid(90, 0)};
  c.lateness.found = c.lateness.offered = true;
  choose_grid(c, 0);
  ASSERT_EQ(c.snapped.notes.size(), 1u);
  ASSERT_EQ(c.snapped.notes[0].frame, 13);
  Editor editor = open_editor(c.notes);
  ASSERT_TRUE(apply_correction(c, editor));
  EXPECT_EQ(editor.notes.size(), 1u);
  EXPECT_EQ(editor.notes[0].frame, 13);
}

TEST(Snapping, ATakeThatKeepsToTripletsIsItsOwnEvidence) {
  // Triplet eighths at 90 BPM over music with no onsets between the beats: tapped tightly the take
  // shows its triplets; tapped as loosely as a twelfth of a beat is wide it shows nothing.
  const Grid grid = steady_grid(90, 0);
  std::vector<Onset> beats;
  for (int k = 0; k < 16; ++k) beats.push_back({k * 666.67, 1.0f});
  std::vector<TakeNote> take;
  for (int k = 0; k < 16; ++k)
    for (int third = 0; third < 3; ++third) take.push_back({k * 40 + (third * 40 + 1) / 3, 1, k * 3 + third + 1});
  Lateness tight;
  tight.found = tight.offered = true;
  tight.spread_ms = 4;
  Lateness loose = tight;
  loose.spread_ms = 20;
  const Snapped kept = snap_take(take, grid, tight, beats);
  const Snapped not_shown = snap_take(take, grid, loose, beats);
  EXPECT_EQ(kept.misfits, 0);
  EXPECT_EQ(std::count(kept.divisions.begin(), kept.divisions.end(), 3), 32);
  EXPECT_EQ(std::count(not_shown.divisions.begin(), not_shown.divisions.end(), 3), 0);
  EXPECT_EQ(not_shown.misfits, 32) << "a third of a beat is 56 ms from a sixteenth at 90 BPM: nothing else explains it";
}

TEST(Snapping, TheTakeAsAWholeAndWithoutAGrid) {
  Lateness late;
  late.found = late.offered = true;
  late.ms = 33.3;
  late.frames = 2;
  const std::vector<TakeNote> take = {{42, 1, 1}, {22, 2, 2}, {12, 3, 3}, {62, 4, 4}};
  const Snapped snapped = snap_take(take, steady_grid(90, 0), late);
  // 40 (quarter), 20 (eighth), 10 (sixteenth), 60 (eighth): all moved 2 frames, now in order.
  ASSERT_EQ(snapped.notes.size(), 4u);
  EXPECT_EQ(snapped.notes[0].frame, 10);
  EXPECT_EQ(snapped.notes[0].position, 3);
  EXPECT_EQ(snapped.notes[3].frame, 60);
  EXPECT_EQ(snapped.divisions, (std::vector<int>{1, 2, 4, 2}));
  EXPECT_EQ(snapped.moved, 4);
  EXPECT_EQ(snapped.moved_by, (std::map<int, int>{{-2, 4}}));

  const Snapped no_grid = snap_take(take, Grid{}, late);
  EXPECT_EQ(no_grid.notes[0].frame, 10);
  EXPECT_EQ(no_grid.notes[3].frame, 60);
  EXPECT_EQ(no_grid.misfits, 0) << "without a grid no note is a misfit";
  EXPECT_EQ(no_grid.divisions, (std::vector<int>{0, 0, 0, 0}));
}

// The game reads frames from the first a recorder writes, one note a frame, in order: the change
// keeps every note there, and of notes that land on one frame the earliest in the take stays.
TEST(Snapping, TheChangedTakeIsOneTheReadersTake) {
  Lateness on_time;
  on_time.found = on_time.offered = true;
  Lateness very_late = on_time;
  very_late.ms = 200;
  very_late.frames = 12;
  struct Case {
    const char* name;
    std::vector<int> frames;  // the take, lanes 1, 2, ... in this order
    Grid grid;
    const Lateness& lateness;
    std::vector<int> expected_frames, expected_lanes;
    int moved, dropped;
  };
  const std::vector<Case> cases = {
      {"no grid: the first notes stop at the first frame", {0, 1, 5, 30}, Grid{}, very_late, {-5, 18}, {1, 4}, 2, 2},
      {"misfits and a note snapped before the first frame", {0, 5, 6, 60}, steady_grid(60, 0), very_late, {-5, 48}, {1, 4}, 2, 2},
      {"a double tap snapped onto one point", {39, 41, 80}, steady_grid(90, 0), on_time, {40, 80}, {1, 3}, 1, 1},
      {"three onto one point", {39, 40, 41}, steady_grid(90, 0), on_time, {40}, {1}, 1, 2},
      {"two notes of the take on one frame", {30, 30, 60}, Grid{}, on_time, {30, 60}, {1, 3}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TakeNote> take;
    for (size_t i = 0; i < c.frames.size(); ++i) take.push_back({c.frames[i], static_cast<int>(i) + 1, static_cast<int>(i) + 1});
    const Snapped s = snap_take(take, c.grid, c.lateness);
    std::vector<int> frames, lanes;
    for (const TakeNote& n : s.notes) {
      frames.push_back(n.frame);
      lanes.push_back(n.position);
    }
    EXPECT_EQ(frames, c.expected_frames);
    EXPECT_EQ(lanes, c.expected_lanes);
    EXPECT_EQ(s.moved, c.moved);
    EXPECT_EQ(s.dropped, c.dropped);
    EXPECT_EQ(s.divisions.size(), take.size()) << "one per note of the take as given";
    int counted = 0;
    for (const auto& [by, notes] : s.moved_by) counted += notes;
    EXPECT_EQ(counted, c.moved) << "moved_by counts the notes as written";
    const Take back = parse_take(take_text(s.notes));
    EXPECT_TRUE(back.bad_lines.empty()) << "the reader sets aside none of it";
    EXPECT_EQ(back.notes.size(), s.notes.size());
    Correction correction;
    correction.snapped = s;
    EXPECT_TRUE(changes_take(correction)) << "a note dropped is a change to write";
  }
}

TEST(Snapping, AcrossATempoChange) {
  // 120 BPM from 0, 150 BPM from 2000 ms: a beat is 30 frames, then 24.
  const Grid grid{{{0, 120}, {2000, 150}}};
  Lateness on_time;
  on_time.found = on_time.offered = true;
  const Snapped s = snap_take({{61, 1, 1}, {119, 2, 2}, {145, 3, 3}, {137, 4, 4}}, grid, on_time);
  ASSERT_EQ(s.notes.size(), 4u);
  // A beat at 120 (60), the change (120), a sixteenth at 150 (2300 ms: 138; at 120 BPM it would
  // be 2250 ms, 135) and a beat at 150 (2400 ms: 144).
  EXPECT_EQ(s.notes[0].frame, 60);
  EXPECT_EQ(s.notes[1].frame, 120);
  EXPECT_EQ(s.notes[2].frame, 138);
  EXPECT_EQ(s.notes[3].frame, 144);
}

TEST(Snapping, AJitteredTakeLandsOnItsGrid) {
  // A melody in sixteenths and triplet eighths over the drums, tapped ±5 ms and 40 ms late: with the
  // frames' own steps a note lands up to 13 ms off its point, and 16ths and triplets are 33 ms apart.
  const Song song{"150", 150, 55, 60};
  std::vector<Onset> music = song_onsets(song);
  const Tempo tempo = find_tempo(music);
  ASSERT_TRUE(tempo.steady);
  const double beat = 400;
  std::vector<TakeNote> take;
  std::vector<int> truth;
  Jitter jitter{5};
  for (int k = 0; k < 100; ++k) {
    const double point = song.first_beat_ms + k * beat + (k % 3 == 2 ? beat / 3 : (k % 4) * beat / 4);
    take.push_back({static_cast<int>(std::floor((point + 40 + 5 * jitter.next()) * 0.06)), k % 8 + 1, k + 1});
    truth.push_back(static_cast<int>(std::lround(point * 0.06)));
    music.push_back({point, 0.5f});
  }
  std::sort(music.begin(), music.end(), [](const Onset& a, const Onset& b) { return a.ms < b.ms; });
  std::vector<double> times;
  for (const TakeNote& n : take) times.push_back(note_ms(n.frame));
  const Lateness lateness = find_lateness(times, music);
  ASSERT_TRUE(lateness.offered);
  const Snapped snapped = snap_take(take, tempo.grids[0], lateness);
  int on_their_point = 0;
  for (const TakeNote& n : snapped.notes) on_their_point += n.frame == truth[static_cast<size_t>(n.line - 1)];
  EXPECT_EQ(on_their_point, 100);
  EXPECT_EQ(snapped.misfits, 0);
}

}  // namespace
