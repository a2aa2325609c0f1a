#include "review/take_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <cstring>

#include "platform/note_file.h"
#include "platform/os/files.h"

#ifdef _WIN32
// mingw's POSIX layer: _commit for fsync. Names go through files.h, which opens in binary mode
// (CR LF stays CR LF) by the UTF-16 name.
#include <io.h>
#define fsync _commit
#endif

ReadFailure read_file_bytes(const std::string& name, size_t limit, std::string& bytes, std::string& error) {
  bytes.clear();
  const int fd = open_read_only(name);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    const ReadFailure failure = fd < 0 && errno == ENOENT ? ReadFailure::Missing : ReadFailure::Open;
    error = name + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return failure;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    error = name + ": not a file";
    return ReadFailure::NotAFile;
  }
  if (static_cast<uint64_t>(info.st_size) > limit) {
    close(fd);
    error = name + ": too large";
    return ReadFailure::TooLarge;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = name + ": " + std::strerror(errno);
      close(fd);
      return ReadFailure::Read;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    if (bytes.size() > limit) {  // it grew while being read
      error = name + ": too large";
      close(fd);
      return ReadFailure::TooLarge;
    }
  }
  close(fd);
  return ReadFailure::None;
}

bool read_whole(const std::string& name, std::string& bytes, bool& exists, std::string& error) {
  const ReadFailure failure = read_file_bytes(name, SIZE_MAX, bytes, error);
  exists = failure != ReadFailure::Missing;
  return failure == ReadFailure::None || failure == ReadFailure::Missing;
}

namespace {

// All of bytes to fd and onto the disk, then closed; false with errno's text in error.
bool write_all_and_close(int fd, const std::string& name, const std::string& bytes, std::string& error) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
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

// A new file of that name (never through a link of it) with the permissions `like` has (when it
// is there): a copy of a private take stays private. Windows keeps no permission bits; a
// read-only note file there refuses the rename.
int create_like(const std::string& name, const std::string& like) {
  const int fd = open_new(name, true);
#ifndef _WIN32
  struct stat info {};
  if (fd >= 0 && !like.empty() && stat(like.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    fchmod(fd, info.st_mode & 07777);
#else
  (void)like;
#endif
  return fd;
}

// A rename or a new name is durable only once the folder holding it is on the disk too: without
// this a power cut may bring back the old directory entry. Windows flushes the entry with the
// rename (MOVEFILE_WRITE_THROUGH) and cannot open a folder as a file.
void sync_folder_of(const std::string& name) {
#ifndef _WIN32
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
#else
  (void)name;
#endif
}

}  // namespace

bool replace_file(const std::string& name, const std::string& bytes, std::string& error) {
  // A temporary left by a crash (never the newest state, which is `name` itself), or a link planted
  // under its name, goes first: the temporary is then created afresh, never written through a link.
  const std::string temporary = name + ".writing";
  if (!remove_file(temporary) && errno != ENOENT) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  const int fd = create_like(temporary, name);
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
  sync_folder_of(name);
  return true;
}

bool keep_copy(const std::function<std::string(int)>& name_of, const std::string& like, const std::string& bytes,
               std::string& kept, std::string& error) {
  for (int number = 1; number <= kMostKeptFiles; ++number) {
    const std::string name = name_of(number);
    const int fd = create_like(name, like);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error = name + ": " + std::strerror(errno);
      return false;
    }
    if (!write_all_and_close(fd, name, bytes, error)) {
      remove_file(name);
      return false;
    }
    sync_folder_of(name);
    kept = name;
    return true;
  }
  error.clear();  // every name taken: the caller says of what
  return false;
}

namespace {

// The take as tapped (or as changed behind the run), kept beside the note file.
bool keep_take(const std::string& note_file, const std::string& bytes, std::string& kept, std::string& error) {
  if (keep_copy([&](int number) { return kept_take_name(note_file, number); }, note_file, bytes, kept, error))
    return true;
  if (error.empty()) error = note_file + ": every kept name is taken";
  return false;
}

}  // namespace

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

std::string without_csv(const std::string& note_file) {
  const bool csv = note_file.size() > 4 && note_file.compare(note_file.size() - 4, 4, ".csv") == 0;
  return csv ? note_file.substr(0, note_file.size() - 4) : note_file;
}

std::string kept_take_name(const std::string& note_file, int number) {
  return without_csv(note_file) + ".tapped-" + std::to_string(number) + ".csv";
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
  if (keep && !keep_take(note_file, now, copy, error)) return false;
  if (!replace_file(note_file, text, error)) {
    if (keep) remove_file(copy);  // the note file still holds those bytes
    return false;
  }
  files.kept = copy;
  files.written = text;
  return true;
}

bool restore_take(const std::string& note_file, TakeFiles& files, std::string& error, std::string* restored) {
  files.set_aside.clear();
  if (files.written.empty()) {
    error = note_file + ": nothing written to undo";
    return false;
  }
  std::string now, bytes;
  bool exists = false, kept_exists = false;
  if (!read_whole(note_file, now, exists, error)) return false;
  if (!files.kept.empty()) {
    if (!read_whole(files.kept, bytes, kept_exists, error)) return false;
    if (!kept_exists) {
      error = files.kept + ": " + std::strerror(ENOENT);
      return false;
    }
  }
  // Changed after the write (an editor saved it, a copy landed on it): those bytes are kept first.
  std::string set_aside;
  const bool changed = exists && !now.empty() && now != files.written && !(kept_exists && now == bytes);
  if (changed && !keep_take(note_file, now, set_aside, error)) return false;
  if (files.kept.empty()) {
    // The note file held nothing before this run wrote it: back to no file.
    if (exists && !remove_file(note_file)) {
      error = note_file + ": " + std::strerror(errno);
      if (!set_aside.empty()) remove_file(set_aside);
      return false;
    }
  } else if (!replace_file(note_file, bytes, error)) {
    if (!set_aside.empty()) remove_file(set_aside);
    return false;
  }
  // The note file holds none of this run's writing now: a later write looks at the kept copy again.
  files.written.clear();
  files.set_aside = set_aside;
  if (restored) *restored = std::move(bytes);
  return true;
}
