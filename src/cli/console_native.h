// What the command line's text output asks of the operating system,
// implemented once per system: cli/posix/console.cpp and
// cli/win32/console.cpp. The declarations of the functions they also
// define for the rest of the program are in output.h and progress.h.
#pragma once

#include <cstdio>
#include <string_view>

namespace tolvane::cli::native {

// Writes UTF-8 `text` to the console behind `to` as the console's own
// characters, if `to` is a console that takes them; false leaves the text to
// the stream (a pipe, a file, a terminal that reads UTF-8 bytes).
bool writeConsole(std::FILE* to, std::string_view text);

}  // namespace tolvane::cli::native
