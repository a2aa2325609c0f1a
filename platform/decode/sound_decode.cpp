// sound_decode.cpp — whole-file sound decoding: the readers tried in turn.
//
// The readers (sound_reader.h) are tried in the order of kReaders; the first
// that recognises the bytes decides, and its failure is the file's failure:
//   1. PCM WAVE      (sound_wave.cpp)   integer PCM or float data
//   2. other WAVE    (sound_wave.cpp)   any other encoding, via FFmpeg
//   3. Ogg Vorbis    (sound_vorbis.cpp) libvorbisfile, chained files too
//   4. MP3           (sound_mp3.cpp)    tags cut off, frame sync checked, FFmpeg
// decode_sound_memory opens the reader, reserves the output when the length
// is known, and reads block after block to the end.
//
// The result is limited to kMaxSoundFrames (one hour at 44100 Hz); a longer
// sound fails rather than exhausting memory. decode_sound_memory is silent;
// decode_sound_file prints one line on stderr when it fails (and one when it
// succeeded with a warning). No exception leaves this file.
#include "platform/decode/sound_decode.h"
#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/decode/sound_reader.h"

namespace {

const SoundReader* const kReaders[] = {&kPcmWaveReader, &kOtherWaveReader, &kVorbisReader, &kMp3Reader};

constexpr int kBlockFrames = 1 << 20;                   // output frames asked of a reader at once (about 24 s)
constexpr size_t kMaxFileBytes = size_t{1} << 31;       // larger files are refused before reading them
// Frames reserved beyond the stated length: the few a resampler may add, and the room a reader
// that writes in place (sound_vorbis.cpp) keeps free for its next block; so the output is never moved.
constexpr int64_t kReserveMargin = 16384;
constexpr size_t kKeptSlackSamples = 65536;             // a reserve bigger than this and 1/8 of the sound is freed

}  // namespace

bool open_sound_reader(const uint8_t* data, size_t size, const SoundReader*& reader, void*& state, SoundInfo& info,
                       SoundReport& report) {
  if (!data || size == 0) return sound_fail(report, "the file is empty");
  for (const SoundReader* candidate : kReaders) {
    switch (candidate->open(data, size, &state, info, report)) {
      case SoundOpen::kNotMine: continue;
      case SoundOpen::kFailed: return false;
      case SoundOpen::kOpened: reader = candidate; return true;
    }
  }
  return sound_fail(report, "not a WAVE, Ogg Vorbis or MP3 file");
}

bool open_sound_file(const std::string& path, int& fd, size_t& size, std::string& why) {
  fd = open_read_only(path);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = "a directory, not a file";
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (st.st_size <= 0)
    why = "the file is empty";
  else if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    why = "the file is too large (over 2 GiB)";
  else {
    size = static_cast<size_t>(st.st_size);
    return true;
  }
  close(fd);
  fd = -1;
  return false;
}

bool read_sound_bytes(int fd, size_t size, std::vector<uint8_t>& bytes, std::string& why) {
  size_t done = bytes.size();
  try {
    bytes.resize(std::max(size, done));
  } catch (const std::bad_alloc&) {
    why = "out of memory";
    return false;
  }
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::string("read error: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;  // the file shrank while being read
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  if (done == 0) {
    why = "the file is empty";
    return false;
  }
  return true;
}

namespace {

bool read_all(const SoundReader& reader, void* state, const SoundInfo& info, std::vector<int16_t>& out,
              SoundReport& report) {
  if (info.frames > 0) out.reserve(2 * static_cast<size_t>(std::min(info.frames + kReserveMargin, kMaxSoundFrames)));
  for (;;) {
    switch (reader.read(state, out, kBlockFrames, report)) {
      case SoundRead::kMore: break;
      case SoundRead::kEnd: return true;
      case SoundRead::kFailed: return false;
    }
  }
}

bool decode_any(const uint8_t* data, size_t size, std::vector<int16_t>& out, SoundReport& report) {
  out.clear();
  const SoundReader* reader = nullptr;
  void* state = nullptr;
  SoundInfo info;
  if (!open_sound_reader(data, size, reader, state, info, report)) return false;
  struct Closer {
    const SoundReader* reader;
    void* state;
    ~Closer() { reader->close(state); }
  } closer{reader, state};
  return read_all(*reader, state, info, out, report);
}

bool decode_checked(const uint8_t* data, size_t size, std::vector<int16_t>& out, SoundReport& report) {
  bool ok;
  try {
    ok = decode_any(data, size, out, report);
  } catch (const std::bad_alloc&) {
    ok = sound_fail(report, "out of memory");
  } catch (const std::length_error&) {
    ok = sound_fail(report, "out of memory");
  }
  if (!ok) {
    out.clear();
    out.shrink_to_fit();
  } else if (out.capacity() - out.size() > out.size() / 8 + kKeptSlackSamples) {
    out.shrink_to_fit();  // a generous reserve is not kept for the sound's lifetime
  }
  return ok;
}

// Reads a whole regular file; false with the reason otherwise.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
  int fd;
  size_t size;
  if (!open_sound_file(path, fd, size, why)) return false;
  const bool read = read_sound_bytes(fd, size, bytes, why);
  close(fd);
  return read;
}

}  // namespace

bool decode_sound_memory(const uint8_t* data, size_t size, std::vector<int16_t>& out) {
  SoundReport report;
  return decode_checked(data, size, out, report);
}

bool decode_sound_file(const std::string& path, std::vector<int16_t>& out) {
  out.clear();
  std::vector<uint8_t> bytes;
  std::string why;
  if (!read_whole_file(path, bytes, why)) {
    std::fprintf(stderr, "sound: cannot load \"%s\": %s\n", path.c_str(), why.c_str());
    return false;
  }
  SoundReport report;
  if (!decode_checked(bytes.data(), bytes.size(), out, report)) {
    std::fprintf(stderr, "sound: cannot load \"%s\": %s\n", path.c_str(), report.why.c_str());
    return false;
  }
  if (!report.warning.empty())
    std::fprintf(stderr, "sound: warning: \"%s\": %s\n", path.c_str(), report.warning.c_str());
  return true;
}
