// files.h — opening files by their UTF-8 names, the same on Linux and Windows
// (files.cpp, files_windows.cpp), where the C runtime's own calls take names in
// the ANSI code page. No SDL: the decoders use it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

int open_read_only(const std::string& utf8_path);  // a file descriptor, or -1 with errno set
bool path_exists(const std::string& utf8_path);    // anything of that name: file, folder, device
// Write-only, created, or emptied when it exists (on Linux a symbolic link of the name is then
// an ELOOP failure). With only_if_absent anything already of that name, a symbolic link (dangling
// or not) included, is an EEXIST failure: no link is followed. A file descriptor, or -1 with errno.
int open_new(const std::string& utf8_path, bool only_if_absent);
bool remove_file(const std::string& utf8_path);  // false with errno set

#ifdef _WIN32
ssize_t pread(int fd, void* buffer, size_t count, int64_t offset);  // the C runtime lacks it
std::wstring to_wide(const std::string& utf8);  // empty when the name is not valid UTF-8
std::string to_utf8(const std::wstring& wide);
#endif
