// arguments.cpp — the command-line arguments on Linux: argv as it is, the
// bytes the shell passed (UTF-8 on any current desktop).
#include "platform/arguments.h"

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}
