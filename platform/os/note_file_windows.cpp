// note_file_windows.cpp — the note file on Windows (platform/note_file.h).
//
// The name goes through the UTF-16 calls. The backup replaces an older one
// (the C runtime's rename refuses to). Only a disk file is taken: a folder of
// that name fails to open for writing, and a device (CON, NUL, COM1, ...) is
// refused by its file type. Writes go straight to the file handle; taking a
// short write back is SetFilePointerEx plus SetEndOfFile.
#include "platform/note_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/os/files.h"

#include <cerrno>
#include <string>

namespace {

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    default: return EIO;
  }
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

FILE* note_file_create(const char* name, const char* backup) {
  const std::wstring wide_name = to_wide(name), wide_backup = to_wide(backup);
  WIN32_FILE_ATTRIBUTE_DATA existing;
  if (GetFileAttributesExW(wide_name.c_str(), GetFileExInfoStandard, &existing)) {
    if (existing.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
      std::fprintf(stderr, "note file: %s is not a regular file\n", name);
      return nullptr;
    }
    const bool has_take = existing.nFileSizeHigh != 0 || existing.nFileSizeLow != 0;
    if (has_take && !MoveFileExW(wide_name.c_str(), wide_backup.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      std::fprintf(stderr, "note file: cannot keep the previous take as %s: error %lu\n", backup, GetLastError());
      return nullptr;
    }
  }
  const HANDLE handle = CreateFileW(wide_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "note file: cannot create %s: error %lu\n", name, GetLastError());
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    std::fprintf(stderr, "note file: %s is not a regular file\n", name);
    CloseHandle(handle);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    std::fprintf(stderr, "note file: cannot create %s: no descriptor\n", name);
    return nullptr;
  }
  FILE* file = _fdopen(fd, "wb");
  if (!file) {
    std::fprintf(stderr, "note file: cannot create %s: no stream\n", name);
    _close(fd);  // closes the handle too
  }
  return file;
}

ssize_t note_file_write(int fd, const void* bytes, size_t count) {
  DWORD written = 0;
  const DWORD asked = count > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(count);
  if (!WriteFile(handle_of(fd), bytes, asked, &written, nullptr)) {
    const DWORD error = GetLastError();
    if (written > 0) return static_cast<ssize_t>(written);
    errno = errno_of(error);
    return -1;
  }
  return static_cast<ssize_t>(written);
}

long long note_file_tell(int fd) {
  LARGE_INTEGER zero{}, at{};
  return SetFilePointerEx(handle_of(fd), zero, &at, FILE_CURRENT) ? at.QuadPart : -1;
}

bool note_file_cut(int fd, long long at) {
  LARGE_INTEGER to{};
  to.QuadPart = at;
  const HANDLE handle = handle_of(fd);
  return SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

bool note_file_replace(const char* from, const char* to) {
  // MoveFileEx replaces in one step where the C runtime's rename refuses an existing name.
  if (MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  errno = errno_of(GetLastError());
  return false;
}
