// kmov's command line, called by the system's entry point (main_posix.cpp,
// main_windows.cpp) with the arguments after the program's name, in UTF-8.
#ifndef KMOV_TOOLS_COMMANDS_KMOV_MAIN_H
#define KMOV_TOOLS_COMMANDS_KMOV_MAIN_H

#include <string>
#include <vector>

namespace kmov {

// Runs the command the arguments name; the process's exit code.
int kmov_main(const std::vector<std::string> &arguments);

// True when `name` is one of kmov's commands.
bool is_command_name(const std::string &name);

} // namespace kmov

#endif
