#include "review/take_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/note_file.h"
#include "platform/os/files.h"

#ifdef _WIN32
// mingw's POSIX layer: _commit for fsync. Names go through files.h, which opens in binary mode
// (CR LF stays CR LF) by the UTF-16 name.
#include <io.h>
#define fsync _commit
#endif

namespace {

constexpr int kMostKeptTakes = 9999;

bool read_whole(const std::string& name, std::string& bytes, bool& exists, std::string& error) {
  bytes.clear();
  exists = false;
  const int fd = open_read_only(name);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    error = name + ": not a file";
    return false;
  }
  exists = true;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = name + ": " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

// All of bytes to fd and onto the disk, then closed; false with errno's text in error.
bool write_all_and_close(int fd, const std::string& name, const std::string& bytes, std::string& error) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) break;
    done += static_cast<size_t>(put);
  }
  const bool ok = done == bytes.size() && fsync(fd) == 0;
  if (!ok) error = name + ": " + std::strerror(errno);
  if (close(fd) != 0 && ok) {
    error = name + ": " + std::strerror(errno);
    return false;
  }
  return ok;
}

// The bytes as `name` through a temporary file renamed over it: `name` is either as it was or wholly new.
bool replace_file(const std::string& name, const std::string& bytes, std::string& error) {
  const std::string temporary = name + ".writing";
  const int fd = open_new(temporary, false);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  if (!write_all_and_close(fd, temporary, bytes, error)) {
    remove_file(temporary);
    return false;
  }
  if (!note_file_replace(temporary.c_str(), name.c_str())) {
    error = name + ": " + std::strerror(errno);
    remove_file(temporary);
    return false;
  }
  return true;
}

// A new file holding bytes, under the first kept name not taken.
bool keep_copy(const std::string& note_file, const std::string& bytes, std::string& kept, std::string& error) {
  for (int number = 1; number <= kMostKeptTakes; ++number) {
    const std::string name = kept_take_name(note_file, number);
    const int fd = open_new(name, true);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error = name + ": " + std::strerror(errno);
      return false;
    }
    if (!write_all_and_close(fd, name, bytes, error)) {
      remove_file(name);
      return false;
    }
    kept = name;
    return true;
  }
  error = note_file + ": every kept name is taken";
  return false;
}

}  // namespace

bool read_file_bytes(const std::string& name, std::string& bytes, bool& exists, std::string& error) {
  return read_whole(name, bytes, exists, error);
}

std::string take_text(const std::vector<TakeNote>& notes) {
  // to_chars rather than snprintf: a 100,000-note take is formatted well inside a frame.
  std::string text;
  text.reserve(notes.size() * 12);
  char line[32];
  for (const TakeNote& note : notes) {
    char* end = std::to_chars(line, line + 12, note.frame).ptr;
    *end++ = ',';
    end = std::to_chars(end, end + 12, note.position).ptr;
    *end++ = ',';
    *end++ = '\r';
    *end++ = '\n';
    text.append(line, static_cast<size_t>(end - line));
  }
  return text;
}

std::string kept_take_name(const std::string& note_file, int number) {
  const bool csv = note_file.size() > 4 && note_file.compare(note_file.size() - 4, 4, ".csv") == 0;
  return (csv ? note_file.substr(0, note_file.size() - 4) : note_file) + ".tapped-" + std::to_string(number) + ".csv";
}

bool write_take(const std::string& note_file, const std::string& text, TakeFiles& files, std::string& error) {
  std::string now, earlier;
  bool exists = false, kept_exists = false;
  if (!read_whole(note_file, now, exists, error)) return false;
  bool keep = exists && !now.empty() && now != files.written;
  if (keep && !files.kept.empty()) {
    if (!read_whole(files.kept, earlier, kept_exists, error)) return false;
    keep = !kept_exists || earlier != now;
  }
  std::string copy = files.kept;
  if (keep && !keep_copy(note_file, now, copy, error)) return false;
  if (!replace_file(note_file, text, error)) return false;
  files.kept = copy;
  files.written = text;
  return true;
}

bool restore_take(const std::string& note_file, TakeFiles& files, std::string& error) {
  std::string bytes;
  bool exists = false;
  if (files.kept.empty()) {
    // The note file held nothing before this run wrote it: back to no file.
    if (files.written.empty() || !read_whole(note_file, bytes, exists, error)) return false;
    if (exists && bytes == files.written && !remove_file(note_file)) {
      error = note_file + ": " + std::strerror(errno);
      return false;
    }
    files.written.clear();
    return true;
  }
  if (!read_whole(files.kept, bytes, exists, error)) return false;
  if (!exists) {
    error = files.kept + ": " + std::strerror(ENOENT);
    return false;
  }
  if (!replace_file(note_file, bytes, error)) return false;
  files.written = bytes;
  return true;
}
