// fuzz_movie_decode.cpp — libFuzzer target: any bytes as a movie file through movie_decode_file.
//
// The decoders open files by name (FFmpeg needs a path, the Ogg Theora reader
// a descriptor), so each input is written to one temporary file made once per
// process, in /dev/shm when it exists (no disk writes), else in $TMPDIR or
// /tmp. A file beginning "OggS" goes to the Theora/Vorbis reader, anything
// else to FFmpeg's probing and demuxers. Three pictures with their sound are
// decoded, as playback would start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/decode/movie_decode.h"

namespace {

std::string movie_path;
int movie_fd = -1;

void remove_movie_file() {
  if (!movie_path.empty()) unlink(movie_path.c_str());
}

void make_movie_file() {
  struct stat info {};
  const char* tmpdir = std::getenv("TMPDIR");
  std::string folder = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0
                           ? "/dev/shm"
                           : (tmpdir && *tmpdir ? tmpdir : "/tmp");
  std::string pattern = folder + "/fuzz_movie_XXXXXX";
  movie_fd = mkstemp(pattern.data());
  if (movie_fd < 0) {
    std::perror(("fuzz_movie_decode: cannot create " + pattern).c_str());
    std::exit(1);
  }
  movie_path = pattern;
  std::atexit(remove_movie_file);
}

// Replaces the file's content with the input; the decoder opens it afresh by name.
void write_movie_file(const uint8_t* data, size_t size) {
  if (ftruncate(movie_fd, 0) != 0) std::abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(movie_fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) {
      std::perror("fuzz_movie_decode: write");
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_movie_file();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int kPictures = 3;
  write_movie_file(data, size);
  const int pictures = movie_decode_file(movie_path, kPictures);
  if (pictures < -1 || pictures > kPictures) {
    std::fprintf(stderr, "fuzz_movie_decode: movie_decode_file returned %d for %d pictures\n", pictures, kPictures);
    std::abort();
  }
  return 0;
}
