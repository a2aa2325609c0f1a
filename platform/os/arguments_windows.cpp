// arguments_windows.cpp — the command-line arguments on Windows, from the
// UTF-16 command line, converted to UTF-8 once here. The C runtime's argv has
// them in the ANSI code page, which turns a name outside it into '?'.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/arguments.h"
#include "platform/os/files.h"  // to_utf8

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {  // out of memory: the ANSI arguments are better than none
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(to_utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}
