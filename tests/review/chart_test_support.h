// chart_test_support.h — what the chart tests share: takes made from frames, an example
// .osu and .qua, and the promises every chart read keeps.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "review/chart.h"

// Two hits (the second a hold) in columns 1 and 8 at 1 and 1.5 s, under 120 BPM from 1 s.
constexpr const char* kOsuExample =
    "osu file format v14\r\n\r\n[General]\r\nAudioFilename: audio.ogg\r\nMode: 3\r\n\r\n"
    "[Metadata]\r\nTitle:Example\r\nArtist:Unknown\r\nCreator:me\r\nVersion:8K\r\n\r\n"
    "[Difficulty]\r\nHPDrainRate:8\r\nCircleSize:8\r\nOverallDifficulty:8\r\n\r\n"
    "[TimingPoints]\r\n1000,500,4,1,0,100,1,0\r\n\r\n"
    "[HitObjects]\r\n32,192,1000,1,0,0:0:0:0:\r\n480,192,1500,128,0,2000:0:0:0:0:\r\n";
constexpr const char* kQuaExample =
    "AudioFile: audio.ogg\nMode: Keys7\nHasScratchKey: true\nTitle: Example\nArtist: Unknown\nCreator: me\n"
    "DifficultyName: 8K\nTimingPoints:\n- StartTime: 1000\n  Bpm: 120\nHitObjects:\n- StartTime: 1000\n  Lane: 1\n"
    "- StartTime: 1500\n  Lane: 8\n  EndTime: 2000\n";

inline std::vector<TakeNote> take_of(const std::vector<int>& frames) {
  std::vector<TakeNote> notes;
  for (size_t i = 0; i < frames.size(); ++i) notes.push_back(TakeNote{frames[i], static_cast<int>(i * 3 % 8) + 1, 0});
  return notes;
}

inline std::vector<std::pair<int, int>> frames_and_positions(const std::vector<TakeNote>& notes) {
  std::vector<std::pair<int, int>> out;
  for (const TakeNote& n : notes) out.emplace_back(n.frame, n.position);
  return out;
}

inline bool log_has(const std::vector<std::string>& log, const std::string& part) {
  for (const std::string& line : log)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

inline std::string joined(const std::vector<std::string>& log) {
  std::string all;
  for (const std::string& line : log) all += line + "\n";
  return all;
}

// A read either refuses with a message and no notes, or gives a take the game reads.
inline void expect_kept_promises(const ChartRead& read) {
  if (!read.ok) {
    EXPECT_FALSE(read.error.empty());
    EXPECT_TRUE(read.notes.empty());
    return;
  }
  ASSERT_FALSE(read.notes.empty());
  for (size_t i = 0; i < read.notes.size(); ++i) {
    EXPECT_GE(read.notes[i].frame, kFirstRecordedFrame);
    EXPECT_LE(read.notes[i].frame, kLastSensibleFrame);
    EXPECT_GE(read.notes[i].position, 1);
    EXPECT_LE(read.notes[i].position, 8);
    if (i > 0) {
      EXPECT_LT(read.notes[i - 1].frame, read.notes[i].frame);
    }
  }
}

// The take through the format and back.
inline ChartRead round_trip(ChartFormat format, const std::vector<TakeNote>& notes, const TempoMap& tempo,
                            std::vector<std::string>* write_log = nullptr) {
  ChartSource source;
  source.notes = notes;
  source.tempo = tempo;
  source.music = "song.ogg";
  source.title = "Title";
  const ChartText text = write_chart(format, source);
  if (write_log) *write_log = text.log;
  EXPECT_TRUE(text.ok) << joined(text.log);
  const ChartRead read = read_chart(format, text.text);
  expect_kept_promises(read);
  EXPECT_TRUE(read.ok) << read.error << "\n" << text.text.substr(0, 2000);
  return read;
}
