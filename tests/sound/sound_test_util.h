// sound_test_util.h — fixtures, byte builders and signal checks for the sound tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef SOUND_FIXTURE_DIR
#error "SOUND_FIXTURE_DIR must name the folder make_fixtures.sh fills"
#endif

namespace sound_test {

using Bytes = std::vector<uint8_t>;

inline std::string fixture_path(const std::string& name) { return std::string(SOUND_FIXTURE_DIR) + "/" + name; }

// A path that cannot be opened gives an empty vector, the same as an empty file; no error is
// raised here.
inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fixture's bytes; fails the test when make_fixtures.sh has not run.
inline Bytes fixture(const std::string& name) {
  Bytes bytes = read_file(fixture_path(name));
  // A non-fatal check, since gtest's fatal ones need a void function: the test runs on with empty
  // bytes, so a caller that indexes them checks the size first.
  EXPECT_FALSE(bytes.empty()) << "missing fixture " << fixture_path(name)
                              << " (run through ctest, or tests/sound/make_fixtures.sh " << SOUND_FIXTURE_DIR << ")";
  return bytes;
}

inline bool write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in its failed state, so this one test covers both opening and
  // writing.
  return static_cast<bool>(out);
}

// ---- byte builders -------------------------------------------------------

inline void put16(Bytes& b, uint32_t v) {
  // Low byte first, and bits above 16 are dropped, so a negative sample cast to uint32_t keeps its
  // two's complement: -2 is written as FE FF.
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
inline void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// Copies exactly four characters without the terminator, so shorter ids carry their own padding,
// as "fmt " does.
inline void put_id(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// One RIFF chunk; `claimed` overrides the size field (the body is written as given).
inline Bytes chunk(const char* id, const Bytes& body, int64_t claimed = -1, bool pad = true) {
  Bytes b;
  put_id(b, id);
  // The size leaves out the id, the size field and the pad byte. A claim of 0 is still an
  // override; int64_t leaves room for both -1 and 0xFFFFFFFF.
  put32(b, claimed >= 0 ? static_cast<uint32_t>(claimed) : static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  // RIFF chunks start at even offsets, so an odd body gets one uncounted byte; pad = false leaves
  // it off.
  if (pad && (body.size() & 1)) b.push_back(0);
  return b;
}

inline Bytes riff_wave(const std::vector<Bytes>& chunks) {
  Bytes b;
  put_id(b, "RIFF");
  // Starts at 4 for "WAVE"; each chunk already includes its header and padding. A 16-byte fmt body
  // and a 4-byte data body give 4 + 24 + 12 = 40, eight less than the whole file. A claimed chunk
  // size does not change this total.
  size_t total = 4;
  for (const Bytes& c : chunks) total += c.size();
  put32(b, static_cast<uint32_t>(total));
  put_id(b, "WAVE");
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

enum class Sample { kU8, kS16, kS24, kS32, kF32, kF64 };

inline int sample_bits(Sample s) {
  switch (s) {
    case Sample::kU8: return 8;
    case Sample::kS16: return 16;
    case Sample::kS24: return 24;
    case Sample::kS32: return 32;
    case Sample::kF32: return 32;
    case Sample::kF64: return 64;
  }
  return 0;
}
inline bool sample_is_float(Sample s) { return s == Sample::kF32 || s == Sample::kF64; }

// fmt chunk body; extensible adds the 22-byte extension with the given speaker mask.
inline Bytes fmt_body(uint16_t tag, int channels, uint32_t rate, int bits, bool extensible = false,
                      uint32_t mask = 0) {
  Bytes b;
  // Bytes per frame, with each sample rounded up to whole bytes: 24-bit mono gives 3, 16-bit
  // stereo 4.
  const int block = channels * ((bits + 7) / 8);
  // The extensible form puts its marker here and moves the real tag into the extension below.
  put16(b, extensible ? 0xFFFE : tag);
  put16(b, static_cast<uint32_t>(channels));
  put32(b, rate);
  put32(b, rate * static_cast<uint32_t>(block));
  put16(b, static_cast<uint32_t>(block));
  put16(b, static_cast<uint32_t>(bits));
  if (extensible) {
    // Counts what follows this field: 2 for the bits, 4 for the mask, 2 for the tag and 14 for the
    // tail.
    put16(b, 22);
    put16(b, static_cast<uint32_t>(bits));
    put32(b, mask);
    put16(b, tag);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
  }
  return b;
}

inline Bytes fmt_chunk(Sample s, int channels, uint32_t rate, bool extensible = false, uint32_t mask = 0) {
  return chunk("fmt ", fmt_body(sample_is_float(s) ? 3 : 1, channels, rate, sample_bits(s), extensible, mask));
}

// Interleaved samples: channel c carries a sine of freqs[c] Hz (0 = silence) at half scale.
inline Bytes tone_samples(Sample s, int channels, uint32_t rate, int frames, const std::vector<double>& freqs) {
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Channels without an entry in freqs are silent, so a short list is allowed.
      const double f = c < static_cast<int>(freqs.size()) ? freqs[c] : 0.0;
      const double v = f > 0 ? 0.5 * std::sin(2 * M_PI * f * i / rate) : 0.0;
      switch (s) {
        // 8-bit WAVE samples are unsigned, so silence is 128 rather than 0.
        case Sample::kU8: b.push_back(static_cast<uint8_t>(std::lround(128 + v * 127))); break;
        case Sample::kS16: put16(b, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 32767)))); break;
        case Sample::kS24: {
          const uint32_t x = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 8388607)));
          b.push_back(x & 0xFF);
          b.push_back((x >> 8) & 0xFF);
          b.push_back((x >> 16) & 0xFF);
          break;
        }
        case Sample::kS32: put32(b, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 2147483647.0)))); break;
        case Sample::kF32: {
          const float x = static_cast<float>(v);
          uint32_t u;
          // Copies the bit pattern, where a cast would convert the value; 0.5f goes out as 00 00
          // 00 3F.
          std::memcpy(&u, &x, 4);
          put32(b, u);
          break;
        }
        case Sample::kF64: {
          uint64_t u;
          std::memcpy(&u, &v, 8);
          put32(b, static_cast<uint32_t>(u));
          put32(b, static_cast<uint32_t>(u >> 32));
          break;
        }
      }
    }
  }
  return b;
}

