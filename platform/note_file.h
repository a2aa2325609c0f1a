// note_file.h — the note file's calls to the system, where Linux and Windows differ.
//
// The core decides what is written and when; these open the file and write
// and take back bytes on its descriptor. On Windows names go through the
// UTF-16 calls and the file is binary, so CR LF stays CR LF.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Keeps a non-empty regular file called name as backup (replacing an older
// backup), then creates name empty for writing. Only a regular file is taken:
// a directory, FIFO or device of that name is neither renamed nor opened.
// Null, with one stderr line, on any failure.
FILE* note_file_create(const char* name, const char* backup);

ssize_t note_file_write(int fd, const void* bytes, size_t count);  // as write(2): -1 with errno, or bytes written
long long note_file_tell(int fd);                                   // -1 on failure
bool note_file_cut(int fd, long long at);                           // truncates to at and moves there

// Renames `from` over `to` in one step, replacing a file of that name: `to` is
// then either as it was or wholly `from`'s bytes, never missing. False, with
// errno set, when it cannot; both files are then as they were.
bool note_file_replace(const char* from, const char* to);
