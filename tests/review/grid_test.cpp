// The song's grid, the player's lateness and the take moved onto the grid, on
// onsets and takes made here whose tempo, beats and lateness are known.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "review/correction.h"
#include "review/hits.h"
#include "review/lateness.h"
#include "review/snap.h"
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
  const double d = std::fmod(grid.first_beat_ms - true_first_beat_ms, beat);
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
    EXPECT_NEAR(tempo.grids[0].bpm, s.bpm, 0.05);
    EXPECT_LE(std::fabs(beat_error_ms(tempo.grids[0], s.first_beat_ms)), 3.0);
    EXPECT_NEAR(tempo.grids[0].first_beat_ms, s.first_beat_ms, 3.0) << "the first beat with an onset on it";
    EXPECT_GT(tempo.confidence, 0.6);
  }
}

TEST(Tempo, AlternativesHoldTheDoubleAndTheHalf) {
  const Tempo tempo = find_tempo(song_onsets({"120", 120, 0, 60}));
  ASSERT_TRUE(tempo.steady);
  bool twice = false, half = false;
  for (const Grid& g : tempo.grids) {
    twice = twice || std::fabs(g.bpm - 240) < 0.1;
    half = half || std::fabs(g.bpm - 60) < 0.1;
  }
  EXPECT_TRUE(twice);
  EXPECT_TRUE(half);
  // The half tempo's beats fall on the kicks (strength 1), not on the snares.
  for (const Grid& g : tempo.grids)
    if (std::fabs(g.bpm - 60) < 0.1) {
      EXPECT_NEAR(std::fmod(g.first_beat_ms, 1000.0), 0, 3.0);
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
  std::vector<Onset> slowing;  // a ritardando: every beat 1 % longer than the one before
  double beat = 400;
  for (double at = 0; at < 60000; at += beat, beat *= 1.01) slowing.push_back({at, 1.0f});
  const std::vector<Case> cases = {
      {"no onsets", {}},
      {"a few clicks", {{0, 1}, {500, 1}, {1000, 1}, {1500, 1}, {2000, 1}}},
      {"onsets at random", scattered},
      {"a tempo that keeps slowing", slowing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tempo tempo = find_tempo(c.onsets);
    EXPECT_FALSE(tempo.steady);
    EXPECT_TRUE(tempo.grids.empty());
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

TEST(Snapping, EachNoteToTheFirstDivisionThatExplainsIt) {
  // 90 BPM from 0: a beat is 666.7 ms, 40 frames.
  const Grid grid{90, 0};
  Lateness on_time;
  on_time.found = on_time.offered = true;
  Lateness late = on_time;
  late.ms = 50;
  late.frames = 3;
  Lateness disagreeing = late;
  disagreeing.offered = false;
  struct Case {
    const char* name;
    int frame;
    const Lateness& lateness;
    int expected_frame;
    int division;
  };
  const std::vector<Case> cases = {
      {"a quarter", 41, on_time, 40, 1},
      {"an eighth", 21, on_time, 20, 2},
      {"a sixteenth", 11, on_time, 10, 4},
      {"a triplet eighth", 14, on_time, 13, 3},
      {"a triplet sixteenth", 6, on_time, 7, 6},
      {"a twelfth of a beat", 4, on_time, 3, 12},
      {"no division explains it", 2, on_time, 2, 0},
      {"on its point already", 20, on_time, 20, 2},
      {"late: a quarter 3 frames and a little after", 44, late, 40, 1},
      {"late: a misfit loses only the lateness", 5, late, 2, 0},
      {"a lateness not offered is not taken out", 44, disagreeing, 43, 12},
      {"a lateness not offered: a misfit stays", 2, disagreeing, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapped s = snap_take({{c.frame, 6, 9}}, grid, c.lateness);
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0].frame, c.expected_frame);
    EXPECT_EQ(s.notes[0].position, 6) << "the lane is kept";
    EXPECT_EQ(s.notes[0].line, 9);
    EXPECT_EQ(s.divisions[0], c.division);
    EXPECT_EQ(s.misfits, c.division == 0 ? 1 : 0);
    EXPECT_EQ(s.moved, c.expected_frame != c.frame ? 1 : 0);
  }
}

TEST(Snapping, TheTakeAsAWholeAndWithoutAGrid) {
  Lateness late;
  late.found = late.offered = true;
  late.ms = 33.3;
  late.frames = 2;
  const std::vector<TakeNote> take = {{42, 1, 1}, {22, 2, 2}, {12, 3, 3}, {62, 4, 4}};
  const Snapped snapped = snap_take(take, Grid{90, 0}, late);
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
      {"misfits and a note snapped before the first frame", {0, 5, 6, 60}, Grid{60, 0}, very_late, {-5, 48}, {1, 4}, 2, 2},
      {"a double tap snapped onto one point", {39, 41, 80}, Grid{90, 0}, on_time, {40, 80}, {1, 3}, 1, 1},
      {"three onto one point", {39, 40, 41}, Grid{90, 0}, on_time, {40}, {1}, 1, 2},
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
