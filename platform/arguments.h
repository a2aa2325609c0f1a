// arguments.h — the program's command-line arguments, in UTF-8 on every system
// (platform/os/arguments.cpp, arguments_windows.cpp).
#pragma once

#include <string>
#include <vector>

// The arguments after the program's own name. On Windows main's argv is in the
// ANSI code page, where a Japanese name may not fit: there the arguments are
// read again from the UTF-16 command line and argv is not used.
std::vector<std::string> program_arguments(int argc, char** argv);