inline Bytes tone_wave(Sample s, int channels, uint32_t rate, int frames, const std::vector<double>& freqs) {
  return riff_wave({fmt_chunk(s, channels, rate), chunk("data", tone_samples(s, channels, rate, frames, freqs))});
}

// ---- signal checks -------------------------------------------------------

struct Channel {
  double rms = 0;        // in 16-bit units
  double frequency = 0;  // from the upward zero crossings of the middle 80%
};

// Expects interleaved stereo, with channel 0 or 1. With fewer than two frames the result stays all
// zero, which a silence check accepts, so length has to be checked separately.
inline Channel analyse(const std::vector<int16_t>& pcm, int channel) {
  Channel result;
  const size_t frames = pcm.size() / 2;
  // Drops a tenth at each end to keep edge effects out of the measurement: 1000 frames are
  // measured from 100 up to 900.
  const size_t from = frames / 10, to = frames - frames / 10;
  if (to <= from + 1) return result;
  double sum = 0;
  int crossings = 0;
  size_t first = 0, last = 0;
  bool low = false;  // Schmitt trigger at +-256 so noise near zero does not count
  for (size_t i = from; i < to; ++i) {
    const int v = pcm[2 * i + channel];
    sum += static_cast<double>(v) * v;
    if (v < -256) {
      low = true;
    } else if (v > 256 && low) {
      // The next crossing counts only after the signal has dropped below -256 again, which gives
      // one count per cycle.
      low = false;
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  result.rms = std::sqrt(sum / static_cast<double>(to - from));
  // N crossings span N - 1 periods: 11 of them over 1000 frames give 10 * 44100 / 1000 = 441 Hz.
  // With fewer than two the frequency stays 0, and a tone check fails.
  if (crossings >= 2) result.frequency = (crossings - 1) * 44100.0 / static_cast<double>(last - first);
  return result;
}

inline size_t frames_of(const std::vector<int16_t>& pcm) { return pcm.size() / 2; }

// Expects a tone of the given frequency (or silence when 0) in the channel.
inline void expect_channel(const std::vector<int16_t>& pcm, int channel, double frequency, const char* what) {
  const Channel c = analyse(pcm, channel);
  const char* name = channel == 0 ? "left" : "right";
  if (frequency <= 0) {
    EXPECT_LT(c.rms, 150.0) << what << ": " << name << " should be silent";
    return;
  }
  // A half-scale sine has an rms near 11585, so this leaves room for level changes.
  EXPECT_GT(c.rms, 4000.0) << what << ": " << name << " is (nearly) silent";
  EXPECT_NEAR(c.frequency, frequency, frequency * 0.03) << what << ": " << name << " tone frequency";
}

inline void expect_identical_channels(const std::vector<int16_t>& pcm, const char* what) {
  size_t differing = 0;
  // Adds 1 for each frame whose sides differ, so a mismatch gives one failure with a total; the i
  // + 1 bound also handles empty input.
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) differing += pcm[i] != pcm[i + 1];
  EXPECT_EQ(differing, 0u) << what << ": a mono source must play the same on both channels";
}

}  // namespace sound_test
