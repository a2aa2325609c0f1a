// files_windows.cpp — opening media files by name on Windows (files.h).
// Names arrive in UTF-8 and are opened through the UTF-16 calls, in binary
// mode; the decoders link it, so no SDL here.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "platform/os/files.h"

std::wstring to_wide(const std::string& utf8) {
  // The length is passed explicitly, so n counts no terminator: the 6 bytes of "é.ogg" give 5
  // units. Empty input and invalid UTF-8 both give 0, hence an empty result.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
  return wide;
}

std::string to_utf8(const std::wstring& wide) {
  // With flags 0 an unpaired surrogate becomes U+FFFD instead of failing the call, so such a name
  // does not convert back to the same UTF-16.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
  return out;
}

int open_read_only(const std::string& utf8_path) {
  const std::wstring wide = to_wide(utf8_path);
  // No C runtime call has run yet, so errno is set by hand to keep the promise in files.h.
  if (wide.empty()) {
    errno = ENOENT;
    return -1;
  }
  return _wopen(wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int open_new(const std::string& utf8_path, bool only_if_absent) {
  const std::wstring wide = to_wide(utf8_path);
  if (wide.empty()) {
    errno = EINVAL;
    return -1;
  }
  if (!only_if_absent)
    return _wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link of the name is the name taken, not a way to its
  // target (which CREATE_NEW alone would create when it is missing).
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
            : error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ? EACCES
            : error == ERROR_PATH_NOT_FOUND ? ENOENT
            : error == ERROR_DISK_FULL ? ENOSPC : EIO;
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

bool remove_file(const std::string& utf8_path) {
  const std::wstring wide = to_wide(utf8_path);
  if (wide.empty()) {
    errno = ENOENT;
    return false;
  }
  return _wunlink(wide.c_str()) == 0;
}

ssize_t pread(int fd, void* buffer, size_t count, int64_t offset) {
  // Leaves the file position where it was, as POSIX pread does.
  const int64_t was = _lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  // _read takes an unsigned count but returns int, so a 3 GB request is cut to 2147483647 bytes;
  // callers must accept a short read.
  const int got = _read(fd, buffer, static_cast<unsigned>(count > 0x7fffffff ? 0x7fffffff : count));
  // Seeking back may change errno, which would hide why the read failed.
  const int saved = errno;
  _lseeki64(fd, was, SEEK_SET);
  errno = saved;
  return got;
}


bool path_exists(const std::string& utf8_path) {
  const std::wstring wide = to_wide(utf8_path);
  // An empty or invalid name counts as absent. Attributes are read without opening anything, so
  // folders are found too.
  return !wide.empty() && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}
