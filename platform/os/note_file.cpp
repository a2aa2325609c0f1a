// note_file.cpp — the note file on Linux (platform/note_file.h). No SDL here:
// the core's tests link this file with their scripted platform.
#include "platform/note_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FILE* note_file_create(const char* name, const char* backup) {
  // Only a regular file is a previous take: a directory or a FIFO of that name is
  // neither renamed nor opened, and the run stops with the write error.
  struct stat existing {};
  if (stat(name, &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      std::fprintf(stderr, "note file: %s is not a regular file\n", name);
      return nullptr;
    }
    if (existing.st_size > 0 && std::rename(name, backup) != 0) {
      std::fprintf(stderr, "note file: cannot keep the previous take as %s: %s\n", backup, std::strerror(errno));
      return nullptr;
    }
  }
  // O_NONBLOCK keeps a FIFO that appeared since the look above from holding the start
  // until a reader comes; the check after the open catches it and anything else irregular.
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "note file: cannot create %s: %s\n", name, std::strerror(errno));
    return nullptr;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    std::fprintf(stderr, "note file: %s is not a regular file\n", name);
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    std::fprintf(stderr, "note file: cannot create %s: %s\n", name, std::strerror(errno));
    close(fd);
  }
  return file;
}

ssize_t note_file_write(int fd, const void* bytes, size_t count) { return write(fd, bytes, count); }

long long note_file_tell(int fd) { return lseek(fd, 0, SEEK_CUR); }

bool note_file_cut(int fd, long long at) { return ftruncate(fd, at) == 0 && lseek(fd, at, SEEK_SET) == at; }

bool note_file_replace(const char* from, const char* to) { return std::rename(from, to) == 0; }
